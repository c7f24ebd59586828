# Kestrel: the two everyday commands are `make run` and `make test`.

# Build folders, one per configuration.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz

JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
LIBDIR := /usr/lib/x86_64-linux-gnu
REFERENCE_BLAS := $(LIBDIR)/blas:$(LIBDIR)/lapack

BENCH_PROGRAMS := bench_call_cost bench_inverse bench_explicit_peers bench_explicit_limit bench_stiff_peers bench_threads \
  bench_models bench_blas_threads
BENCH_PROGRAMS += bench_ensemble
FUZZ_SECONDS ?= 60
FUZZ_MODEL_SECONDS ?= 30
FUZZ_TARGETS := srosn srosa sengl model_file
VALGRIND_TESTS := kestrel_stiff_internal_tests kestrel_stiff_tests kestrel_abi_tests kestrel_rk_tests \
  kestrel_host_tests kestrel_host_c_tests kestrel_problem_tests kestrel_reliability_tests \
  kestrel_concurrency_tests

.PHONY: setup configure build run test test-reference-blas test-sanitize \
  bench-build bench bench-smoke fuzz-build fuzz test-tsan test-valgrind clean

setup:
	@bash tools/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKESTREL_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The main job: Robertson's stiff kinetics to t = 1e11 through the kestrel
# command, with its summary and a plot. It builds only the command and the
# two libraries, which the command loads at run time.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target kestrel kestrel_stiff kestrel_rk
	@mkdir -p results
	$(BUILD)/bin/kestrel solve rober --plot results/rober.png --csv results/rober.csv

# The whole test suite on the default BLAS (OpenBLAS when installed).
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same tests with the reference BLAS and LAPACK picked for this process.
test-reference-blas: build
	cd $(BUILD) && LD_LIBRARY_PATH=$(REFERENCE_BLAS) ctest --output-on-failure -j $(JOBS)

# Everything built and tested with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON -DKESTREL_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --output-on-failure -j $(JOBS)

bench-build: setup
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKESTREL_WERROR=ON -DKESTREL_BUILD_BENCHMARKS=ON -DBUILD_TESTING=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)

# All benchmark figures: raw CSV and plots under bench/results, and BENCHMARKS.md.
bench: bench-build
	/usr/bin/python3 tools/bench_report.py $(BENCH_BUILD) bench/results .
	/usr/bin/python3 bench/python_vs_scipy.py $(BENCH_BUILD)

# Every benchmark program for a moment, so they keep building and running.
bench-smoke: bench-build
	for p in $(BENCH_PROGRAMS); do \
	  OPENBLAS_NUM_THREADS=1 $(BENCH_BUILD)/bin/$$p --benchmark_min_time=0.0001 \
	    --benchmark_filter='/(1|2|4|8)(/|$$)' > /dev/null || exit 1; done
	OPENBLAS_NUM_THREADS=1 $(BENCH_BUILD)/bin/bench_work_precision --smoke > /dev/null 2>&1
	OPENBLAS_NUM_THREADS=1 $(BENCH_BUILD)/bin/bench_explicit_limit --benchmark_min_time=0.0001 \
	  --benchmark_filter='/100000/' > /dev/null
	/usr/bin/python3 bench/python_vs_scipy.py $(BENCH_BUILD) --smoke > /dev/null 2>&1
	@echo "benchmark smoke run passed"

# --- Reliability -----------------------------------------------------------

# The libFuzzer targets (clang, ASan + UBSan, library objects instrumented too).
fuzz-build:
	JOBS=$(JOBS) bash fuzz/build.sh $(CURDIR)/$(FUZZ_BUILD)

# Each export's target for FUZZ_SECONDS from the committed seed corpus, the
# model-file reader's for FUZZ_MODEL_SECONDS from the example models with its
# dictionary; new inputs go to $(FUZZ_BUILD)/corpus-*, the seeds stay as
# they are.
fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus-$$t; \
	  seconds=$(FUZZ_SECONDS); seeds=$(CURDIR)/fuzz/corpus/$$t; extra=; \
	  if [ $$t = model_file ]; then \
	    seconds=$(FUZZ_MODEL_SECONDS); seeds=$(CURDIR)/examples/models; extra=-dict=$(CURDIR)/fuzz/model_file.dict; \
	  fi; \
	  echo "== fuzz_$$t for $$seconds s"; \
	  ( cd $(FUZZ_BUILD) && OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 bin/fuzz_$$t -max_total_time=$$seconds \
	      -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 $$extra corpus-$$t $$seeds \
	      > fuzz_$$t.log 2>&1 ); rc=$$?; \
	  grep -E 'INITED|DONE|stat::number_of_executed_units|stat::peak_rss_mb' $(FUZZ_BUILD)/fuzz_$$t.log; \
	  if [ $$rc != 0 ]; then tail -40 $(FUZZ_BUILD)/fuzz_$$t.log; exit 1; fi; \
	done

# The concurrency tests (the libraries' exports, integrators of the C
# interface on separate threads, and the ensemble runner) under
# ThreadSanitizer, on the reference BLAS and LAPACK (whose code the sanitizer
# can follow without false reports).
TSAN_TESTS := kestrel_concurrency_tests kestrel_host_c_thread_tests kestrel_ensemble_tests
test-tsan: setup
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON \
	  -DKESTREL_BUILD_CLI=OFF -DKESTREL_BUILD_EXAMPLES=OFF \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	@set -e; for t in $(TSAN_TESTS); do \
	  LD_LIBRARY_PATH=$(REFERENCE_BLAS) TSAN_OPTIONS=halt_on_error=1:abort_on_error=1 \
	    $(TSAN_BUILD)/bin/$$t; \
	done

# The unit tests under valgrind memcheck on the reference BLAS/LAPACK; any
# error fails. The million-step run is left to the other builds.
test-valgrind: build
	@set -e; for t in $(VALGRIND_TESTS); do \
	  echo "== valgrind $$t"; \
	  LD_LIBRARY_PATH=$(REFERENCE_BLAS) OPENBLAS_NUM_THREADS=1 valgrind -q --error-exitcode=99 \
	    --leak-check=full --errors-for-leak-kinds=definite --suppressions=$(CURDIR)/tests/valgrind.supp \
	    $(BUILD)/bin/$$t --gtest_brief=1 --gtest_filter=-LongRun.Million*; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
