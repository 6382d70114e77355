# Thin conveniences around CMake: `make run` and `make test` do everything on a fresh Debian machine.
#
#   make test             the suite in build/, then again under the sanitizers (test-asan, test-tsan)
#   make test SANITIZE=0  the suite in build/ only, for a quick run
#   make test-plain       the same
#   make test-asan        the whole suite under AddressSanitizer and UBSan, in build-asan/
#   make test-tsan        the tests with threads of their own under ThreadSanitizer, in build-tsan/
#   make soak             ten minutes of a bank run in real time, timed from a terminal
#   make stress           the attacks that once broke the program, a thousand tries, and their table
BUILD ?= build
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DTESSAVOX_WERROR=ON
endif
JOBS ?= $(shell nproc)
SANITIZE ?= 1

# clang builds the AddressSanitizer build: a second compiler's warnings, and the quicker build of the
# two. g++, the compiler of the program itself, builds the ThreadSanitizer one.
ASAN_CXX ?= clang++
TSAN_CXX ?= g++
# The tests that run threads: the keyboard buffer's waiting typist and a delivery held by a full
# buffer, the input thread, the audio callback and its paced driver, the tone queue between
# threads, the signal watch, the printer, the terminal's reader, and every test that starts the
# program or the terminal demo in a pty (a parameterised test's name starts with its prefix/).
TSAN_TESTS ?= ^([A-Za-z]+/)?(KeyboardBuffer|System|TerminalInputTest|AudioOutputTest|ToneGeneratorThreads|SignalWatch|SpoolerPrinter|WriteWithoutSigpipe|Os|EmergencyRestore|TerminalOnAPty|FullKeyboardAtTheEnd|ProgramEnds|ProgramStarts|EndOnAKittyTerminal|F10|[A-Za-z]*EndToEnd)\.
ASAN_ENV := ASAN_OPTIONS=detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
            UBSAN_OPTIONS=print_stacktrace=1
TSAN_ENV := TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

.PHONY: all deps configure build run test test-plain test-asan test-tsan bench soak stress clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/tessavox

test: test-plain
ifneq ($(SANITIZE),0)
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan
endif

test-plain: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The fuzz targets carry AddressSanitizer and UBSan of their own, and run in test-plain already.
test-asan: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(ASAN_CXX) \
	  -DTESSAVOX_SANITIZE=address,undefined $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS) -E '^Fuzz\.'

test-tsan: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(TSAN_CXX) \
	  -DTESSAVOX_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target tessavox_tests
	@cd build-tsan && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

bench: deps
	@JOBS=$(JOBS) bench/run

soak: build
	@$(BUILD)/real_time_soak

stress: build
	@BUILD=$(BUILD) bench/stress

clean:
	rm -rf $(BUILD) build-bench build-asan build-tsan
