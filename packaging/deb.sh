#!/usr/bin/env bash
# Builds the Debian package quelm from a CMake build tree with Debian's own tools: the tree's
# install rules lay out the files, dpkg-shlibdeps finds the libraries the programs need,
# dpkg-gencontrol writes the control file and dpkg-deb packs it all.  The version is the
# project's (CMake's project VERSION), the architecture this machine's.
#
#   bash packaging/deb.sh BUILD_DIR OUT_DIR      (make deb passes build-deb and build-deb)
#
# Prints the path of the package it wrote.  SOURCE_DATE_EPOCH, when set, dates the changelog
# entry and every file; otherwise the newest commit does (or the present, outside a clone).

set -euo pipefail
umask 022

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

for tool in dpkg-deb dpkg-shlibdeps dpkg-gencontrol strip objdump gzip; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "deb: $tool is missing (apt-get install dpkg-dev binutils)" >&2
    exit 1
  fi
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [ -z "$version" ]; then
  echo "deb: no project version in $build/CMakeCache.txt; configure the tree first" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

work=$(mktemp -d "${TMPDIR:-/tmp}/quelm-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps and dpkg-gencontrol work on a source tree's debian/ directory.
src="$work/src"
pkg="$src/debian/quelm"
mkdir -p "$src/debian"
cp "$root/packaging/debian/control" "$src/debian/control"

# The package is native (the packaging lives in the project), so its changelog is
# changelog.gz; its one entry names the project version.
maintainer=$(sed -n 's/^Maintainer: //p' "$src/debian/control")
cat > "$src/debian/changelog" <<EOF
quelm ($version) unstable; urgency=medium

  * QUELM $version, packaged from the project's CMake build.

 -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
EOF

DESTDIR="$pkg" cmake --install "$build" --prefix /usr --component quelm >/dev/null

# Stripped as Debian's packaging helpers strip programs.
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  "$pkg/usr/bin/quelm-net" "$pkg/usr/bin/quelm-su"

# One page describes both programs.  It goes under the first program's name, since a page
# that names no program is spare to lintian; the other names are links to it.
man1="$pkg/usr/share/man/man1"
gzip -9n < "$man1/quelm.1" > "$man1/quelm-net.1.gz"
rm "$man1/quelm.1" "$man1/quelm-net.1" "$man1/quelm-su.1"
ln -s quelm-net.1.gz "$man1/quelm.1.gz"
ln -s quelm-net.1.gz "$man1/quelm-su.1.gz"
gzip -9n "$pkg/usr/share/man/man5/quelm.rc.5"
mkdir -p "$pkg/usr/share/lintian/overrides"
cp "$root/packaging/debian/lintian-overrides" "$pkg/usr/share/lintian/overrides/quelm"
completions="$pkg/usr/share/bash-completion/completions"
rm "$completions/quelm-su"
ln -s quelm-net "$completions/quelm-su"

# The settings are a configuration file: dpkg keeps an administrator's changes through an
# upgrade and offers the new example beside them.  The home directory's quelm.rc is a link to
# it that the maintainer script makes (see postinst).
mkdir -p "$pkg/etc/quelm"
mv "$pkg/usr/share/quelm/quelm.rc.example" "$pkg/etc/quelm/quelm.rc"
rmdir "$pkg/usr/share/quelm"

doc="$pkg/usr/share/doc/quelm"
mkdir -p "$doc"
gzip -9n < "$root/README.md" > "$doc/README.md.gz"
gzip -9n < "$root/docs/admin.md" > "$doc/admin.md.gz"
gzip -9n < "$src/debian/changelog" > "$doc/changelog.gz"
cp "$root/packaging/debian/copyright" "$doc/copyright"

mkdir -p "$pkg/var/lib/quelm" "$pkg/DEBIAN"
cp "$root/packaging/debian/postinst" "$root/packaging/debian/postrm" \
  "$root/packaging/debian/conffiles" "$pkg/DEBIAN/"

find "$pkg" -type d -exec chmod 0755 {} +
find "$pkg" -type f -exec chmod 0644 {} +
chmod 0755 "$pkg/usr/bin/quelm-net" "$pkg/usr/bin/quelm-su" "$pkg/DEBIAN/postinst" \
  "$pkg/DEBIAN/postrm"
(cd "$pkg" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 md5sum > DEBIAN/md5sums)
chmod 0644 "$pkg/DEBIAN/md5sums"
find "$pkg" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

(
  cd "$src"
  dpkg-shlibdeps -Tdebian/quelm.substvars debian/quelm/usr/bin/quelm-net debian/quelm/usr/bin/quelm-su
  dpkg-gencontrol -pquelm -Pdebian/quelm -Tdebian/quelm.substvars -fdebian/files
)

deb="$out/quelm_${version}_${arch}.deb"
dpkg-deb --root-owner-group --build "$pkg" "$deb" >/dev/null
echo "$deb"
