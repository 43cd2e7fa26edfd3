# Top-level entry points. `make demo` and `make test` each install what is
# missing, configure, build and run; the build folder is build/.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build demo test test-long test-tsan test-asan bench fuzz format clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD_DIR)

# GL tests need a display: ctest runs with a pool of virtual X servers, one
# per job, and each test that needs one gets a display of the pool no other
# test uses at the same time. Tests labelled "long" (heavy work, e.g. hashing
# more than 512 MiB) are left out here and run by test-long.
CTEST = $(CURDIR)/scripts/ctest-with-displays.sh $(JOBS)

test: build
	@cd $(BUILD_DIR) && $(CTEST) --output-on-failure -j $(JOBS) --timeout 600 -LE long

test-long: build
	@cd $(BUILD_DIR) && $(CTEST) --output-on-failure --timeout 1800 -L long

# The same tests built and run under ThreadSanitizer, in a build folder of their own.
# scripts/tsan-suppressions.txt names the races it must not report: only ones
# wholly inside system libraries built without it.
test-tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/scripts/tsan-suppressions.txt" $(CTEST) --output-on-failure -j $(JOBS) --timeout 900 -LE long

# The same tests built and run under AddressSanitizer and
# UndefinedBehaviorSanitizer (any report fails its test), with the leak
# checker, in a build folder of their own. scripts/asan-suppressions.txt and
# scripts/lsan-suppressions.txt name what must not be reported: only faults
# wholly inside third-party libraries, each with its reason.
ASAN_ENV = ASAN_OPTIONS="detect_leaks=1 detect_stack_use_after_return=0 check_initialization_order=1 strict_init_order=1 suppressions=$(CURDIR)/scripts/asan-suppressions.txt" \
	LSAN_OPTIONS="suppressions=$(CURDIR)/scripts/lsan-suppressions.txt print_suppressions=0" \
	UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 suppressions=$(CURDIR)/scripts/ubsan-suppressions.txt"
test-asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=address,undefined >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && $(ASAN_ENV) $(CTEST) --output-on-failure -j $(JOBS) --timeout 900 -LE long

bench:
	@bash scripts/install-deps.sh --bench
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCHMARKS=ON -DVELMORA_BUILD_TESTS=OFF >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@bash scripts/run-benchmarks.sh build-bench

# libFuzzer targets (clang, AddressSanitizer) in a build folder of their own;
# each runs FUZZ_SECONDS from the seeds and the kept regressions. Inputs that
# crash land in build-fuzz/ and belong in fuzz/regressions/.
FUZZ_SECONDS ?= 120
fuzz:
	@bash scripts/install-deps.sh --fuzz
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON -DVELMORA_BUILD_TESTS=OFF >/dev/null
	@bash scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS) $(JOBS)

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	@rm -rf $(BUILD_DIR) build-tsan build-asan build-bench build-fuzz
