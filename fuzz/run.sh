#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a bounded time.
#   FUZZ_SECONDS   seconds per target (default 30)
#   FUZZ_TARGETS   names to run, blank-separated (default: every fuzz_* target)
#   FUZZ_BUILD     build directory (default build-fuzz)
# The kept corpus in fuzz/corpus/<target>/ is read, never written; what a run finds new goes
# to $FUZZ_BUILD/corpus/<target>/, and a crash to $FUZZ_BUILD/artifacts/<target>/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-30}"
jobs="$(nproc 2>/dev/null || echo 2)"

# clang with its sanitizer and libFuzzer runtimes (libclang-rt-dev brings the runtimes of
# Debian's default clang, libclang-rt-14-dev on Debian 12).
need=()
if ! command -v clang++ >/dev/null 2>&1; then
  need+=(clang libclang-rt-dev)
else
  runtime="$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null || true)"
  [ -f "$runtime" ] || need+=(libclang-rt-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  line="apt-get install -y ${need[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Fuzzing needs these Debian packages: ${need[*]}" >&2
    echo "Run as root:  apt-get update && $line" >&2
    exit 1
  fi
  echo "Installing: ${need[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $line -qq >/dev/null
fi

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUELM_FUZZ=ON -DQUELM_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_targets -j "$jobs"

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for source in "$root"/fuzz/fuzz_*.cc; do
    name="$(basename "$source" .cc)"
    [ "$name" = fuzz_support ] || targets+=("$name")
  done
fi

# The targets' scratch files go inside the build directory; a target that stops on a finding
# leaves its scratch directory there rather than in /tmp.
export TMPDIR="$build/tmp"
mkdir -p "$TMPDIR"

failed=()
for target in "${targets[@]}"; do
  short="${target#fuzz_}"
  work="$build/corpus/$short"
  artifacts="$build/artifacts/$short"
  mkdir -p "$work" "$artifacts" "$root/fuzz/corpus/$short"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  [ -f "$root/fuzz/dict/$short.dict" ] && options+=(-dict="$root/fuzz/dict/$short.dict")
  echo "== $target: ${seconds}s"
  if "$build/$target" "${options[@]}" "$work" "$root/fuzz/corpus/$short" \
      >"$build/$target.log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/$target.log" || true
  else
    echo "FAILED: $target (log $build/$target.log; input in $artifacts/)" >&2
    grep -E -m 20 'ERROR|SUMMARY|check failed|runtime error' "$build/$target.log" >&2 || true
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran ${seconds}s without a finding"
