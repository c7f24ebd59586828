#!/usr/bin/env bash
# Builds the three libFuzzer targets with clang, ASan and UBSan. The library
# sources are compiled into each target, so the fuzzer sees coverage inside
# them. Usage: fuzz/build.sh OUTDIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build-fuzz}"
mkdir -p "$out"
CXX="${FUZZ_CXX:-clang++}"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -Wall -Wextra -Wpedantic -Werror -I"$root/include")
stiff=("$root/stiff/exports.cpp" "$root/stiff/invert_matrix.cpp"
       "$root/stiff/invert_blocked.cpp" "$root/stiff/invert_lu.cpp" "$root/stiff/invert_small.cpp")
"$CXX" "${flags[@]}" -I"$root/stiff" "$root/fuzz/fuzz_srosn.cpp" "${stiff[@]}" -llapack -lblas -o "$out/fuzz_srosn" &
"$CXX" "${flags[@]}" -I"$root/stiff" "$root/fuzz/fuzz_srosa.cpp" "${stiff[@]}" -llapack -lblas -o "$out/fuzz_srosa" &
"$CXX" "${flags[@]}" -I"$root/explicit" "$root/fuzz/fuzz_sengl.cpp" "$root/explicit/england.cpp" -lblas -o "$out/fuzz_sengl" &
wait %1 && wait %2 && wait %3
