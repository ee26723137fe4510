# make        build everything into build/ (programs in build/bin/)
# make run    build, start the service simulator and the client against it
# make test   build and run every test
# make package        the Debian package build/skyrend_<version>_amd64.deb
#                     and the metainfo's screenshots in build/screenshots/
# make install-user   install into ~/.local (menu entry and icon included)
BUILD ?= build
# pipefail: the quiet build's filter never hides a failed build.
SHELL := /bin/bash
JOBS ?= 2

.PHONY: all deps configure build run test clean package install-user

all: build

deps:
	@bash scripts/install-deps.sh

# Configure once; afterwards the build re-runs CMake by itself when a
# CMakeLists.txt changes.
configure: deps
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Quiet: no "Entering directory" lines of the nested makes, and none of the
# per-target lines CMake's makefiles print even when nothing is built
# ("Built target", the automatic moc/rcc steps); what is compiled, warnings
# and errors still show. VERBOSE=1 shows everything.
BUILD_QUIET = grep --line-buffered -v -E \
  '^\[ *[0-9]+%\] (Built target|Automatic (MOC|RCC|MOC and UIC) for target)|^g?make\[[0-9]+\]: (Entering|Leaving) directory'

build: configure
ifeq ($(VERBOSE),)
	@set -o pipefail; cmake --build $(BUILD) -j$(JOBS) $(if $(wildcard $(BUILD)/Makefile),-- --no-print-directory) 2>&1 \
	  | { $(BUILD_QUIET) || true; }
else
	@cmake --build $(BUILD) -j$(JOBS)
endif

run: build
	@bash scripts/run.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

package: build
	@bash packaging/screenshots.sh $(BUILD) $(BUILD)/screenshots
	@cd $(BUILD) && { cpack -G DEB --config CPackConfig.cmake >cpack.log 2>&1 || { cat cpack.log; exit 1; }; } \
		&& sed -n 's/^CPack: - package: \(.*\) generated\./\1/p' cpack.log

install-user: build
	@cmake --install $(BUILD) --prefix $(HOME)/.local --strip

clean:
	rm -rf $(BUILD)

# make check-sanitize          the whole suite under AddressSanitizer and
#                              UndefinedBehaviorSanitizer (build-sanitize/)
# make check-sanitize-engine   only the engine libraries' tests there
# make check-sanitize-unit     those of them that need no simulator (CI)
# make fuzz                    the libFuzzer targets (build-fuzz/, clang),
#                              each run FUZZ_SECONDS (default 60)
# make fuzz-ci                 each of them 30 s from its corpus (CI), JOBS
#                              at once; fails on a crash or broken invariant
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: check-sanitize check-sanitize-engine check-sanitize-unit fuzz fuzz-ci

check-sanitize: deps
	@bash scripts/check-sanitize.sh $(SANITIZE_BUILD) $(JOBS) all

check-sanitize-engine: deps
	@bash scripts/check-sanitize.sh $(SANITIZE_BUILD) $(JOBS) engine

check-sanitize-unit: deps
	@bash scripts/check-sanitize.sh $(SANITIZE_BUILD) $(JOBS) engine-unit

fuzz: deps
	@JOBS=$(JOBS) bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-ci: deps
	@JOBS=$(JOBS) FUZZ_PARALLEL=$(JOBS) bash scripts/fuzz.sh $(FUZZ_BUILD) 30
