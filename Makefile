# Thin wrapper around the CMake build. Two set-up commands for a fresh machine:
#   make run    installs what is missing, builds what the recorder runs, starts it
#   make test   installs what is missing, builds the sanitizer tree, runs every test
# and for the device's ARMv7 hard-float target:
#   make test-armhf  installs the cross toolchain, builds build/armhf, runs every
#                    test under user-mode emulation (qemu-arm-static)
# and the pieces CI times one by one (.ci/run; make ci-times prints the last
# run's phases and slowest cases again):
#   make check / check-armhf   only the tests of a tree already built
#   make test-kernel           the kernel modules: kbuild, modinfo, one boot in qemu
#   make fuzz                  the long fuzz campaigns (FUZZ_TIME s per target), never in CI
#   make test-tsan             the threaded suites under ThreadSanitizer, never in CI
BUILD_TEST  ?= build/test
BUILD_RUN   ?= build/run
BUILD_ARMHF ?= build/armhf
BUILD_TSAN  ?= build/tsan
JOBS       ?= $(shell nproc)
export CCACHE_DIR ?= $(HOME)/.ccache
export CCACHE_BASEDIR := $(CURDIR)
# Debug builds would hash the working directory: a clone in another folder
# (as CI makes) then misses the cache that a developer build filled.
export CCACHE_NOHASHDIR := 1

.PHONY: all setup setup-armhf test test-armhf test-kernel test-tsan check check-armhf ci-times fuzz run build-test build-run \
        build-armhf bench clean

all: build-run

setup:
	@scripts/setup

setup-armhf: setup
	@scripts/setup-armhf

$(BUILD_TEST)/build.ninja:
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKZ_SANITIZE=ON

$(BUILD_RUN)/build.ninja:
	cmake -S . -B $(BUILD_RUN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZ_SANITIZE=OFF

$(BUILD_ARMHF)/build.ninja:
	cmake -S . -B $(BUILD_ARMHF) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZ_SANITIZE=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/armhf-toolchain.cmake

build-test: setup $(BUILD_TEST)/build.ninja
	cmake --build $(BUILD_TEST) -j $(JOBS)

build-run: setup $(BUILD_RUN)/build.ninja
	cmake --build $(BUILD_RUN) -j $(JOBS)

test: build-test
	@$(MAKE) --no-print-directory check

# The kernel modules of drivers/ and platform/kernel: built with kbuild
# against the installed Debian headers, checked with modinfo and tried in
# one boot of the Debian kernel in qemu (scripts/kernel-test).
test-kernel: setup
	@scripts/kernel-test

# ctest keeps its output in <tree>/ctest.log too, and each test program the
# times of its cases in <tree>/gtest-results (GoogleTest's XML report):
# scripts/ci-times reads the slowest programs and cases from there. Many host
# cases wait (on recorders, peers and the sped-up clock) more than they
# compute, so twice as many run as there are cores; what shares a port or
# the recording lock holds a resource lock.
CHECK_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
check:
	rm -rf $(BUILD_TEST)/gtest-results
	ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  GTEST_OUTPUT=xml:$(abspath $(BUILD_TEST))/gtest-results/ \
	  ctest --test-dir $(BUILD_TEST) --output-on-failure -j $(CHECK_JOBS) -O $(BUILD_TEST)/ctest.log

# The threaded components' suites (recorder core and media, the recording
# chain, files, tapes, rear camera, the end-to-end recording case) under
# ThreadSanitizer, in a tree of their own. Not part of .ci/run: it takes too
# long there. A report ends the program with the sanitizer's failure status
# and so fails its case; scripts/tsan.supp suppresses outside libraries only
# (GLib and GStreamer, whose own locks the sanitizer does not see).
TSAN_SUITES := media_tests md_media_tests file_tests chain_tests tape_tests rearcam_tests record_e2e_tests
$(BUILD_TSAN)/build.ninja:
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKZ_SANITIZE=thread

test-tsan: setup $(BUILD_TSAN)/build.ninja
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target $(TSAN_SUITES)
	TSAN_OPTIONS="exitcode=66 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp" \
	  ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS) -O $(BUILD_TSAN)/ctest.log \
	  -R '^($(shell echo $(TSAN_SUITES) | tr ' ' '|'))\.'

# Each fuzz target for FUZZ_TIME seconds from a new seed; crash inputs stay in
# its <name>_work folder of the build tree.
FUZZ_TIME ?= 600
fuzz: build-test
	KZ_FUZZ_TIME=$(FUZZ_TIME) cmake --build $(BUILD_TEST) --target fuzz

# The benchmarks too: every part of the tree builds for the 32-bit target.
build-armhf: setup-armhf $(BUILD_ARMHF)/build.ninja
	cmake --build $(BUILD_ARMHF) -j $(JOBS) --target all bench

# ctest starts every test program through the emulator the toolchain file names.
test-armhf: build-armhf
	@$(MAKE) --no-print-directory check-armhf

# Under the emulator most cases compute, but some wait (the interface's
# tours, peers on the sped-up clock): half as many again as there are cores.
ARMHF_JOBS ?= $(shell echo $$(( $(JOBS) * 3 / 2 )))
check-armhf:
	rm -rf $(BUILD_ARMHF)/gtest-results
	GTEST_OUTPUT=xml:$(abspath $(BUILD_ARMHF))/gtest-results/ \
	  ctest --test-dir $(BUILD_ARMHF) --output-on-failure -j $(ARMHF_JOBS) -O $(BUILD_ARMHF)/ctest.log

# The phase times of the last .ci/run and the ten slowest cases of each suite.
ci-times:
	@scripts/ci-times

# Only what a simulated board uses (the programs, libraries, plug-ins, tools
# and build-time data: kz_run_deps), not the tests.
run: setup $(BUILD_RUN)/build.ninja
	cmake --build $(BUILD_RUN) -j $(JOBS) --target kz_run_deps
	@scripts/run $(BUILD_RUN)

# Every benchmark program, then the HTTP server against nginx; the output of
# each is kept in $(BUILD_RUN)/bench/ and their rows (this beside its peer)
# end in one table (scripts/bench-table).
# Each program has BENCH_LIMIT seconds: one that is still running then is
# stopped, says so in its log and the others run on.
BENCH_LIMIT ?= 900
bench: build-run
	cmake --build $(BUILD_RUN) -j $(JOBS) --target bench
	@mkdir -p $(BUILD_RUN)/bench && rm -f $(BUILD_RUN)/bench/*.log
	@start=$$(date +%s); \
	for b in $(BUILD_RUN)/bin/*_bench "recorder/core/httpd/bench/run_bench.sh $(BUILD_RUN)"; do \
	  name=$$(basename $${b%% *}); name=$${name%.sh}; [ "$$name" = run_bench ] && name=httpd; \
	  echo "== $$b"; t0=$$(date +%s); \
	  { timeout -k 10 $(BENCH_LIMIT) $$b 2>&1; rc=$$?; \
	    if [ $$rc = 124 ] || [ $$rc = 137 ]; then \
	      echo "== $$name stopped at its time limit ($(BENCH_LIMIT) s): its missing rows did not run"; fi; } \
	    | tee $(BUILD_RUN)/bench/$$name.log; \
	  echo "== $$name: $$(( $$(date +%s) - t0 )) s"; done; \
	echo; echo "== every benchmark beside its peer"; scripts/bench-table $(BUILD_RUN)/bench/*.log; \
	echo "== make bench ran $$(( $$(date +%s) - start )) s (each program at most $(BENCH_LIMIT) s)"

clean:
	rm -rf build
