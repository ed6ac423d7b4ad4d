# make test  - install what the machine lacks, build the dependencies (or reuse
#              their cache), build both programs and every test, run the tests
# make run   - the same set-up, then start game_sse2.exe under Wine
#
# Caches (dependencies, Wine prefix) live in $(QUORVANE_CACHE), outside the checkout.

QUORVANE_CACHE ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/quorvane
export QUORVANE_CACHE
export QUORVANE_STATE := $(QUORVANE_CACHE)
BUILD ?= build
JOBS ?= $(shell nproc)

PACKAGES := cmake make ninja-build python3 dpkg-dev xz-utils g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
            binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev libz-mingw-w64-dev googletest \
            wine wine64 xvfb xauth lame twolame mpg123 g++ fonts-ipafont-gothic fonts-droid-fallback

.PHONY: test run bench bench-mpeg bench-startup bench-sprites bench-fight build packages deps clean

# The tests run in a Wine prefix of their own whose windows are unmanaged, so
# that no program waits for a window manager the test display does not have,
# and their programs are spread over the processors (tools/wine-run).
test: build
	QUORVANE_WINEPREFIX=$(QUORVANE_CACHE)/wineprefix-tests QUORVANE_WINDOWS=unmanaged QUORVANE_SPREAD_CPUS=1 \
	  tools/with-display ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Benchmarks are run by hand; they are not tests.
bench: build
	tools/with-display tools/wine-run $(BUILD)/bin/bench_texture_load.exe
	tools/with-display tools/wine-run $(BUILD)/bin/bench_models.exe

# MPEG audio decoding speed against mpg123 (not part of `make test`).
bench-mpeg: build
	tools/with-display tools/bench-mpeg $(BUILD)

# Launch to exit of the game (first scene of one frame, setup window answered
# at once) against a program that only opens a window and a Direct3D 9
# device, presents once and exits (not part of `make test`).
bench-startup: build
	tools/with-display tools/wine-run $(BUILD)/bin/bench_startup.exe

# Sprite drawing through SpriteManager::draw against direct batched draws
# (not part of `make test`).
bench-sprites: build
	tools/with-display tools/wine-run $(BUILD)/bin/bench_sprites.exe

# The fight's frame (kw::Engine::update) with 64 bullets in flight, SSE2 and
# x87 (not part of `make test`).
bench-fight: build
	tools/with-display tools/wine-run $(BUILD)/bin/bench_fight.exe --gtest_brief=1
	tools/with-display tools/wine-run $(BUILD)/bin/bench_fight_x87.exe --gtest_brief=1

run: build
	tools/wine-run $(BUILD)/bin/game_sse2.exe

# Ninja lets a target's objects compile while the libraries it links are
# still being built. A build folder made with another generator is
# configured anew.
build: deps
	@if [ -f $(BUILD)/CMakeCache.txt ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$$' $(BUILD)/CMakeCache.txt; then \
	  echo "build: configuring $(BUILD) anew for Ninja"; rm -rf $(BUILD)/CMakeCache.txt $(BUILD)/CMakeFiles; fi
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/tools/mingw-w64.cmake \
	      -DQV_DEPS="$$(cat $(BUILD)/.deps-prefix)" >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

deps: packages
	@mkdir -p $(BUILD)
	tools/build-deps "$(QUORVANE_CACHE)" > $(BUILD)/.deps-prefix

packages:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:" $$missing; \
	    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	  else \
	    echo "missing packages; run as root:"; echo "  apt-get update && apt-get install -y" $$missing; exit 1; \
	  fi; \
	fi

clean:
	rm -rf $(BUILD)
