# make run   - set up, build and start the launcher
# make test  - set up, build and run every test (plain and ASan+UBSan builds)
# make demo  - the test build's desktop window against local fakes, every screen alive
# make bench - benchmarks, printed as ratios against a baseline
JOBS ?= $(shell nproc)
CMAKE_COMMON = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: deps ui run demo test bench build-release build-test build-asan clean

deps:
	@bash tools/setup-deps.sh

# The interface, built into dist/ before CMake packs it; npm ci again only
# when the lock file changed, vite again only when a source did.
UI_SOURCES := $(shell find ui/src ui/public -type f 2>/dev/null) ui/index.html ui/vite.config.js

ui/node_modules/.package-lock.json: ui/package-lock.json | deps
	cd ui && npm ci
	touch $@

dist/index.html: ui/node_modules/.package-lock.json $(UI_SOURCES)
	cd ui && npm run build

ui: dist/index.html

build-release: deps ui
	cmake -S . -B build-release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-release -j $(JOBS)

build-test: deps ui
	cmake -S . -B build $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVO_TESTING=ON
	cmake --build build -j $(JOBS)

build-asan: deps ui
	cmake -S . -B build-asan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DBRENVO_TESTING=ON -DBRENVO_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)

run: build-release
	./build-release/brenvo-launcher

# A developer's look at the whole window; not a feature of the launcher.
demo: build-test
	python3 tests/demo/window.py build

test: build-test build-asan
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

bench: build-release
	bash bench/run.sh build-release

clean:
	rm -rf build build-asan build-release dist
