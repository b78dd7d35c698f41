#!/bin/sh
# Cuts the man page sources out of docs/manual.md, which is their only copy:
# a part of the manual between
#   <!-- man PAGE "SECTION" -->   and   <!-- /man -->
# becomes section SECTION of PAGE (pondel.1 or pondel.cfg.5). Headings move
# up two levels (### becomes ##), links keep their text, marker comments go.
# Usage: tools/manpages.sh [manual.md [outdir]]; writes outdir/PAGE.md.
set -eu
manual=${1:-docs/manual.md}
outdir=${2:-docs}
version=$(sed -n 's/^#define PONDEL_VERSION "\(.*\)"$/\1/p' "$(dirname "$0")/../src/base/runctl.h")

# page, .TH title and section, NAME line, SEE ALSO line, sections that come first
page() {
    file=$1; title=$2; sect=$3; name=$4; seealso=$5; first=$6
    awk -v page="$file" -v first="$first" -v title="$title" -v sect="$sect" \
        -v version="$version" -v name="$name" -v seealso="$seealso" '
    function flush_order(s) { if (!(s in done) && (s in text)) { print "# " s; printf "%s", text[s]; done[s] = 1 } }
    /^<!-- \/man -->$/ { cur = ""; next }
    /^<!-- man [^ ]+ "[^"]+" -->$/ {
        split($0, q, "\"")
        p = $3
        if (p == page) { cur = q[2]; if (!(cur in text)) order[++n] = cur; text[cur] = text[cur] }
        else cur = ""
        next
    }
    cur == "" { next }
    /^<!-- .* -->$/ { next }
    {
        line = $0
        if (line ~ /^###+ /) line = substr(line, 3)
        while (match(line, /\[[^]]*\]\([^)]*\)/)) {
            link = substr(line, RSTART, RLENGTH)
            sub(/\]\(.*/, "", link)
            line = substr(line, 1, RSTART - 1) substr(link, 2) substr(line, RSTART + RLENGTH)
        }
        text[cur] = text[cur] line "\n"
    }
    END {
        if (n == 0) { print "no part of the manual is marked for " page > "/dev/stderr"; exit 1 }
        printf "%% %s %s \"\" \"Pondel %s\" \"Pondel Manual\"\n", title, sect, version
        print "# NAME"; print name; print ""
        k = split(first, f, ",")
        for (i = 1; i <= k; ++i) flush_order(f[i])
        for (i = 1; i <= n; ++i) flush_order(order[i])
        print "# SEE ALSO"; print seealso
    }' "$manual" > "$outdir/$file.md.tmp"
    mv "$outdir/$file.md.tmp" "$outdir/$file.md"
}

page pondel.1 PONDEL 1 \
    'pondel - FidoNet netmail tracker and router for Linux' \
    '**pondel.cfg**(5), **binkd**(8), **crashmail**(1), **cron**(8), **systemd.timer**(5); the full manual is docs/manual.md in the source tree.' \
    'SYNOPSIS,DESCRIPTION,OPTIONS,EXIT STATUS'
page pondel.cfg.5 PONDEL.CFG 5 \
    'pondel.cfg - configuration file of pondel(1)' \
    '**pondel**(1); the full manual is docs/manual.md in the source tree.' \
    'DESCRIPTION,SYNTAX'
