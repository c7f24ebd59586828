#!/usr/bin/env bash
# Line and branch coverage of the library sources reached by a corpus:
# builds each target with clang's source-based coverage (no sanitizers), runs
# it once over the corpus and reports the library files only.
# Usage: fuzz/coverage.sh OUTDIR CORPUS_ROOT   (CORPUS_ROOT/srosn, /srosa, /sengl)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build-fuzz-coverage}"
corpus="${2:-$root/fuzz/corpus}"
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer -fprofile-instr-generate -fcoverage-mapping -I"$root/include")
stiff=("$root/stiff/exports.cpp" "$root/stiff/invert_matrix.cpp"
       "$root/stiff/invert_blocked.cpp" "$root/stiff/invert_lu.cpp" "$root/stiff/invert_small.cpp")
clang++ "${flags[@]}" -I"$root/stiff" "$root/fuzz/fuzz_srosn.cpp" "${stiff[@]}" -llapack -lblas -o "$out/cov_srosn"
clang++ "${flags[@]}" -I"$root/stiff" "$root/fuzz/fuzz_srosa.cpp" "${stiff[@]}" -llapack -lblas -o "$out/cov_srosa"
clang++ "${flags[@]}" -I"$root/explicit" "$root/fuzz/fuzz_sengl.cpp" "$root/explicit/england.cpp" -lblas -o "$out/cov_sengl"
for t in srosn srosa sengl; do
  LLVM_PROFILE_FILE="$out/$t.profraw" OPENBLAS_NUM_THREADS=1 "$out/cov_$t" -runs=0 "$corpus/$t" >/dev/null 2>&1
  llvm-profdata merge -sparse "$out/$t.profraw" -o "$out/$t.profdata"
  echo "== $t"
  llvm-cov report "$out/cov_$t" -instr-profile="$out/$t.profdata" \
    "$root/stiff" "$root/explicit" | sed "s|$root/||"
done
