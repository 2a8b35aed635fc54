# Entry points; everything below calls CMake and CTest.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CONFIGURE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNETSESSION_WERROR=ON

.PHONY: deps build test demo test-clang asan tsan clean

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

test-clang: deps
	CC=clang CXX=clang++ $(CONFIGURE) -B build-clang $(CMAKE_FLAGS)
	cmake --build build-clang -j $(JOBS)
	ctest --test-dir build-clang --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	CC=clang CXX=clang++ $(CONFIGURE) -B build-asan -DNETSESSION_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The threaded tests under ThreadSanitizer.
tsan: deps
	CC=clang CXX=clang++ $(CONFIGURE) -B build-tsan -DNETSESSION_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L threads

clean:
	rm -rf build build-clang build-asan build-tsan
