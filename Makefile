# Thin wrapper around CMake. `make` builds build/par2; `make test` builds and runs every test;
# `make asan` does the same under AddressSanitizer and UndefinedBehaviorSanitizer.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE ?= cmake

.PHONY: all test asan bench install clean

all:
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build build -j $(JOBS) --target par2

test:
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

asan:
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMEND_SANITIZE=ON
	$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

bench:
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUILLMEND_BENCH=ON -DQUILLMEND_TESTS=OFF
	$(CMAKE) --build build-bench -j $(JOBS)

install: all
	$(CMAKE) --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-bench
