BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: run test test-sanitize fuzz bench build setup configure clean

setup:
	@scripts/setup

configure:
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); fi

build: setup configure
	@cmake --build $(BUILD)

run: build
	@$(BUILD)/quorvex

test: build
	@BUILD_DIR=$(abspath $(BUILD)) scripts/run-tests

# The clang tree with AddressSanitizer and UBSan (also part of `make test`).
test-sanitize: setup
	@scripts/test-sanitize

# Every libFuzzer target for FUZZ_SECONDS (default 60) each; corpora outside the repository.
fuzz: setup
	@scripts/fuzz

bench:
	@scripts/setup --with bench
	@$(MAKE) --no-print-directory configure
	@cmake --build $(BUILD)
	@$(BUILD)/quorvex-bench
	@for s in bench/*.sh; do [ -x "$$s" ] || continue; t=$$(date +%s); echo "== $$s"; \
	  BUILD_DIR=$(abspath $(BUILD)) "$$s"; echo "== $$s: $$(( $$(date +%s) - t )) s"; done; true

clean:
	rm -rf $(BUILD) build-sanitize
