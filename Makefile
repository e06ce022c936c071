# The two commands of the README:
#   make run   installs what is missing, builds Remote optimised and starts it
#   make test  installs what is missing, builds with sanitizers and passes every test,
#              and checks that the optimised tree (what run and bench build) compiles clean
JOBS ?= $(shell nproc)

.PHONY: deps run build build-release test test-asan test-fuzz bench clean

deps:
	@./scripts/install-deps

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS) --target remote

# Whoever starts Remote from here is its launcher and grants live SSH and VNC sessions, unless
# they set REMOTE_LIVE_SESSIONS themselves. The binary run directly grants nothing by itself.
run: build
	@if [ -z "$${REMOTE_LIVE_SESSIONS+set}" ]; then export REMOTE_LIVE_SESSIONS=1; fi; \
	  exec ./build/release/apps/remote/remote $(ARGS)

# Every target of the optimised tree (program, tests, benchmarks), with warnings as errors, so a
# warning only g++ at -O3 reports cannot break run or bench unseen.
build-release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS)

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j$(JOBS)
	ctest --preset asan -j1

test-fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j$(JOBS)
	ctest --preset fuzz -j1

test: test-asan test-fuzz build-release

bench: build-release
	./scripts/run-benchmarks

clean:
	rm -rf build
