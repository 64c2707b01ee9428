# Quick start: `make run` starts kelvor on the simulated source, `make test` runs every test.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=
# CI's warnings are errors, in every tree, whatever flags are given besides.
ifeq ($(CI),true)
override CMAKE_FLAGS += -DPC_WERROR=ON
endif
PREFIX ?= /usr/local
BUILD_ASAN ?= build-asan
FUZZ_SECONDS ?= 15

# A build tree made with make (not Ninja) prints no "Entering directory" lines.
MAKEFLAGS += --no-print-directory
CONFIGURE = tools/configure.sh $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
PROGRAMS = kelvor orvane orvane-runs

.PHONY: all deps deps-run deps-package build build-programs run test test-drivers test-asan fuzz bench install \
        package format format-check lint clean

all: build

deps:
	@tools/install-deps.sh test
deps-run:
	@tools/install-deps.sh run
deps-package:
	@tools/install-deps.sh package

# The two programs alone: what `make run`, `make install` and `make package` need.
build-programs: deps-run
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

# Everything, tests included.
build: deps
	@$(CONFIGURE) --tests
	@cmake --build $(BUILD) -j $(JOBS)

# With no display for kelvor's histogram, it is drawn in the terminal (said in
# a line); with no terminal either, says so (and how to run it headless)
# before installing or building anything.
run:
	@tools/check-display.sh "PC_DISPLAY=headless PC_SNAPSHOT=$(BUILD)/kelvor.png make run"
	@$(MAKE) build-programs
	$(BUILD)/kelvor 1

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The tests on real serial drivers, in a small guest that tests/drivers/run.sh
# makes and boots (DRIVERS_CASES picks cases, see there).
test-drivers: build
	timeout -k 20 600 tests/drivers/run.sh $(BUILD)

# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	CMAKE_FLAGS="$(CMAKE_FLAGS)" JOBS=$(JOBS) tools/test-asan.sh $(BUILD_ASAN)

# Each fuzz target for FUZZ_SECONDS, built with clang in build-fuzz/.
fuzz: deps
	CMAKE_FLAGS="$(CMAKE_FLAGS)" FUZZ_SECONDS=$(FUZZ_SECONDS) tools/fuzz.sh

# bench/run.sh runs the two programs, pty_feed, health_cost and min_reader, and the tests' X server
# harness for its windows (Xvfb: the test packages).
bench: deps
	@$(CONFIGURE) --tests
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS) pty_feed x_server health_cost min_reader
	bench/run.sh $(BUILD)

# Both programs (stripped) and both man pages under PREFIX (and DESTDIR).
install: build-programs
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX) --strip

# A Debian package in $(BUILD)/package/; tools/check-package.sh tries it out.
package: build-programs deps-package
	@rm -rf $(BUILD)/package
	@cd $(BUILD) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@ls -l $(BUILD)/package/*.deb

# The project's C++ files after .clang-format: rewritten, or the ones that differ listed.
format: deps
	@tools/format.sh fix
format-check: deps
	@tools/format.sh check

# clang-tidy with the checks .clang-tidy names, on the build tree's compile commands.
lint: deps
	@$(CONFIGURE)
	@JOBS=$(JOBS) tools/lint.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) build-fuzz
