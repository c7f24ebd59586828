#!/usr/bin/env bash
# Builds the libFuzzer targets with clang: a CMake build of the fuzz/ folder
# whose every object, the solvers' and the models layer's included, carries
# the instrumentation, so the fuzzer sees coverage inside the libraries. The
# host kit and the models layer are built for the model-file target; the
# command and the examples are not.
# Usage: fuzz/build.sh OUTDIR [sanitize|coverage]
#   sanitize (default): AddressSanitizer and UndefinedBehaviorSanitizer
#   coverage: clang's source-based coverage, no sanitizers (fuzz/coverage.sh)
# The targets land in OUTDIR/bin. JOBS sets the build's parallel jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build-fuzz}"
flavour="${2:-sanitize}"
case "$flavour" in
  sanitize)
    cflags="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
    ldflags="-fsanitize=address,undefined" ;;
  coverage)
    cflags="-O1 -g -fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping"
    ldflags="-fprofile-instr-generate" ;;
  *) echo "fuzz/build.sh: unknown flavour '$flavour' (sanitize or coverage)" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE= \
  -DCMAKE_C_COMPILER="${FUZZ_CC:-clang}" -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DKESTREL_WERROR=ON -DKESTREL_BUILD_FUZZ=ON -DBUILD_TESTING=OFF \
  -DKESTREL_BUILD_HOST=ON -DKESTREL_BUILD_MODELS=ON -DKESTREL_BUILD_CLI=OFF \
  -DKESTREL_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$out" -j "${JOBS:-$(nproc)}" --target fuzz_srosn fuzz_srosa fuzz_sengl fuzz_model_file
