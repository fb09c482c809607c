# Short commands; see README.md.
JOBS ?= $(shell nproc)
RELEASE := build/release
TEST := build/test
APP := $(CURDIR)/build/app
STAGE := $(CURDIR)/build/app.stage
# The folder `make run` runs the client in. No build step deletes or rewrites
# what the programs write there (results, settings, user name, auto-saves).
RUN := $(CURDIR)/run
CMAKE_GEN := -G Ninja

.PHONY: all deps release app run test bench searchbench fuzz soak install clean

all: app

deps:
	@scripts/install-deps

release: deps
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZELVAR_TESTS=OFF -DZELVAR_BENCH=ON
	cmake --build $(RELEASE) -j $(JOBS)

# The self-contained program folder: programs, lattices, data files and fonts.
# It is assembled apart and then brought up to date file by file, so files that
# the programs wrote in build/app stay.
app: release
	rm -rf $(STAGE)
	cmake --install $(RELEASE) --prefix $(STAGE) --component app
	scripts/refresh-program-folder $(STAGE) $(APP)
	rm -rf $(STAGE)

# The client runs in run/, which only takes the program files of build/app.
run: app
	scripts/refresh-program-folder $(APP) $(RUN)
	cd $(RUN) && ./zelvar -c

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

# Removes the build, but never a program folder holding files the programs wrote.
clean:
	@if [ -d build/app ] && [ -n "$$(scripts/refresh-program-folder --others build/app)" ]; then \
	  echo "build/app holds files the programs wrote; it is kept (move them to run/ to keep using them):"; \
	  scripts/refresh-program-folder --others build/app | sed 's/^/  /'; \
	  find build -mindepth 1 -maxdepth 1 ! -name app -exec rm -rf {} +; \
	else rm -rf build; fi
