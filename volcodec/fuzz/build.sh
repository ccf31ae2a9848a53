#!/usr/bin/env bash
# Builds the libFuzzer target of the legacy volume-buffer readers (clang, AddressSanitizer and
# UBSan) in its own folder, build-volcodec-fuzz/, and runs it when given a number of seconds:
#   volcodec/fuzz/build.sh          build only
#   volcodec/fuzz/build.sh 300      build, then fuzz for 300 s from the seed corpus
# The library's sources are compiled into the target; the project's logging and tools libraries
# come from the main build folder (ZV_MAIN_BUILD, default build/), built here when missing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out="$root/build-volcodec-fuzz"
main="${ZV_MAIN_BUILD:-$root/build}"

[ -f "$main/build.ninja" ] || cmake -S "$root" -B "$main" -G Ninja >/dev/null
cmake --build "$main" -j "${ZV_FUZZ_JOBS:-8}" --target logging zvtools
mkdir -p "$out/corpus" "$out/findings"

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fopenmp \
  -Wall -Wextra -Wno-unused-parameter -Wno-pass-failed \
  $(pkg-config --cflags spdlog fmt Qt6Core libavcodec libavutil) \
  -I"$root/volcodec/include" -I"$root/volcodec/src" -I"$root/volcodec/fuzz" \
  -I"$root/libs/logging/include" -I"$root/zvtools/include" \
  "$root"/volcodec/src/*.cpp "$root/volcodec/fuzz/FuzzOne.cpp" "$root/volcodec/fuzz/VolCodecFuzzer.cpp" \
  -L"$main/bin" -Wl,-rpath,"$main/bin" -llogging -lzvtools \
  $(pkg-config --libs spdlog fmt Qt6Core libavcodec libavutil zlib) \
  -o "$out/volcodec_fuzzer"
echo "built $out/volcodec_fuzzer"

if [ $# -gt 0 ]; then
  cd "$out"
  # Findings land in findings/; copy each into volcodec/tests/data/corpus/ once fixed.
  ./volcodec_fuzzer -max_total_time="$1" -rss_limit_mb=4096 -max_len=16384 -timeout=30 \
    -artifact_prefix=findings/ -print_final_stats=1 corpus "$root/volcodec/tests/data/corpus"
fi
