# Thin conveniences around CMake: `make run` and `make test` do everything on a fresh Debian machine,
# each installing and building only what it needs.
#
#   make run              the program alone: its packages, its build in build/, then the program
#   make                  the same without starting it
#   make test             the suite in build/, then again under the sanitizers (test-asan, test-tsan)
#   make test SANITIZE=0  the suite in build/ only, for a quick run
#   make test-plain       the same
#   make test-asan        the whole suite under AddressSanitizer and UBSan, with a short run of
#                         each fuzz target, in build-asan/
#   make test-tsan        the tests with threads of their own (ctest label "threads") under
#                         ThreadSanitizer, in build-tsan/
#   make fuzz FUZZ=name   one fuzz target, built with libFuzzer in build-asan/, until stopped
#   make soak             ten minutes of a bank run in real time, timed from a terminal
#   make stress           the attacks that once broke the program, a thousand tries, and their table
#   make deb              the Debian package, checked by lintian, in build-deb/ (tessavox_<version>_<arch>.deb)
#   make screenshots      the pictures in data/screenshots/, taken of the program in xterm under Xvfb
#
# make -jN runs N jobs at once; without -j, JOBS (every core unless given).
BUILD ?= build
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DTESSAVOX_WERROR=ON
endif
JOBS ?= $(shell nproc)
SANITIZE ?= 1

# A quiet build: one line per step, and last where the program is. Neither this make nor the build's
# own makes say which directory they enter (MAKEFLAGS reaches them through the environment), and
# CMake's "Built target" lines are switched off where the build is configured.
MAKEFLAGS += --no-print-directory
QUIET_CMAKE := -DCMAKE_TARGET_MESSAGES=OFF
# How many jobs at once. `make -jN` lends its jobserver to the build's own makes (the recipes that
# build start with +), so they share its N; without -j a build takes JOBS. What speaks no jobserver
# (ctest, bench/run, the package's build) is given the N of -jN, or JOBS.
parallel = $$(case " $$MAKEFLAGS " in *" -j"*) ;; *) echo "-j $(JOBS)" ;; esac)
jobs = $$(n=$$(printf '%s\n' $$MAKEFLAGS | sed -n 's/^-j\([0-9][0-9]*\)$$/\1/p'); echo "$${n:-$(JOBS)}")

# clang builds the AddressSanitizer build: a second compiler's warnings, and the quicker build of the
# two. g++, the compiler of the program itself, builds the ThreadSanitizer one.
ASAN_CXX ?= clang++
TSAN_CXX ?= g++
ASAN_ENV := ASAN_OPTIONS=detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
            LSAN_OPTIONS=suppressions=$(CURDIR)/testing/lsan.supp \
            UBSAN_OPTIONS=print_stacktrace=1
TSAN_ENV := TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/testing/tsan.supp

.PHONY: all deps deps-run deps-test deps-bench deps-deb configure configure-tests build build-tests run test \
        test-plain configure-asan test-asan test-tsan fuzz bench soak stress deb screenshots clean

all: build

# Every package of every target.
deps:
	@scripts/install-deps

deps-run:
	@scripts/install-deps run

# The suite builds, installs and removes the Debian package too, so it needs the packaging tools.
deps-test:
	@scripts/install-deps test deb

deps-bench:
	@scripts/install-deps bench

deps-deb:
	@scripts/install-deps deb

# The program alone: no test framework is looked for, and only its target is built.
configure: deps-run
	@test -f $(BUILD)/CMakeCache.txt || echo "Configuring $(BUILD)/"
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSAVOX_TESTS=OFF $(QUIET_CMAKE) $(CMAKE_FLAGS) >/dev/null

build: configure
	+@cmake --build $(BUILD) $(parallel) --target tessavox tessavox_icons
	@echo "$(BUILD)/tessavox is ready"

run: build
	@$(BUILD)/tessavox

configure-tests: deps-test
	@test -f $(BUILD)/CMakeCache.txt || echo "Configuring $(BUILD)/"
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSAVOX_TESTS=ON $(QUIET_CMAKE) $(CMAKE_FLAGS) >/dev/null

build-tests: configure-tests
	+@cmake --build $(BUILD) $(parallel)
	@echo "$(BUILD)/tessavox and its tests are ready"

test: test-plain
ifneq ($(SANITIZE),0)
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan
endif

test-plain: build-tests
	@cd $(BUILD) && ctest --output-on-failure -j $(jobs)

# The AddressSanitizer build also builds the fuzz targets (clang's libFuzzer) and gives each its
# short run; `make fuzz FUZZ=name` runs one of them for as long as it is let.
configure-asan: deps-test
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(ASAN_CXX) \
	  -DTESSAVOX_SANITIZE=address,undefined -DTESSAVOX_FUZZ=ON $(QUIET_CMAKE) $(CMAKE_FLAGS) >/dev/null

test-asan: configure-asan
	+@cmake --build build-asan $(parallel)
	@cd build-asan && $(ASAN_ENV) ctest --output-on-failure -j $(jobs)

fuzz: configure-asan
	@test -n "$(FUZZ)" || { echo "make fuzz FUZZ=name (number_text, key_decoder, line_editor, program_flow)"; exit 2; }
	+@cmake --build build-asan $(parallel) --target $(FUZZ)_fuzz
	@$(ASAN_ENV) fuzz/run --binary build-asan/fuzz/$(FUZZ)_fuzz $(FUZZ)

test-tsan: deps-test
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(TSAN_CXX) \
	  -DTESSAVOX_SANITIZE=thread $(QUIET_CMAKE) $(CMAKE_FLAGS) >/dev/null
	+@cmake --build build-tsan $(parallel) --target tessavox_tests
	@cd build-tsan && $(TSAN_ENV) ctest --output-on-failure -j $(jobs) -L threads

bench: deps-bench
	@JOBS=$(jobs) bench/run

soak: configure-tests
	+@cmake --build $(BUILD) $(parallel) --target real_time_soak
	@$(BUILD)/bench/real_time_soak

stress: configure-tests
	@BUILD=$(BUILD) bench/stress

# dpkg-buildpackage builds a copy of the tree inside build-deb/, so the results land there and not in
# the tree's parent (scripts/build-deb).
deb: deps-deb
	@JOBS=$(jobs) scripts/build-deb build-deb

# The pictures in data/screenshots/ (the README's, the metainfo's), taken of the program in a real
# xterm under Xvfb: its X tools are the test suite's.
screenshots: build
	@scripts/install-deps test
	@scripts/screenshots $(BUILD)/tessavox

clean:
	rm -rf $(BUILD) build-bench build-asan build-tsan build-deb
