#!/usr/bin/env bash
# The Debian package test (CTest: DebianPackage).  Builds the package from the build tree's
# programs with packaging/deb.sh, checks its control fields, lintian's verdict and its exact
# file list, then installs it into a scratch root with dpkg and runs the installed programs,
# and takes it through reinstalling, removing and purging with an administrator's settings in
# the home directory.  Exits 77 (skipped) when Debian's packaging tools are missing.
#
#   bash packaging/test_deb.sh BUILD_DIR

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd)

for tool in dpkg dpkg-deb dpkg-shlibdeps dpkg-gencontrol lintian strip objdump; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is missing (scripts/deps.sh installs it)"
    exit 77
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quelm-deb-test-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

deb=$(bash "$root/packaging/deb.sh" "$build" "$tmp")
echo "built $deb"

# The control fields.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quelm ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)'"
[ "$(field Recommends)" = pigz ] || fail "Recommends is '$(field Recommends)'"
depends=", $(field Depends),"
for needed in arj p7zip-full tar gzip zip unzip libc6 libstdc++6; do
  case "$depends" in
    *", $needed,"* | *", $needed ("*) ;;
    *) fail "Depends lacks $needed: $depends" ;;
  esac
done

# lintian: no errors.  What else it says is shown; README explains what remains.
lintian_out=$(lintian --fail-on none --display-info --pedantic "$deb" 2>&1 |
  grep -v '^running with root privileges' || true)
[ -z "$lintian_out" ] || printf 'lintian:\n%s\n' "$lintian_out"
if grep -q '^E:' <<<"$lintian_out"; then fail "lintian reports errors"; fi

# Exactly these files, with these modes and owners.
expected="$tmp/expected"
LC_ALL=C sort > "$expected" <<'EOF'
drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/quelm-net
-rwxr-xr-x root/root ./usr/bin/quelm-su
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/quelm/
-rw-r--r-- root/root ./usr/share/doc/quelm/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/quelm/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/quelm/copyright
drwxr-xr-x root/root ./usr/share/doc/quelm/examples/
lrwxrwxrwx root/root ./usr/share/doc/quelm/examples/quelm.rc -> ../../../quelm/quelm.rc.example
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/quelm-net.1.gz
lrwxrwxrwx root/root ./usr/share/man/man1/quelm-su.1.gz -> quelm-net.1.gz
drwxr-xr-x root/root ./usr/share/quelm/
-rw-r--r-- root/root ./usr/share/quelm/quelm.rc.example
drwxr-xr-x root/root ./var/
drwxr-xr-x root/root ./var/lib/
drwxr-xr-x root/root ./var/lib/quelm/
EOF
dpkg-deb --contents "$deb" | awk '{ $3 = $4 = $5 = ""; print }' | tr -s ' ' |
  LC_ALL=C sort > "$tmp/actual"
diff -u "$expected" "$tmp/actual" || fail "the file list differs (- expected, + packed)"

# A scratch root with a dpkg database of its own.  The archivers and libraries the package
# depends on are the host's, so dependencies are not checked there, and the maintainer script
# runs on the host with DPKG_ROOT naming the scratch root.
scratch="$tmp/root"
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
: > "$scratch/var/lib/dpkg/status"
dpkg_scratch() {
  if ! dpkg --root="$scratch" --force-not-root --force-script-chrootless --force-depends \
    "$@" > "$tmp/dpkg.log" 2>&1; then
    cat "$tmp/dpkg.log"
    fail "dpkg $*"
  fi
}
home="$scratch/var/lib/quelm"
example="$scratch/usr/share/quelm/quelm.rc.example"

dpkg_scratch --install "$deb"
if cmp -s "$example" "$home/quelm.rc"; then :; else fail "installing left no example quelm.rc"; fi
[ "$(stat -c %a "$home/quelm.rc")" = 644 ] || fail "quelm.rc has mode $(stat -c %a "$home/quelm.rc")"
zcat "$scratch/usr/share/man/man1/quelm-su.1.gz" | grep -q '^\.B quelm-su' ||
  fail "the man page under quelm-su is not the programs' page"
zcat "$scratch/usr/share/man/man1/quelm-su.1.gz" | grep -q "^\.TH QUELM 1 .* \"QUELM $version\"" ||
  fail "the man page does not carry the version $version"

# The installed programs run and show the help screen, as the ones they were packed from do.
for program in quelm-su quelm-net; do
  timeout 10 "$scratch/usr/bin/$program" -h < /dev/null > "$tmp/$program.help" 2>&1 ||
    fail "the installed $program -h failed"
  timeout 10 "$build/$program" -h < /dev/null > "$tmp/$program.built" 2>&1 || true
  cmp -s "$tmp/$program.help" "$tmp/$program.built" ||
    fail "the installed $program -h differs from the built one"
done
grep -q 'QUELM .* (Single-User)' "$tmp/quelm-su.help" &&
  grep -q 'quelm-su C: /home/user/games/doom DOOM ZIP DOOM' "$tmp/quelm-su.help" ||
  { cat "$tmp/quelm-su.help"; fail "the installed quelm-su -h shows no help screen"; }

# An administrator's settings stay through an upgrade (a reinstall takes the same steps).
echo "DOOM=5" >> "$home/quelm.rc"
cp "$home/quelm.rc" "$tmp/edited.rc"
dpkg_scratch --install "$deb"
cmp -s "$tmp/edited.rc" "$home/quelm.rc" || fail "reinstalling changed an edited quelm.rc"

# A settings file in another spelling is one QUELM reads: no quelm.rc goes beside it.
mv "$home/quelm.rc" "$home/QUELM.RC"
dpkg_scratch --install "$deb"
[ ! -e "$home/quelm.rc" ] || fail "reinstalling put a quelm.rc beside QUELM.RC"

# Removing and purging the package leave the home directory as the administrator left it.
echo "echo before" > "$home/DOOM.in"
dpkg_scratch --remove quelm
[ ! -e "$scratch/usr/bin/quelm-su" ] || fail "removing left the programs"
cmp -s "$tmp/edited.rc" "$home/QUELM.RC" || fail "removing changed the settings file"
[ -f "$home/DOOM.in" ] || fail "removing took a command file"
dpkg_scratch --purge quelm
cmp -s "$tmp/edited.rc" "$home/QUELM.RC" || fail "purging changed the settings file"
[ -f "$home/DOOM.in" ] || fail "purging took a command file"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package passed every check"
