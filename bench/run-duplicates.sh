#!/bin/sh
# Our duplicate search against jdupes and rmlint on a generated warm tree (see
# DuplicatesVersusJdupes.cpp). Installs the two tools when they are missing, builds the
# benchmark, and passes its arguments on: run-duplicates.sh [files] [runs].
# The build folder is $LMR_BENCH_BUILD_DIR, by default build-bench at the top of the tree.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${LMR_BENCH_BUILD_DIR:-$top/build-bench}

missing=""
for tool in jdupes rmlint; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  apt-get update
  # shellcheck disable=SC2086 # one word per package
  apt-get install -y --no-install-recommends $missing
fi

cmake -S "$top" -B "$build" -DLMR_BUILD_BENCH=ON
cmake --build "$build" -j3 --target bench_duplicates
exec "$build/bench/bench_duplicates" "$@"
