#!/usr/bin/env bash
# Line and branch coverage of the library sources reached by a corpus:
# builds each target with clang's source-based coverage (no sanitizers), runs
# it once over the corpus and reports the library files only.
# Usage: fuzz/coverage.sh OUTDIR CORPUS_ROOT   (CORPUS_ROOT/srosn, /srosa, /sengl)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$root/build-fuzz-coverage}" && cd "${1:-$root/build-fuzz-coverage}" && pwd)"
corpus="$(cd "${2:-$root/fuzz/corpus}" && pwd)"
bash "$root/fuzz/build.sh" "$out" coverage >/dev/null
for t in srosn srosa sengl; do
  LLVM_PROFILE_FILE="$out/$t.profraw" OPENBLAS_NUM_THREADS=1 "$out/bin/fuzz_$t" -runs=0 "$corpus/$t" >/dev/null 2>&1
  llvm-profdata merge -sparse "$out/$t.profraw" -o "$out/$t.profdata"
  echo "== $t"
  llvm-cov report "$out/bin/fuzz_$t" -instr-profile="$out/$t.profdata" \
    "$root/stiff" "$root/explicit" | sed "s|$root/||"
done
