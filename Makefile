# make        build everything into build/ (programs in build/bin/)
# make run    build, start the service simulator and the client against it
# make test   build and run every test
BUILD ?= build
JOBS ?= 2

.PHONY: all deps configure build run test clean

all: build

deps:
	@bash scripts/install-deps.sh

# Configure once; afterwards the build re-runs CMake by itself when a
# CMakeLists.txt changes.
configure: deps
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD)
