# Single entry point: `make run` builds and runs the main program, `make test` runs every test.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps configure build run test sanitize tsan release-check fuzz fuzz-ci bench install-check docs clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The main job: navindex's guided tour of every command on the embedded reference service.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target navindex
	$(BUILD)/tools/navindex/navindex demo

# The library reads the first two once per process (suites that need them set get their own
# entries); the loopback servers of the tests must never be reached through a proxy.
CLEAN_ENV := env -u QB_ONLINE_INSTANCE -u WBXNav_CloudOnPremise no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

test: build
	$(CLEAN_ENV) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DNAVINDEX_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		$(CLEAN_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# The tests once more under ThreadSanitizer, in a build of their own. tests/tsan.supp holds the
# suppressions, each for third-party code only.
TSAN_BUILD ?= build-tsan
tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNAVINDEX_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
		$(CLEAN_ENV) ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

# Everything but the tests once more in Release, with warnings as errors, in a build of its own:
# at -O3 the compiler warns of things the other builds never see. The tests are built and run in
# the other builds.
RELEASE_BUILD ?= build-release
release-check: deps
	cmake -S . -B $(RELEASE_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DNAVINDEX_WARNINGS_AS_ERRORS=ON -DNAVINDEX_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS, FUZZ_JOBS at a time,
# each on its own corpus in $(FUZZ_BUILD)/corpus/<target> (fuzz/run-fuzzers). Fails on a finding.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNAVINDEX_FUZZ=ON -DNAVINDEX_SANITIZE=ON -DNAVINDEX_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target navindex_fuzzers
	$(CLEAN_ENV) bash fuzz/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The fuzz step of CI: every target for 15 s, two at a time.
fuzz-ci:
	$(MAKE) fuzz FUZZ_SECONDS=15 FUZZ_JOBS=2

# Benchmarks in Release, in their own build: figures to read, nothing asserted. Every figure also
# goes to $(BENCH_BUILD)/bench.json (scripts/bench-json), so that a script can compare runs, and
# peak_memory's table goes into docs/PERFORMANCE.md between its markers (scripts/bench-doc-table),
# so that the docs show this run's figures.
BENCH_BUILD ?= build-bench
bench: deps
	cmake -S . -B $(BENCH_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DNAVINDEX_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target parse_benchmark peak_memory loopback_benchmark refindex_benchmark \
	  refindex_server_benchmark stream_benchmark navindex
	rm -f $(BENCH_BUILD)/bench-figures.jsonl $(BENCH_BUILD)/memory-table.md
	NAVINDEX_BENCH_FIGURES=$(CURDIR)/$(BENCH_BUILD)/bench-figures.jsonl $(BENCH_BUILD)/bench/parse_benchmark
	NAVINDEX_BENCH_FIGURES=$(CURDIR)/$(BENCH_BUILD)/bench-figures.jsonl $(CLEAN_ENV) $(BENCH_BUILD)/bench/peak_memory \
	  --table $(BENCH_BUILD)/memory-table.md
	NAVINDEX_BENCH_FIGURES=$(CURDIR)/$(BENCH_BUILD)/bench-figures.jsonl $(CLEAN_ENV) $(BENCH_BUILD)/bench/loopback_benchmark
	NAVINDEX_BENCH_FIGURES=$(CURDIR)/$(BENCH_BUILD)/bench-figures.jsonl $(CLEAN_ENV) $(BENCH_BUILD)/bench/stream_benchmark
	$(BENCH_BUILD)/bench/refindex_benchmark
	NAVINDEX_BENCH_FIGURES=$(CURDIR)/$(BENCH_BUILD)/bench-figures.jsonl $(CLEAN_ENV) bash bench/compare-servers \
	  $(BENCH_BUILD)/tools/navindex/navindex 1000000 --rounds 3 --seconds 3
	python3 scripts/bench-json $(BENCH_BUILD)/bench-figures.jsonl $(BENCH_BUILD)/bench.json
	python3 scripts/bench-doc-table docs/PERFORMANCE.md memory-table $(BENCH_BUILD)/memory-table.md

# Installs into a staging folder, builds the host example against it with CMake and with
# pkg-config, and runs both against the reference service (scripts/consumer-check).
install-check: build
	bash scripts/consumer-check $(BUILD)

# The API reference from the public headers' comments (Doxygen, docs/Doxyfile), in $(BUILD)/docs.
NAVINDEX_VERSION := $(shell sed -n 's/^project.navindex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
docs:
	@bash scripts/install-deps docs
	mkdir -p $(BUILD)/docs
	NAVINDEX_VERSION=$(NAVINDEX_VERSION) NAVINDEX_DOCS_DIR=$(CURDIR)/$(BUILD)/docs doxygen docs/Doxyfile
	@echo "API reference: $(BUILD)/docs/html/index.html"

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
