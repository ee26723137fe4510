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

# make check-sanitize          the whole suite under AddressSanitizer and
#                              UndefinedBehaviorSanitizer (build-sanitize/)
# make check-sanitize-engine   only the engine libraries' tests there
# make check-sanitize-unit     those of them that need no simulator (CI)
# make fuzz                    the libFuzzer targets (build-fuzz/, clang),
#                              each run FUZZ_SECONDS (default 60)
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: check-sanitize check-sanitize-engine check-sanitize-unit fuzz

check-sanitize: deps
	@bash scripts/check-sanitize.sh $(SANITIZE_BUILD) $(JOBS) all

check-sanitize-engine: deps
	@bash scripts/check-sanitize.sh $(SANITIZE_BUILD) $(JOBS) engine

check-sanitize-unit: deps
	@bash scripts/check-sanitize.sh $(SANITIZE_BUILD) $(JOBS) engine-unit

fuzz: deps
	@JOBS=$(JOBS) bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)
