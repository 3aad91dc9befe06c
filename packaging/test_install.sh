#!/usr/bin/env bash
# The install test (CTest: Install).  Installs the build tree as `make install` does, below a
# scratch DESTDIR, and checks what an administrator then has: the programs, man pages under
# every name, the bash completion, and the example settings in the home directory, with which
# a first run finds the archivers.  A second install keeps an edited settings file.
#
#   bash packaging/test_install.sh BUILD_DIR

set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quelm-install-test-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

dest="$tmp/dest"
prefix=/usr/local
install_tree() { DESTDIR="$dest" cmake --install "$build" --prefix "$prefix" > "$tmp/install.log" 2>&1; }
install_tree || { cat "$tmp/install.log"; fail "cmake --install failed"; }

for file in bin/quelm-net bin/quelm-su share/quelm/quelm.rc.example \
  share/bash-completion/completions/quelm-net share/bash-completion/completions/quelm-su; do
  [ -f "$dest$prefix/$file" ] || fail "$prefix/$file is not installed"
done
if command -v man > /dev/null 2>&1; then
  for page in quelm quelm-net quelm-su quelm.rc; do
    man -M "$dest$prefix/share/man" "$page" 2> /dev/null | grep -q 'quelm-su' ||
      fail "man $page shows no page of the programs"
  done
fi

home="$dest/var/lib/quelm"
cmp -s "$root/docs/quelm.rc" "$home/quelm.rc" ||
  { cat "$tmp/install.log"; fail "the home directory got no example quelm.rc"; }

# A first run with the installed settings: the program in a zip archive runs, and its archive
# is packed again with what it wrote.
work="$tmp/work"
mkdir -p "$work/stage"
printf 'echo ran > visited.txt\n' > "$work/stage/hello.sh"
(cd "$work/stage" && zip -q ../hello.zip hello.sh)
rm -r "$work/stage"
QUELM_HOME="$home/" timeout 60 "$dest$prefix/bin/quelm-su" C: "$work" HELLO ZIP HELLO \
  < /dev/null > "$tmp/first-run.log" 2>&1 || fail "the first run failed"
if ! unzip -l "$work/hello.zip" 2> /dev/null | grep -q visited.txt; then
  grep -i -m3 'could not' "$tmp/first-run.log"
  fail "the first run with the installed settings packed no visited.txt"
fi

# Installing again keeps the administrator's settings, in whatever spelling they are.
mv "$home/quelm.rc" "$home/QUELM.RC"
echo "DOOM=5" >> "$home/QUELM.RC"
cp "$home/QUELM.RC" "$tmp/edited.rc"
install_tree || fail "the second cmake --install failed"
cmp -s "$tmp/edited.rc" "$home/QUELM.RC" || fail "installing again changed the settings"
[ ! -e "$home/quelm.rc" ] || fail "installing again put a quelm.rc beside QUELM.RC"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the installation passed every check"
