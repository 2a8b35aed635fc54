# Entry points; everything below calls CMake and CTest.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CONFIGURE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNETSESSION_WERROR=ON

.PHONY: deps build test demo test-clang asan tsan fuzz windows clean

deps:
	@./scripts/install-deps.sh

build: deps
	$(CONFIGURE) -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Every test, with the compiler the system defaults to.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The command-line host against the embedded device simulator, for a few seconds.
demo: build
	$(BUILD)/tools/cli/netsession-cli --demo --duration 5

# The recorder on 20 simulated devices for 10 seconds; prints the status page's address.
.PHONY: demo-recorder
demo-recorder: build
	./tools/recorder/demo.sh $(BUILD)

# Three recorders sharing 30 simulated devices through a three-member etcd, through a kill -9
# of a recorder, its restart, and the loss of etcd; prints the status pages' addresses.
.PHONY: demo-fleet
demo-fleet: build
	./tools/recorder/demo-fleet.sh $(BUILD)

# The recorder's soak: 200 simulated devices at the default stream for 60 seconds, every
# frame accounted for.
.PHONY: soak
soak: build
	$(BUILD)/tests/recorder/recorder_soak

test-clang: deps
	CC=clang CXX=clang++ $(CONFIGURE) -B build-clang $(CMAKE_FLAGS)
	cmake --build build-clang -j $(JOBS)
	ctest --test-dir build-clang --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer; any report fails.
asan: deps
	CC=clang CXX=clang++ $(CONFIGURE) -B build-asan -DNETSESSION_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The threaded tests (ctest labels "threads", and the simulator's, which runs a server thread)
# under ThreadSanitizer; any report fails.
tsan: deps
	CC=clang CXX=clang++ $(CONFIGURE) -B build-tsan -DNETSESSION_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L 'threads|devsim'

# libFuzzer over the receive path, the simulator's host parser, the recording reader, the
# recorder's index line and configuration loader, and the recording tool's time texts: replays
# the seed corpus in fuzz/corpus/, then fuzzes each target for FUZZ_SECONDS. New inputs go to
# build-fuzz/corpus/, crashes to build-fuzz/artifacts/. FUZZ_SANITIZE=undefined runs the
# receive fuzzer about five times faster, since AddressSanitizer maps every session record
# afresh.
FUZZ_SECONDS ?= 60
FUZZ_SANITIZE ?= address,undefined
FUZZERS = receive host_parser recording_reader index_line config time_text
fuzz: deps
	CC=clang CXX=clang++ $(CONFIGURE) -B build-fuzz -DNETSESSION_FUZZ=ON -DNETSESSION_TESTS=OFF \
	  -DNETSESSION_SANITIZE=$(FUZZ_SANITIZE)
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZERS:%=fuzz_%)
	@set -e; for target in $(FUZZERS); do \
	  mkdir -p build-fuzz/corpus/$$target build-fuzz/artifacts; \
	  build-fuzz/fuzz/fuzz_$$target -runs=0 fuzz/corpus/$$target; \
	  build-fuzz/fuzz/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/artifacts/$$target- build-fuzz/corpus/$$target fuzz/corpus/$$target; \
	done

# The DLL cross-built with mingw-w64, its tests under Wine, and the Windows example host
# under Wine against the Linux simulator for 3 s. Installs the cross compiler and Wine when
# they are missing.
windows: deps
	@./scripts/install-deps.sh windows
	$(CONFIGURE) -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target netsession-devsim
	$(CONFIGURE) -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
	cmake --build build-windows -j $(JOBS)
	./scripts/test-windows.sh build-windows $(BUILD)/tools/devsim/netsession-devsim $(JOBS)

clean:
	rm -rf build build-clang build-asan build-tsan build-fuzz build-windows

# The interpreter the Python module was built for, as CMake found it.
BENCH_PYTHON = $$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' build-bench/CMakeCache.txt)

# The benchmarks behind docs/performance.md, built in their own tree: per-message costs over a
# stub platform, memory per session, the host loop shapes, the throughput table, many
# sessions on one thread, the recorder beside a minimal recorder, and the C++ and Python
# interfaces beside C hosts. About twenty minutes; every table goes to standard output.
.PHONY: bench
bench: deps
	$(CONFIGURE) -B build-bench -DNETSESSION_BENCH=ON -DNETSESSION_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS) --target microbench session_memory loop_shapes throughput \
	  many_sessions recorder_floor retention_cost
	build-bench/bench/microbench --benchmark_repetitions=5 --benchmark_display_aggregates_only=true
	build-bench/bench/session_memory
	build-bench/bench/loop_shapes
	build-bench/bench/throughput
	build-bench/bench/many_sessions
	build-bench/bench/recorder_floor
	build-bench/bench/retention_cost
	cmake --build build-bench -j $(JOBS)
	build-bench/bench/cpp_interface
	PYTHONPATH=build-bench/bindings/python $(BENCH_PYTHON) bench/python_costs.py --build build-bench
