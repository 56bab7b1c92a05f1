# A thin front over the CMake presets. `make run` and `make test` install what
# is missing first (as root on Debian; elsewhere they say what to install).

.PHONY: run build test test-asan deps deps-test clean

run: build
	./build/release/tolvane

build: deps
	cmake --preset release
	cmake --build --preset release

test: deps-test
	cmake --preset debug
	cmake --build --preset debug
	ctest --preset debug

test-asan: deps-test
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

deps:
	sh scripts/install-deps.sh

deps-test:
	sh scripts/install-deps.sh test

clean:
	rm -rf build
