#!/bin/sh
# The install list and the Debian package: installs into a scratch DESTDIR
# and uninstalls again, then builds the package into a temporary directory
# and reads it back with dpkg-deb. Nothing is installed on the system.
#   deb_test.sh SOURCE_DIR PONDEL_BINARY
# Exit 77 (skipped) without dpkg-deb or dpkg-shlibdeps.
set -u
SRC=$1
BIN=$2
for tool in dpkg-deb dpkg-shlibdeps readelf; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing"; exit 77; }
done
TMP=$(mktemp -d "${TMPDIR:-/tmp}/pondel-deb-test.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# install, then uninstall, leaves nothing behind.
SRC=$SRC BIN=$BIN DESTDIR=$TMP/dest PREFIX=/usr/local sh "$SRC/packaging/install.sh" install || fail "install.sh install"
for f in usr/local/bin/pondel usr/local/lib/systemd/system/pondel.service usr/local/lib/systemd/system/pondel.timer \
         etc/logrotate.d/pondel usr/local/share/doc/pondel/examples/node/pondel.cfg; do
    [ -f "$TMP/dest/$f" ] || fail "make install lacks /$f"
done
grep -q '^ExecStart=/usr/local/bin/pondel -c /etc/fido/pondel.cfg$' "$TMP/dest/usr/local/lib/systemd/system/pondel.service" \
    || fail "the installed service does not run /usr/local/bin/pondel"
SRC=$SRC DESTDIR=$TMP/dest PREFIX=/usr/local sh "$SRC/packaging/install.sh" uninstall || fail "install.sh uninstall"
left=$(find "$TMP/dest" -type f)
[ -z "$left" ] || fail "uninstall left: $left"

DEB=$(sh "$SRC/packaging/mkdeb.sh" "$BIN" "$TMP/out" "$SRC") || { fail "mkdeb.sh"; exit 1; }
VERSION=$(sed -n 's/^project(pondel VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")
ARCH=$(dpkg --print-architecture)
[ "$DEB" = "$TMP/out/pondel_${VERSION}-1_${ARCH}.deb" ] || fail "package named $DEB"

dpkg-deb -c "$DEB" | awk '{print $1, $2, $6}' >"$TMP/contents"
for f in ./usr/bin/pondel ./lib/systemd/system/pondel.service ./lib/systemd/system/pondel.timer \
         ./etc/logrotate.d/pondel ./usr/lib/sysusers.d/pondel.conf ./usr/share/doc/pondel/copyright \
         ./usr/share/doc/pondel/changelog.Debian.gz ./usr/share/doc/pondel/examples/node/pondel.cfg \
         ./usr/share/doc/pondel/examples/node/netmail/1.msg; do
    grep -q " $f\$" "$TMP/contents" || fail "package lacks $f"
done
grep -q '^-rwxr-xr-x root/root ./usr/bin/pondel$' "$TMP/contents" || fail "pondel not 0755 root:root"
for m in "$SRC"/docs/man/*.[1-8]; do
    [ -f "$m" ] || continue
    grep -q " ./usr/share/man/man${m##*.}/${m##*/}.gz\$" "$TMP/contents" || fail "package lacks gzipped ${m##*/}"
done
if grep -q '\.gitattributes$' "$TMP/contents"; then fail "package holds .gitattributes"; fi

dpkg-deb -f "$DEB" Package Version Architecture >"$TMP/fields"
printf 'Package: pondel\nVersion: %s-1\nArchitecture: %s\n' "$VERSION" "$ARCH" | cmp -s - "$TMP/fields" \
    || fail "control fields: $(cat "$TMP/fields")"
dpkg-deb -f "$DEB" Depends | grep -q 'libc6 (>= ' || fail "Depends lacks libc6"
dpkg-deb -f "$DEB" Depends | grep -q 'libstdc++6 (>= ' || fail "Depends lacks libstdc++6"
dpkg-deb -I "$DEB" conffiles | grep -qx '/etc/logrotate.d/pondel' || fail "conffiles"
dpkg-deb -I "$DEB" md5sums | grep -q ' usr/bin/pondel$' || fail "md5sums lacks usr/bin/pondel"
if dpkg-deb -I "$DEB" md5sums | grep -q ' etc/'; then fail "md5sums lists a conffile"; fi

dpkg-deb -x "$DEB" "$TMP/root"
if readelf -S "$TMP/root/usr/bin/pondel" | grep -q '\.debug_\|\.symtab'; then fail "pondel not stripped"; fi
grep -q '^ExecStart=/usr/bin/pondel -c /etc/fido/pondel.cfg$' "$TMP/root/lib/systemd/system/pondel.service" \
    || fail "the packaged service does not run /usr/bin/pondel"
zcat "$TMP/root/usr/share/doc/pondel/changelog.Debian.gz" | head -1 | grep -q "^pondel (${VERSION}-1) " \
    || fail "changelog.Debian.gz"

if [ "$failures" -eq 0 ]; then echo "package $DEB checked"; fi
[ "$failures" -eq 0 ]
