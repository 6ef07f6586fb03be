# The two commands of the quick start:
#   make run    installs what is missing, builds, and starts Ombrelle
#   make test   installs, builds and runs every test, then again under ASan+UBSan
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
CMAKE_FLAGS ?=

.PHONY: run test build deps test-plain test-asan format-check clean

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

test: format-check test-plain test-asan

format-check: deps
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
