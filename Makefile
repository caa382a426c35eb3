# The two commands a newcomer needs: `make demo` and `make check`.
# Both install what is missing first (scripts/install-deps.sh).

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
TARGETS := native x86 win32
export WINEPREFIX ?= $(CURDIR)/build/wineprefix
export WINEDEBUG := -all

.PHONY: all deps build demo check check-native check-x86 check-win32 check-extra check-fuzz check-valgrind fuzz bench bench-large format tidy clean

all: build

deps:
	@sh scripts/install-deps.sh

build-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

build: $(addprefix build-,$(TARGETS))

check-%: build-%
	ctest --preset $* -j $(JOBS)

check: deps
	$(MAKE) check-native check-x86 check-win32 check-extra
	@echo "make check: all suites passed"

# Suites beyond the three targets' unit and integration tests: the fuzz
# harnesses (corpus and regression replay, then a short run of each) and
# valgrind over the integration tests of the release build.
check-extra: check-fuzz check-valgrind

check-fuzz: build-fuzz
	ctest --test-dir build/fuzz -L fuzz -j 5 --output-on-failure

check-valgrind: build-release
	sh tests/checks/valgrind.sh build/release

demo: build-release
	sh scripts/demo.sh build/release

fuzz: build-fuzz
	sh fuzz/run.sh build/fuzz $${FUZZ_SECONDS:-60}

bench: build-release
	sh bench/run.sh build/release

bench-large: build-release
	sh bench/run-large.sh build/release

format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

tidy: build-native
	git ls-files 'src/*.cpp' | xargs clang-tidy -p build/native --quiet

clean:
	rm -rf build
