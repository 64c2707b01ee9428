# Quick start: `make run` starts kelvor on the simulated source, `make test` runs every test.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DPC_WERROR=ON
endif
PREFIX ?= /usr/local
BUILD_ASAN ?= build-asan
FUZZ_SECONDS ?= 15

.PHONY: all deps build run test test-asan fuzz bench install clean

all: build

deps:
	@tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/kelvor 1

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	CMAKE_FLAGS="$(CMAKE_FLAGS)" JOBS=$(JOBS) tools/test-asan.sh $(BUILD_ASAN)

# Each fuzz target for FUZZ_SECONDS, built with clang in build-fuzz/.
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) tools/fuzz.sh

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	bench/run.sh $(BUILD)

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) build-fuzz
