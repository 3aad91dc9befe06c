#!/usr/bin/env bash
# The bash completion test (CTest: BashCompletion).  Sources the completion the build made and
# asks it, as bash does on TAB, for the words of a table of command lines, against a small work
# directory.
#
#   bash packaging/test_completion.sh BUILD_DIR

set -uo pipefail

build=$(cd "$1" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quelm-completion-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The work directory: archives of every kind in other cases, a directory with one more, and
# files that are no archives.
work="$tmp/games"
mkdir -p "$work/sub" "$work/.quelm-kept" "$tmp/other"
touch "$work/doom.zip" "$work/Heretic.ARJ" "$work/quake.7z" "$work/hexen.tgz" \
  "$work/readme.txt" "$work/.zip" "$work/sub/duke.zip" "$work/.quelm-kept/doom.zip"

# shellcheck source=/dev/null
source "$build/quelm.bash"
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
# Outside a real completion compopt has nothing to change; the options asked for are noted.
compopt() { options+=" $*"; }

failures=0
# complete LINE EXPECTED...: the replies for LINE with the cursor at its end, in any order.
complete_line() {
  local line=$1
  shift
  options=""
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=(${line})
  COMP_CWORD=${#COMP_WORDS[@]}
  _quelm
  local got expected
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ')
  expected=$(printf '%s\n' "$@" | LC_ALL=C sort | paste -sd' ')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line' gives '$got', not '$expected'"
    failures=$((failures + 1))
  fi
}

complete_line "quelm-su " "C:"
complete_line "quelm-su d" "D:"
complete_line "quelm-su C:"
complete_line "quelm-su --" "--help" "--version"
complete_line "quelm-net --" "--help" "--version" "--status" "--clear-stale"
complete_line "/usr/bin/quelm-net --cl" "--clear-stale"
complete_line "quelm-su C: $tmp/ga" "$tmp/games"
complete_line "quelm-su C: $tmp/games " "doom" "Heretic" "quake" "hexen" "sub/"
[[ $options == *nospace* ]] || { echo "FAIL: a directory reply gets a space after it"; failures=$((failures + 1)); }
complete_line "quelm-su C: $tmp/games h" "Heretic" "hexen"
complete_line "quelm-su C: $tmp/games sub/" "sub/duke"
complete_line "quelm-su C: $tmp/games sub/d" "sub/duke"
complete_line "quelm-su C: $tmp/missing d"
complete_line "quelm-su C: $tmp/games DOOM 7" "7ZP"
complete_line "quelm-su C: $tmp/games DOOM n" "NONE"
complete_line "quelm-su C: $tmp/games DOOM arj" \
  ARJ ARJ0 ARJ2 ARJ3 ARJ4 ARJM ARJF ARJK ARJC ARJD ARJQ
complete_line "quelm-su C: $tmp/games DOOM zip-q" \
  ZIP-Q0 ZIP-Q1 ZIP-Q2 ZIP-Q3 ZIP-Q4 ZIP-Q5 ZIP-Q6 ZIP-Q7 ZIP-Q8 ZIP-Q9 \
  ZIP-QM ZIP-QN ZIP-QB ZIP-QX ZIP-QO ZIP-QS
complete_line "quelm-su C: $tmp/games DOOM ZIP-B" \
  ZIP-B1 ZIP-B2 ZIP-B3 ZIP-B4 ZIP-B5 ZIP-B6 ZIP-B7 ZIP-B8 ZIP-B9 ZIP-BQ ZIP-BX ZIP-BO ZIP-BD ZIP-BC
complete_line "quelm-su C: $tmp/games DOOM ZIP "
complete_line "quelm-su C: $tmp/games DOOM ZIP DOOM -skill "
[[ $options == *default* ]] || { echo "FAIL: the program's arguments get no file names"; failures=$((failures + 1)); }

if [ "$failures" -ne 0 ]; then
  echo "$failures completion(s) wrong"
  exit 1
fi
echo "every completion was right"
