# The two set-up commands of the README: `make example` and `make test`.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# QUELLIX_AVX2 of the build: OFF builds the row kernels on vector lanes (interpolation, potential
# evapotranspiration, output statistics) for SSE2 alone, e.g.
# `make same-outputs BUILD=build-sse2 AVX2=OFF REFERENCE=build/quellixrun` compares the outputs
# of such a build with those of the default one.
AVX2 ?= ON

.PHONY: all build example test test-sanitize sanitize-year bench bench-radiation bench-model bench-instructions same-outputs fuzz-build fuzz fuzz-replay clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQUELLIX_AVX2=$(AVX2)
	cmake --build $(BUILD) -j $(JOBS)

# Only the program and the generator: the tests and benchmarks are not needed for the example.
example:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQUELLIX_AVX2=$(AVX2)
	cmake --build $(BUILD) -j $(JOBS) --target quellixrun generate_catchment
	./examples/run_example.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUELLIX_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# A year of hourly steps of the example under the sanitizers (the tests run four days of it).
sanitize-year:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUELLIX_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	QUELLIX_LONG=1 $(SANITIZE_BUILD)/tests/quellix_tests --gtest_filter='ExampleHourlyRun.*'

# Speeds (not tests): the interpolation in cells x stations per second, one thread and all; the
# snow step, the soil step and the potential evapotranspiration in cells per second; the route
# step in description-steps per second; the radiation correction; the whole model.
bench: build
	$(BUILD)/bench/quellix_bench_interpolation
	$(BUILD)/bench/quellix_bench_snow
	$(BUILD)/bench/quellix_bench_soil
	$(BUILD)/bench/quellix_bench_evapotranspiration
	$(BUILD)/bench/quellix_bench_routing
	$(MAKE) bench-radiation
	$(MAKE) bench-model

# Shading scans, the factor loop and the whole step of the radiation correction on the elevation
# model of the same catchment.
bench-radiation: build
	$(BUILD)/bench/quellix_bench_radiation $(BUILD)/generate_catchment $(BUILD)/bench-catchment

# The whole model with every module on, daily and hourly, on a catchment of 1000 x 1000 cells
# (generated once into $(BUILD)/bench-catchment): speeds, the time of each call of a step, the
# outputs, the start-up and the memory. Longer runs: append columns rows stations days hourly-days.
bench-model: build
	$(BUILD)/bench/quellix_bench_model $(BUILD)/quellixrun $(BUILD)/generate_catchment $(BUILD)/bench-catchment

# Instructions per catchment cell-step on one thread, counted by callgrind (where valgrind is
# installed) on a generated catchment of 152 x 114 cells, hourly and daily, whole and per call of
# the step. They do not depend on the machine's load.
bench-instructions: build
	/usr/bin/python3 bench/count_instructions.py $(BUILD)/quellixrun $(BUILD)/generate_catchment $(BUILD)/bench-instructions

# Every file of the example's chain of runs, daily and hourly, and of a catchment of 152 x 114
# cells compared byte for byte with those of another build (REFERENCE=<its quellixrun>), run on
# 1, 2 and 8 threads; the same for three changes of the example, daily and hourly: ice_firn,
# lake_codes, RelCellArea, slope_angle and slope_aspect read anew during the run (monthly,
# daily), a lake 20 m deep whose ground initialisation 2 lowers, neither glacier nor lake.
same-outputs: build
	bench/same_outputs.sh $(REFERENCE) $(BUILD)/quellixrun $(BUILD)/generate_catchment $(BUILD)/same-outputs

# The readers under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer (clang++):
# every target FUZZ_SECONDS seconds from its seed corpus under tests/fuzz/corpus/, or only the
# replay of the corpus. Findings are kept in $(FUZZ_BUILD)/fuzz/findings/<target>/.
fuzz-build:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DQUELLIX_FUZZ=ON -DQUELLIX_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	tests/fuzz/run.sh fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-replay: fuzz-build
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
