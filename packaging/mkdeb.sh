#!/bin/sh
# Builds the Debian package from a built program:
#   mkdeb.sh BIN OUTDIR [SRC]
# writes OUTDIR/pondel_VERSION-1_ARCH.deb and prints its path. VERSION is
# the project version in SRC/CMakeLists.txt; the files are those of
# install.sh with PREFIX=/usr.
set -eu
BIN=$1
OUT=$2
SRC=${3:-.}
VERSION=$(sed -n 's/^project(pondel VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")
[ -n "$VERSION" ] || { echo "mkdeb.sh: no project version in $SRC/CMakeLists.txt" >&2; exit 1; }
ARCH=$(dpkg --print-architecture)
umask 022
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pondel-deb.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
ROOT=$WORK/root
DOC=$ROOT/usr/share/doc/pondel

SRC=$SRC BIN=$BIN DESTDIR=$ROOT PREFIX=/usr UNITDIR=/lib/systemd/system \
    SYSUSERSDIR=/usr/lib/sysusers.d LOGROTATEDIR=/etc/logrotate.d \
    sh "$SRC/packaging/install.sh" install

strip --strip-unneeded --remove-section=.comment --remove-section=.note "$ROOT/usr/bin/pondel"
find "$ROOT/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} + 2>/dev/null || true
install -m 0644 "$SRC/packaging/debian/copyright" "$DOC/copyright"
DATE=$(date -R -d "@$(git -C "$SRC" log -1 --format=%ct 2>/dev/null || date +%s)")
sed -e "s/@VERSION@/$VERSION/" -e "s/@DATE@/$DATE/" "$SRC/packaging/debian/changelog" \
    | gzip -9n >"$DOC/changelog.Debian.gz"

# Depends from the libraries the program links.
mkdir -p "$WORK/shlibs/debian"
printf 'Source: pondel\n\nPackage: pondel\nArchitecture: any\n' >"$WORK/shlibs/debian/control"
DEPENDS=$(cd "$WORK/shlibs" && dpkg-shlibdeps -O -e"$ROOT/usr/bin/pondel" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$DEPENDS" ] || { echo "mkdeb.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

mkdir -p "$ROOT/DEBIAN"
SIZE=$(du -sk --exclude=DEBIAN "$ROOT" | cut -f1)
sed -e "s/@VERSION@/$VERSION/" -e "s/@ARCH@/$ARCH/" -e "s/@SIZE@/$SIZE/" -e "s/@DEPENDS@/$DEPENDS/" \
    "$SRC/packaging/debian/control.in" >"$ROOT/DEBIAN/control"
install -m 0644 "$SRC/packaging/debian/conffiles" "$ROOT/DEBIAN/conffiles"
for s in postinst prerm postrm; do
    install -m 0755 "$SRC/packaging/debian/$s" "$ROOT/DEBIAN/$s"
done
(cd "$ROOT" && find . -path ./DEBIAN -prune -o -type f ! -path './etc/*' -printf '%P\0' \
    | LC_ALL=C sort -z | xargs -0 md5sum) >"$ROOT/DEBIAN/md5sums"
chmod 0644 "$ROOT/DEBIAN/md5sums"

mkdir -p "$OUT"
DEB=$OUT/pondel_${VERSION}-1_${ARCH}.deb
dpkg-deb --root-owner-group -Zxz --build "$ROOT" "$DEB" >/dev/null
echo "$DEB"
