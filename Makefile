# The two entry points of the README. Each sets up what it needs, then builds.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build test serve-demo bench clean

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

serve-demo: build
	@$(BUILD)/packages/tarnwick-server/tarnwick-server --help

clean:
	rm -rf $(BUILD)
