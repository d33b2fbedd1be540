# The two entry points of the README. Each sets up what it needs, then builds.
BUILD ?= build
JOBS ?= $(shell nproc)
# WERROR=ON (as CI runs) turns warnings in our code into errors.
WERROR ?= OFF

.PHONY: setup build test test-sanitized fuzz serve-demo clean

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The suite again with address and undefined-behaviour sanitizers (our code only).
test-sanitized: setup
	@cmake -S . -B $(BUILD)-sanitized -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARNWICK_SANITIZE=address,undefined -DTARNWICK_BUILD_BENCHMARKS=OFF >/dev/null
	@cmake --build $(BUILD)-sanitized -j $(JOBS)
	@ctest --test-dir $(BUILD)-sanitized --output-on-failure -j $(JOBS)

# Every libFuzzer target for FUZZ_SECONDS each, sanitized, starting from its seeds.
FUZZ_SECONDS ?= 30
fuzz: setup
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON \
	  -DTARNWICK_SANITIZE=address,undefined -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCHMARKS=OFF >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzzers
	@scripts/run_fuzzers $(BUILD)-fuzz $(FUZZ_SECONDS)

# The demo model: synthetic graphs with scripted replies and the real Qwen3 tokenizer.
serve-demo: build
	@scripts/make_demo_model $(BUILD)/demo-model
	@$(BUILD)/packages/tarnwick-server/tarnwick-server --model-dir $(BUILD)/demo-model --port 8000

clean:
	rm -rf $(BUILD) $(BUILD)-sanitized $(BUILD)-fuzz
