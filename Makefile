# Short commands; see README.md.
JOBS ?= $(shell nproc)
RELEASE := build/release
TEST := build/test
APP := $(CURDIR)/build/app
CMAKE_GEN := -G Ninja

.PHONY: all deps release app run test bench searchbench fuzz soak install clean

all: app

deps:
	@scripts/install-deps

release: deps
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZELVAR_TESTS=OFF -DZELVAR_BENCH=ON
	cmake --build $(RELEASE) -j $(JOBS)

# The self-contained program folder: programs, lattices, data files and fonts.
app: release
	rm -rf $(APP)
	cmake --install $(RELEASE) --prefix $(APP) --component app

run: app
	cd $(APP) && ./zelvar -c

# Unit and integration tests, built once with AddressSanitizer and UBSan.
test: deps
	cmake -S . -B $(TEST) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVAR_SANITIZE=ON -DZELVAR_TESTS=ON
	cmake --build $(TEST) -j $(JOBS)
	scripts/with-display ctest --test-dir $(TEST) --output-on-failure -j $(JOBS) --timeout 900

bench: release
	scripts/run-benchmarks $(RELEASE)

# The optimiser benchmark (not part of test): arms of the search on a shipped lattice,
# true scores with all particles; SEARCHBENCH="--budget 100 --seeds 2" and so on.
searchbench: app
	python3 bench/search/searchbench.py --app $(APP) --work $(CURDIR)/build/searchbench $(SEARCHBENCH)

fuzz: deps
	scripts/run-fuzzers

soak: test
	ZELVAR_SOAK=1 scripts/with-display ctest --test-dir $(TEST) --output-on-failure -L soak

install: app
	scripts/install-zelvar $(APP)

clean:
	rm -rf build
