# Thin wrapper around CMake. `make` builds build/par2, without needing GoogleTest; `make demo`
# runs it on a sample; `make test` builds and runs every test; `make asan` does the same under
# AddressSanitizer and UndefinedBehaviorSanitizer, `make tsan` under ThreadSanitizer, and `make
# debug` under both in a Debug build, where the asserts run; `make deb` builds the Debian package.
# `make windows` cross-builds build-windows/par2.exe with MinGW-w64; `make test-windows` runs its
# tests under wine. The test builds fail on any warning. `make fuzz` builds the fuzz targets with
# clang and runs each for FUZZ_SECONDS seconds.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE ?= cmake
# wine keeps its Windows installation here, made on first use.
WINEPREFIX ?= /tmp/quillmend-wine
WINE ?= $(firstword $(wildcard /usr/lib/wine/wine64) wine64)
WINESERVER ?= $(firstword $(wildcard /usr/lib/wine/wineserver64) wineserver)

.PHONY: all demo test asan tsan debug bench install deb fuzz clean windows test-windows

all:
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUILLMEND_TESTS=AUTO
	$(CMAKE) --build build -j $(JOBS) --target par2

demo: all
	scripts/demo

# $(call tested_build,DIR,CMAKE OPTIONS,TEST ENVIRONMENT): configures DIR with the tests and warnings as
# errors, builds everything in it and runs every test.
define tested_build
	$(CMAKE) -S . -B $(1) $(2) -DQUILLMEND_TESTS=ON -DQUILLMEND_WERROR=ON
	$(CMAKE) --build $(1) -j $(JOBS)
	cd $(1) && $(3) ctest --output-on-failure -j $(JOBS)
endef

test:
	$(call tested_build,build,-DCMAKE_BUILD_TYPE=Release)

asan:
	$(call tested_build,build-asan,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMEND_SANITIZE=ON)

tsan:
	$(call tested_build,build-tsan,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMEND_TSAN=ON,TSAN_OPTIONS=halt_on_error=1)

debug:
	$(call tested_build,build-debug,-DCMAKE_BUILD_TYPE=Debug -DQUILLMEND_SANITIZE=ON)

windows:
	$(CMAKE) -S . -B build-windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
	$(CMAKE) --build build-windows -j $(JOBS) --target par2

# Now and then wine deadlocks a process whose threads are still ending as it exits, all of them
# asleep in wine and glibc: a test binary that hangs so is run again once, and whatever is left
# running under the prefix is ended at the end.
test-windows: all
	$(CMAKE) -S . -B build-windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DQUILLMEND_TESTS=ON -DQUILLMEND_WERROR=ON
	$(CMAKE) --build build-windows -j $(JOBS)
	export WINEPREFIX=$(WINEPREFIX) WINEDEBUG=-all; \
	  $(WINE) wineboot --init >/dev/null 2>&1; \
	  (cd build-windows && ctest --output-on-failure -j $(JOBS) --timeout 900 --repeat after-timeout:2) && \
	  WINE=$(WINE) tests/cross_platform_sets.sh build/par2 build-windows/par2.exe; \
	  passed=$$?; $(WINESERVER) -k 2>/dev/null; exit $$passed

bench:
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUILLMEND_BENCH=ON -DQUILLMEND_TESTS=OFF
	$(CMAKE) --build build-bench -j $(JOBS)

install: all
	$(CMAKE) --install build --prefix $(PREFIX)

# build-deb/quillmend_VERSION_ARCH.deb
deb:
	$(CMAKE) -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DQUILLMEND_TESTS=OFF
	$(CMAKE) --build build-deb -j $(JOBS) --target par2
	cd build-deb && cpack

# Each fuzz target starts from the seeds that make_seeds writes with the tests' set builders and
# keeps what it finds in build-fuzz/corpus/; a crash stops the run and its input is kept in
# build-fuzz/crashes/<target>/.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = packets verify par1 command_line
FUZZ_DIR = $(CURDIR)/build-fuzz
fuzz:
	$(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DQUILLMEND_FUZZ=ON -DQUILLMEND_TESTS=OFF -DQUILLMEND_WERROR=ON
	$(CMAKE) --build build-fuzz -j $(JOBS) --target make_seeds $(FUZZ_TARGETS:%=%_fuzz)
	rm -rf $(FUZZ_DIR)/seeds && $(FUZZ_DIR)/fuzz/make_seeds $(FUZZ_DIR)/seeds
	for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$target $(FUZZ_DIR)/crashes/$$target && \
	  $(FUZZ_DIR)/fuzz/$${target}_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -close_fd_mask=3 \
	    -artifact_prefix=$(FUZZ_DIR)/crashes/$$target/ $(FUZZ_DIR)/corpus/$$target $(FUZZ_DIR)/seeds/$$target \
	    || { ls -l $(FUZZ_DIR)/crashes/$$target; exit 1; }; \
	done

clean:
	rm -rf build build-asan build-tsan build-debug build-bench build-deb build-fuzz build-windows
