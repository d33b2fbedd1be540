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

# The demo model: synthetic graphs with scripted replies and the real Qwen3 tokenizer.
serve-demo: build
	@scripts/make_demo_model $(BUILD)/demo-model
	@$(BUILD)/packages/tarnwick-server/tarnwick-server --model-dir $(BUILD)/demo-model --port 8000

clean:
	rm -rf $(BUILD)
