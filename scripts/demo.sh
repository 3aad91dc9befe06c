#!/usr/bin/env bash
# A whole run of quelm-su on a small demo program, in the terminal: the program is packed into
# a .zip archive in a temporary work directory, quelm-su unpacks it, runs it between the
# archive's two command files, packs the work directory again and ends; every screen stays
# for two seconds.  Afterwards the archive's listing before and after and the file the
# program wrote show what changed.
#
#   bash scripts/demo.sh [BUILD_DIR]     (make demo passes "build")

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
case "$build" in
  /*) ;;
  *) build="$root/$build" ;;
esac
quelm="$build/quelm-su"
if [ ! -x "$quelm" ]; then
  echo "demo: $quelm is missing; build first (make build)" >&2
  exit 1
fi
for program in zip unzip; do
  if [ ! -x "/usr/bin/$program" ]; then
    echo "demo: /usr/bin/$program is needed (apt-get install $program)" >&2
    exit 1
  fi
done

demo=$(mktemp -d "${TMPDIR:-/tmp}/quelm-demo-XXXXXX")
trap 'rm -rf "$demo"' EXIT
home="$demo/home"
work="$demo/work"
stage="$demo/stage"
mkdir -p "$home" "$work" "$stage"

# The settings: screens of two seconds, the archivers where Debian puts them.
cat > "$home/quelm.rc" <<'EOF'
[SCREEN]
OPENING_TIME=2
CLOSING_TIME=2

[ARCHIVE]
DIR1=/usr/bin/
DIR2=/usr/bin/
DIR3=/usr/bin/
DIR4=/usr/bin/
EOF

# The archive's command files, carried out just before and just after the program.
printf 'echo "(before-commands: the archive is unpacked, the program comes next)"\n' \
  > "$home/HELLO.in"
printf 'echo "(after-commands: the program has ended, the archive is packed next)"; sleep 2\n' \
  > "$home/HELLO.out"

# The demo program: it greets, notes the visit in a file of its own, and waits a little.
cat > "$stage/hello.sh" <<'EOF'
echo
echo "  Hello from the demo program."
echo "  Arguments: $*"
echo "  Running in: $(pwd)"
date '+%Y-%m-%d %H:%M:%S' >> visits.txt
echo "  This is visit number $(wc -l < visits.txt); the visits are kept in the archive."
echo
sleep 2
EOF
echo "$(date '+%Y-%m-%d %H:%M:%S') (packed by the demo)" > "$stage/visits.txt"
(cd "$stage" && /usr/bin/zip -q "$work/HELLO.zip" hello.sh visits.txt)

echo "The archive before the run:"
/usr/bin/unzip -l "$work/HELLO.zip"
echo
echo "Running: quelm-su C: $work HELLO ZIP HELLO one two"
sleep 2

QUELM_HOME="$home" "$quelm" C: "$work" HELLO ZIP HELLO one two

echo
echo "The archive after the run (the program's visit was added):"
/usr/bin/unzip -l "$work/HELLO.zip"
echo "visits.txt in the archive:"
/usr/bin/unzip -p "$work/HELLO.zip" visits.txt
echo
echo "What is left in the work directory besides the archive and QUELM's record of it"
echo "(.quelm-kept/: the archive's spelling and how it was packed, so the next run can keep it):"
find "$work" -mindepth 1 ! -name HELLO.zip ! -path "$work/.quelm-kept" ! -path "$work/.quelm-kept/*" \
  -printf '  %P\n' | sort
[ -n "$(find "$work" -mindepth 1 ! -name HELLO.zip ! -path "$work/.quelm-kept" ! -path "$work/.quelm-kept/*")" ] ||
  echo "  nothing: zip moved every file into it"
