#!/bin/sh
# Installs or removes Pondel's files. The one list of what goes where,
# used by "make install", "make uninstall" and "make deb".
#   install.sh install|uninstall
# Environment: BIN (the built program, for install), SRC (source tree,
# default .), PREFIX (default /usr/local), DESTDIR, UNITDIR (default
# $PREFIX/lib/systemd/system), SYSUSERSDIR (default $PREFIX/lib/sysusers.d),
# LOGROTATEDIR (default /etc/logrotate.d), MANDIR, DOCDIR.
set -eu
what=${1:-}
SRC=${SRC:-.}
PREFIX=${PREFIX:-/usr/local}
DESTDIR=${DESTDIR:-}
BINDIR=${BINDIR:-$PREFIX/bin}
MANDIR=${MANDIR:-$PREFIX/share/man}
DOCDIR=${DOCDIR:-$PREFIX/share/doc/pondel}
UNITDIR=${UNITDIR:-$PREFIX/lib/systemd/system}
SYSUSERSDIR=${SYSUSERSDIR:-$PREFIX/lib/sysusers.d}
LOGROTATEDIR=${LOGROTATEDIR:-/etc/logrotate.d}
D=$DESTDIR

mans() {  # the manual pages that exist: "section file" per line
    for f in "$SRC"/docs/man/*.[1-8]; do
        [ -f "$f" ] && echo "${f##*.} $f"
    done
    return 0
}

case $what in
install)
    : "${BIN:?BIN must name the built pondel}"
    install -d "$D$BINDIR" "$D$UNITDIR" "$D$SYSUSERSDIR" "$D$LOGROTATEDIR" "$D$DOCDIR/examples"
    install -m 0755 "$BIN" "$D$BINDIR/pondel"
    mans | while read -r sec f; do
        install -d "$D$MANDIR/man$sec"
        install -m 0644 "$f" "$D$MANDIR/man$sec/"
    done
    sed "s|@BINDIR@|$BINDIR|g" "$SRC/packaging/pondel.service.in" >"$D$UNITDIR/pondel.service"
    chmod 0644 "$D$UNITDIR/pondel.service"
    install -m 0644 "$SRC/packaging/pondel.timer" "$D$UNITDIR/pondel.timer"
    install -m 0644 "$SRC/packaging/pondel.sysusers" "$D$SYSUSERSDIR/pondel.conf"
    install -m 0644 "$SRC/packaging/pondel.logrotate" "$D$LOGROTATEDIR/pondel"
    rm -rf "$D$DOCDIR/examples/node"
    cp -R "$SRC/examples/node" "$D$DOCDIR/examples/node"
    rm -f "$D$DOCDIR/examples/node/.gitattributes"
    chmod -R u=rwX,go=rX "$D$DOCDIR/examples/node"
    install -m 0644 "$SRC/README.md" "$D$DOCDIR/README.md"
    ;;
uninstall)
    rm -f "$D$BINDIR/pondel" "$D$UNITDIR/pondel.service" "$D$UNITDIR/pondel.timer" \
          "$D$SYSUSERSDIR/pondel.conf" "$D$LOGROTATEDIR/pondel"
    rm -f "$D$MANDIR/man1/pondel.1" "$D$MANDIR/man5/pondel.cfg.5"
    mans | while read -r sec f; do rm -f "$D$MANDIR/man$sec/${f##*/}"; done
    rm -rf "$D$DOCDIR"
    ;;
*)
    echo "usage: install.sh install|uninstall" >&2
    exit 2
    ;;
esac
