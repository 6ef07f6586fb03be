# The two commands of the quick start:
#   make run    installs what is missing, builds, and starts Ombrelle
#   make test   installs, builds and runs every test, then again under ASan+UBSan,
#               the tests labelled "threads" under ThreadSanitizer, and each
#               libFuzzer target for FUZZ_SECONDS from its corpus (clang)
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 20
CMAKE_FLAGS ?=

.PHONY: run test build deps test-plain test-asan test-tsan test-fuzz format-check clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "There is no display to show the window on; start it in a virtual one with: xvfb-run -a $(BUILD_DIR)/ombrelle"; \
	  exit 1; \
	fi
	$(BUILD_DIR)/ombrelle

test-plain: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure

test-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMBRELLE_SANITIZE=ON -DOMBRELLE_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR)
	ctest --test-dir $(ASAN_DIR) --output-on-failure

# Only what the tests labelled "threads" need is built (tests/CMakeLists.txt).
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRELLE_TSAN=ON -DOMBRELLE_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) --target tests_picture tests_conversion ombrelle-convert
	ctest --test-dir $(TSAN_DIR) -L threads --output-on-failure

test-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRELLE_FUZZ=ON \
	    -DOMBRELLE_TESTS=OFF -DOMBRELLE_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) --target picture_fuzzer gif_differential_fuzzer
	scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

test: format-check test-plain test-asan test-tsan test-fuzz

format-check: deps
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
