BUILD ?= build
CMAKE_FLAGS ?=
# `make install` and `make uninstall`: PREFIX, and DESTDIR for a staging folder.
PREFIX ?= $(HOME)/.local
# The package groups of scripts/debian-packages the set-up installs: building and running
# the application; `make test` and `make bench` add their own.
SETUP_GROUPS = build run
TEST_GROUPS = build run test

.PHONY: run app install uninstall test test-sanitize fuzz bench build setup configure clean
# The set-up comes before anything it installs is used.
.NOTPARALLEL:

setup:
	@scripts/phase --new set-up scripts/setup $(SETUP_GROUPS)

configure:
	@if [ ! -f $(BUILD)/build.ninja ]; then scripts/phase "product build" cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); fi

# The application and what it needs at run time, nothing of the tests or benchmarks.
app: setup configure
	@scripts/phase "product build" cmake --build $(BUILD) --target quorvex

# Every target: the application, the test executables and the benchmarks.
build: setup configure
	@scripts/phase "product build" cmake --build $(BUILD)

run: app
	@$(BUILD)/quorvex

# The executable, its desktop entry, icons and AppStream metadata. CMake's list of the files
# it installed is kept beside them, in share/quorvex/, for `make uninstall`.
RECORD_DIR = $(DESTDIR)$(PREFIX)/share/quorvex
RECORD = $(RECORD_DIR)/installed-files
install: app
	@cmake --build $(BUILD) --target quorvex-desktop-files
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@cmake -E make_directory "$(RECORD_DIR)"
	@cmake -E copy $(BUILD)/install_manifest.txt "$(RECORD)"

uninstall:
	@DESTDIR="$(DESTDIR)" cmake -DRECORD="$(RECORD)" -P cmake/uninstall.cmake

# Each phase's time goes to $(BUILD)/phase-times; run-tests shows them above its closing line.
test: SETUP_GROUPS = $(TEST_GROUPS)
test: export QUORVEX_PHASES = $(abspath $(BUILD))/phase-times
test: build
	@BUILD_DIR=$(abspath $(BUILD)) scripts/run-tests

# The clang tree with AddressSanitizer and UBSan (also part of `make test`).
test-sanitize: SETUP_GROUPS = $(TEST_GROUPS)
test-sanitize: setup
	@scripts/test-sanitize

# Every libFuzzer target for FUZZ_SECONDS (default 60) each; corpora outside the repository.
fuzz: SETUP_GROUPS = $(TEST_GROUPS)
fuzz: setup
	@scripts/fuzz

# The benchmarks compare against the test tools and use the test peers too.
bench: SETUP_GROUPS = $(TEST_GROUPS) bench
bench: build
	@$(BUILD)/quorvex-bench
	@for s in bench/*.sh; do [ -x "$$s" ] || continue; t=$$(date +%s); echo "== $$s"; \
	  BUILD_DIR=$(abspath $(BUILD)) "$$s"; echo "== $$s: $$(( $$(date +%s) - t )) s"; done; true

clean:
	rm -rf $(BUILD) build-sanitize
