# The two commands a newcomer needs: `make demo` and `make check`.
# Both install what is missing first (scripts/install-deps.sh).

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
TARGETS := native x86 win32
export WINEPREFIX ?= $(CURDIR)/build/wineprefix
export WINEDEBUG := -all

DIST_PRESETS := dist-linux-x86_64 dist-linux-i386 dist-win32
PRESETS := native x86 win32 release fuzz fuzz32 $(DIST_PRESETS)
PHONY_BUILDS := $(addprefix build-,$(PRESETS))
.PHONY: $(PHONY_BUILDS) all deps build demo dist check check-native check-x86 check-win32 check-release check-fuzz check-wine-cli check-dist check-style fuzz bench bench-large bench-tools format tidy clean

all: build

deps:
	@sh scripts/install-deps.sh

# build-PRESET configures and builds one preset; test-PRESET runs its ctest suite.
define preset_rules
build-$(1): deps
	cmake --preset $(1) >/dev/null
	cmake --build --preset $(1) -j $(JOBS) -- --no-print-directory
endef
$(foreach p,$(PRESETS),$(eval $(call preset_rules,$(p))))

build: $(addprefix build-,$(TARGETS))

check-native: build-native
	ctest --preset native -j $(JOBS)
check-x86: build-x86
	ctest --preset x86 -j $(JOBS)
check-win32: build-win32
	sh scripts/with-wine.sh ctest --preset win32 -j $(JOBS)

check: deps
	$(MAKE) check-native check-x86 check-win32 check-release check-fuzz check-wine-cli check-dist check-style
	@echo "make check: all suites passed"

# The optimised native build: its tests, the benchmarks once on tiny inputs,
# and valgrind memcheck over the integration tests.
check-release: build-release
	ctest --preset release -j $(JOBS)
	sh tests/checks/valgrind.sh build/release

# The fuzz harnesses, 64- and 32-bit: replay the corpus and regressions,
# then a short run each.
check-fuzz: build-fuzz build-fuzz32
	sh fuzz/check.sh build/fuzz
	sh fuzz/check.sh build/fuzz32

# b1.exe under Wine lists and extracts the sample exactly as the native b1 does.
check-wine-cli: build-release build-win32
	sh scripts/with-wine.sh sh tests/cli/compare_wine.sh build/release/bin build/win32/bin samples/demo.part0001.b1

# Release artifacts in dist/: the Windows zip, the Linux tarballs, the
# Debian package and SHA256SUMS (scripts/dist.sh).
dist: $(addprefix build-,$(DIST_PRESETS))
	sh scripts/dist.sh dist

# The artifacts as their users meet them: unpacked or installed, the example
# host built against them and run on the sample; the .deb's contents; the
# DLL's version resource.
check-dist: dist
	sh scripts/with-wine.sh sh tests/dist/check_dist.sh dist samples/demo.part0001.b1

demo: build-release
	sh scripts/demo.sh build/release

fuzz: build-fuzz build-fuzz32
	sh fuzz/run.sh build/fuzz $${FUZZ_SECONDS:-60}
	sh fuzz/run.sh build/fuzz32 $${FUZZ_SECONDS:-60}

bench: build-release
	sh bench/run.sh build/release

bench-large: build-release
	sh bench/run-large.sh build/release

# b1 beside 7zz and tar + xz on the system's headers and libraries.
bench-tools: build-release
	sh bench/tools.sh build/release

format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

# Every source is formatted, and the module is clean under clang-tidy.
check-style: build-native
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run -Werror
	git ls-files 'src/*.cpp' | xargs clang-tidy -p build/native --quiet 2>/dev/null

tidy: build-native
	git ls-files 'src/*.cpp' | xargs clang-tidy -p build/native --quiet

clean:
	rm -rf build dist
