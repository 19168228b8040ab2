#!/usr/bin/env bash
# Builds the libFuzzer targets (MARVANE_FUZZ=ON, clang, in a build folder of their own) and runs each
# for a share of the given time, starting from its seeds in tests/fuzz/corpus/<target>/.
# Usage: scripts/fuzz.sh [seconds]   (default 60: the total for all targets, at least 5 s each)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=${MARVANE_FUZZ_DIR:-build-fuzz}
targets=(frame_fuzz profile_save_fuzz settings_fuzz)
CC=clang-16 CXX=clang++-16 cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARVANE_FUZZ=ON \
  -DMARVANE_TESTS=OFF -DMARVANE_BENCH=OFF >/dev/null
cmake --build "$out" --target "${targets[@]}"
each=$((seconds / ${#targets[@]}))
((each >= 5)) || each=5
# Longest inputs: a frame with a large payload; request bodies well past a binding key's usual size.
declare -A max_len=([frame_fuzz]=70000 [profile_save_fuzz]=16384 [settings_fuzz]=4096)
for t in "${targets[@]}"; do
  corpus="$out/corpus/$t"
  mkdir -p "$corpus"
  cp -n tests/fuzz/corpus/"$t"/* "$corpus/" 2>/dev/null || true
  echo "== $t (${each}s)"
  "$out/bin/$t" -max_total_time="$each" -max_len="${max_len[$t]}" -print_final_stats=1 "$corpus" 2>&1 | tail -n 15
done
