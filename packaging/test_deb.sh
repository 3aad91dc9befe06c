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
for needed in arj p7zip-full tar gzip zip unzip libarchive13 zlib1g libc6 libstdc++6; do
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

# Exactly these files, with these modes and owners, and the settings as a configuration file.
expected="$tmp/expected"
LC_ALL=C sort > "$expected" <<'EOF'
drwxr-xr-x root/root ./
drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/quelm/
-rw-r--r-- root/root ./etc/quelm/quelm.rc
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/quelm-net
-rwxr-xr-x root/root ./usr/bin/quelm-su
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/quelm-net
lrwxrwxrwx root/root ./usr/share/bash-completion/completions/quelm-su -> quelm-net
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/quelm/
-rw-r--r-- root/root ./usr/share/doc/quelm/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/quelm/admin.md.gz
-rw-r--r-- root/root ./usr/share/doc/quelm/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/quelm/copyright
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/quelm
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/quelm-net.1.gz
lrwxrwxrwx root/root ./usr/share/man/man1/quelm-su.1.gz -> quelm-net.1.gz
lrwxrwxrwx root/root ./usr/share/man/man1/quelm.1.gz -> quelm-net.1.gz
drwxr-xr-x root/root ./usr/share/man/man5/
-rw-r--r-- root/root ./usr/share/man/man5/quelm.rc.5.gz
drwxr-xr-x root/root ./var/
drwxr-xr-x root/root ./var/lib/
drwxr-xr-x root/root ./var/lib/quelm/
EOF
dpkg-deb --contents "$deb" | awk '{ $3 = $4 = $5 = ""; print }' | tr -s ' ' |
  LC_ALL=C sort > "$tmp/actual"
diff -u "$expected" "$tmp/actual" || fail "the file list differs (- expected, + packed)"
[ "$(dpkg-deb --info "$deb" conffiles)" = /etc/quelm/quelm.rc ] ||
  fail "the conffiles are '$(dpkg-deb --info "$deb" conffiles)'"

# The next version of the package, whose example settings changed, for the upgrades.
next="$tmp/next"
dpkg-deb --raw-extract "$deb" "$next"
sed -i "s/^Version: .*/Version: $version+1/" "$next/DEBIAN/control"
printf '\nA line the next version added.\n' >> "$next/etc/quelm/quelm.rc"
(cd "$next" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 md5sum > DEBIAN/md5sums)
deb_next="$tmp/quelm_next.deb"
dpkg-deb --root-owner-group --build "$next" "$deb_next" > /dev/null

# A scratch root with a dpkg database of its own.  The archivers and libraries the package
# depends on are the host's, so dependencies are not checked there, and the maintainer scripts
# run on the host with DPKG_ROOT naming the scratch root.  An upgrade keeps an edited
# configuration file, as an administrator who answers dpkg's question with N does.
scratch="$tmp/root"
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
: > "$scratch/var/lib/dpkg/status"
dpkg_scratch() {
  if ! dpkg --root="$scratch" --force-not-root --force-script-chrootless --force-depends \
    --force-confold "$@" < /dev/null > "$tmp/dpkg.log" 2>&1; then
    cat "$tmp/dpkg.log"
    fail "dpkg $*"
  fi
}
# What the scratch root holds outside dpkg's own database.
scratch_files() { (cd "$scratch" && find . ! -path './var/lib/dpkg*' | LC_ALL=C sort); }
scratch_files > "$tmp/before"
home="$scratch/var/lib/quelm"
conffile="$scratch/etc/quelm/quelm.rc"

dpkg_scratch --install "$deb"
[ "$(readlink "$home/quelm.rc")" = ../../../etc/quelm/quelm.rc ] ||
  fail "installing made no link from the home directory's quelm.rc to /etc/quelm/quelm.rc"
cmp -s "$root/docs/quelm.rc" "$home/quelm.rc" || fail "the home directory's quelm.rc is not the example"
for page in quelm quelm-net quelm-su quelm.rc; do
  man -M "$scratch/usr/share/man" -w "$page" > /dev/null 2>&1 || fail "man $page finds no page"
done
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

# A first run with the installed settings finds the archivers: the program in a zip archive
# runs and its archive is packed again with what it wrote.
work="$tmp/work"
mkdir -p "$work/stage"
printf 'echo ran > visited.txt\n' > "$work/stage/hello.sh"
(cd "$work/stage" && zip -q ../hello.zip hello.sh)
rm -r "$work/stage"
QUELM_HOME="$home/" timeout 60 "$scratch/usr/bin/quelm-su" C: "$work" HELLO ZIP HELLO \
  < /dev/null > "$tmp/first-run.log" 2>&1 || fail "the first run failed"
if ! unzip -l "$work/hello.zip" 2> /dev/null | grep -q visited.txt; then
  grep -i -m3 'could not' "$tmp/first-run.log"
  fail "the first run with the installed settings packed no visited.txt"
fi

# Upgrades: an example that nobody edited becomes the next version's; an edited one stays,
# with the other version's example offered beside it.
dpkg_scratch --install "$deb_next"
cmp -s "$next/etc/quelm/quelm.rc" "$conffile" || fail "the upgrade kept an unedited example"
echo "DOOM=5" >> "$conffile"
cp "$conffile" "$tmp/edited.rc"
dpkg_scratch --install "$deb"
cmp -s "$tmp/edited.rc" "$conffile" || fail "installing another version changed edited settings"
cmp -s "$root/docs/quelm.rc" "$conffile.dpkg-dist" ||
  fail "installing another version offered no example beside edited settings"
[ -L "$home/quelm.rc" ] || fail "the home directory's link did not survive the upgrades"

# Removing keeps the settings; purging takes everything the package made, and the scratch root
# is as it was.
dpkg_scratch --remove quelm
[ ! -e "$scratch/usr/bin/quelm-su" ] || fail "removing left the programs"
cmp -s "$tmp/edited.rc" "$conffile" || fail "removing changed the settings"
rm -f "$conffile.dpkg-dist"
dpkg_scratch --purge quelm
scratch_files > "$tmp/after"
diff -u "$tmp/before" "$tmp/after" || fail "purging left files behind (- before, + after)"

# What the administrator made stays, and purging says so: a settings file of one's own (in
# any spelling, which QUELM reads, so no link goes beside it) and a command file.
mkdir -p "$home"
cp "$root/docs/quelm.rc" "$home/QUELM.RC"
dpkg_scratch --install "$deb"
[ ! -e "$home/quelm.rc" ] || fail "installing put a quelm.rc beside QUELM.RC"
echo "echo before" > "$home/DOOM.in"
dpkg_scratch --purge quelm
grep -q '/var/lib/quelm was left in place' "$tmp/dpkg.log" || fail "purging did not say what it left"
cmp -s "$root/docs/quelm.rc" "$home/QUELM.RC" || fail "purging changed the administrator's settings"
[ -f "$home/DOOM.in" ] || fail "purging took a command file"
[ ! -e "$scratch/etc/quelm" ] || fail "purging left /etc/quelm"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package passed every check"
