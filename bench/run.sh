#!/usr/bin/env bash
# The benchmark: what a run of quelm-su costs beside the archivers alone.  `make bench` calls
# it as `bash bench/run.sh build` after building; more arguments go to bench/bench.py
# (for example --runs 9, --kinds arj,zip, --keep).  It writes bench/results.md.
#
# Not part of `make test`: it takes minutes and its numbers depend on the machine.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
shift || true
case "$build" in
  /*) ;;
  *) build="$source_dir/$build" ;;
esac

missing=()
for tool in python3 cmake arj 7z tar gzip zip unzip; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "bench: missing: ${missing[*]}" >&2
  echo "bench: install them with: apt-get install -y python3 cmake arj p7zip-full tar gzip zip unzip" >&2
  exit 1
fi

# The helpers live beside quelm-su in the same build directory; turning the option on keeps
# the build type and everything else that directory was configured with.
cmake -S "$source_dir" -B "$build" -DQUELM_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
  --target quelm-su quelm_bench_spawn quelm_bench_screen quelm_bench_peak >/dev/null

python3 "$source_dir/bench/bench.py" --build "$build" "$@"
# Runs that change nothing and pigz for TGZ: appended to bench/results.md.
python3 "$source_dir/bench/unchanged.py" --build "$build"
# Whole runs beside the safe and the unsafe script, trees (a) and (c): appended too.
python3 "$source_dir/bench/scripts.py" --build "$build"
# quelm-su's own peak memory with 100,000 and 1,000,000 files: appended too.
exec python3 "$source_dir/bench/peak_memory.py" --build "$build"
