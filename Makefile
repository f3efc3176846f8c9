# The two commands a user needs are `make run` and `make test`; the rest serve development.
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE      := cmake
CTEST      := ctest --output-on-failure -j $(JOBS)

configure = $(CMAKE) -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=$(2) $(3)

.PHONY: all deps build run test bench fuzz test-asan test-tsan package format format-check clean

all: build

deps:
	@scripts/deps

build: deps
	@$(call configure,$(BUILD),$(BUILD_TYPE),)
	@$(CMAKE) --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run $(BUILD)

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen $(CTEST)

bench: deps
	@$(call configure,build-bench,Release,-DMARLIN_BENCH=ON -DMARLIN_TESTS=OFF)
	@$(CMAKE) --build build-bench --target benchmarks -j $(JOBS)
	@for b in build-bench/bench/marlin_bench_*; do echo "== $$b"; $$b; done

fuzz: deps
	@$(call configure,build-fuzz,RelWithDebInfo,-DCMAKE_CXX_COMPILER=clang++-14 -DMARLIN_FUZZ=ON -DMARLIN_GUI=OFF -DMARLIN_TESTS=OFF)
	@$(CMAKE) --build build-fuzz -j $(JOBS)
	@scripts/fuzz build-fuzz $(FUZZ_SECONDS)

test-asan: deps
	@$(call configure,build-asan,Debug,-DMARLIN_SANITIZE=address)
	@$(CMAKE) --build build-asan -j $(JOBS)
	@cd build-asan && QT_QPA_PLATFORM=offscreen $(CTEST)

test-tsan: deps
	@$(call configure,build-tsan,Debug,-DMARLIN_SANITIZE=thread -DMARLIN_GUI=OFF)
	@$(CMAKE) --build build-tsan -j $(JOBS)
	@cd build-tsan && TSAN_OPTIONS=halt_on_error=1 $(CTEST)

package: build
	@cd $(BUILD) && cpack

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i

format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format-14 --dry-run -Werror

clean:
	@rm -rf build build-*
