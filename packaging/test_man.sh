#!/usr/bin/env bash
# The man pages test (CTest: ManPages): each page of MAN_DIR formats without a warning, as
# lintian checks them, and every page that stands for another points at a page that is there.
# Exits 77 (skipped) when man is missing.
#
#   bash packaging/test_man.sh MAN_DIR

set -uo pipefail
docs=$(cd "$1" && pwd)
if ! command -v man >/dev/null 2>&1; then
  echo "skipped: man is missing (scripts/deps.sh test installs man-db)"
  exit 77
fi

failures=0
for page in "$docs"/*.[1-8]; do
  if target=$(sed -n 's|^\.so man[1-8]/||p' "$page") && [ -n "$target" ]; then
    [ -f "$docs/$target" ] || { echo "FAIL: ${page##*/} points at a missing $target"; failures=$((failures + 1)); }
    continue
  fi
  if grep -n '@[A-Z_]*@' "$page"; then
    echo "FAIL: ${page##*/} keeps a mark the build should have filled in"
    failures=$((failures + 1))
  fi
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    printf 'FAIL: %s:\n%s\n' "${page##*/}" "$warnings"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "every page formats cleanly"
[ "$failures" -eq 0 ]
