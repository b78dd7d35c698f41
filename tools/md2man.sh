#!/bin/sh
# Renders one man page source with go-md2man, left-aligned (narrow table
# columns cannot be justified), then mends its tables for tbl:
# the last column takes the rest of the line, and its cells and every long
# cell are text blocks, so they wrap instead of running past the line; and a text
# block that ends a cell keeps the next cell on its row (go-md2man breaks the
# line after "T}").
# Usage: tools/md2man.sh page.md page.N
set -eu
go-md2man -in "$1" -out "$2.tmp"
awk '
    function row(line,    n, f, i, out) {
        n = split(line, f, "\t")
        if (f[n] == "T{") inBlock = 1
        for (i = 1; i <= n && n > 1; ++i)
            if ((i == n || length(f[i]) > 12) && f[i] != "" && f[i] != "T}" && f[i] != "T{")
                f[i] = "T{\n" f[i] "\nT}"
        out = f[1]
        for (i = 2; i <= n; ++i) out = out "\t" f[i]
        print out
    }
    /^\.TH / { print; print ".ad l"; next }
    /^\.TS$/ { inTable = 1; format = 0; print; next }
    inTable && /^allbox;$/ { print; format = 1; next }
    format && /\.$/ { sub(/l *\.$/, "lx ."); print; format = 0; next }
    format { sub(/l *$/, "lx"); print; next }
    /^\.TE$/ { if (held != "") print held; held = ""; inTable = 0; print; next }
    !inTable { print; next }
    held != "" && /^\t/ { line = held $0; held = ""; row(line); next }
    held != "" { print held; held = "" }
    inBlock && /^T}$/ { inBlock = 0; held = $0; next }
    inBlock && /^T}\t/ { inBlock = 0; row($0); next }
    inBlock { print; next }
    { row($0) }
' "$2.tmp" > "$2"
rm -f "$2.tmp"
