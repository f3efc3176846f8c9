# The two commands a user needs are `make run` and `make test`; the rest serve development.
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE      := cmake
CTEST      := ctest --output-on-failure -j $(JOBS)

# Development and CI builds treat warnings as errors; a plain cmake build (a packager's) does not.
configure = $(CMAKE) -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=$(2) -DMARLIN_WERROR=ON $(3)

# Debian's hardening flags, plus the standard library's checked containers that Fedora, Arch
# and -fhardened builds enable.
deb_flags = $(shell DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $(1))
HARDENED_OPTIONS = "-DCMAKE_CXX_FLAGS=$(call deb_flags,CPPFLAGS) $(call deb_flags,CXXFLAGS) -D_GLIBCXX_ASSERTIONS" \
                   "-DCMAKE_EXE_LINKER_FLAGS=$(call deb_flags,LDFLAGS)" \
                   "-DCMAKE_SHARED_LINKER_FLAGS=$(call deb_flags,LDFLAGS)"

.PHONY: all deps build run test bench fuzz test-asan test-tsan test-hardened test-windows package check-package format format-check clean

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

# Built as a distribution builds the package (build type None: only the flags given).
test-hardened: deps
	@$(call configure,build-hardened,None,$(HARDENED_OPTIONS))
	@$(CMAKE) --build build-hardened -j $(JOBS)
	@cd build-hardened && QT_QPA_PLATFORM=offscreen $(CTEST)

# The core, marlin-replay and the core tests cross-built for Windows and run under Wine.
test-windows: deps
	@scripts/test-windows build-windows $(BUILD)

# The Debian package, built as a distribution builds it: its own release build with Debian's
# hardening flags, no tests, stripped binaries.
PACKAGE_OPTIONS = "-DCMAKE_CXX_FLAGS=$(call deb_flags,CPPFLAGS) $(call deb_flags,CXXFLAGS)" \
                  "-DCMAKE_EXE_LINKER_FLAGS=$(call deb_flags,LDFLAGS)" \
                  -DMARLIN_TESTS=OFF
package: deps
	@$(call configure,build-package,None,$(PACKAGE_OPTIONS))
	@$(CMAKE) --build build-package -j $(JOBS)
	@cd build-package && cpack

# The package through lintian, appstreamcli and desktop-file-validate; any error or warning fails.
check-package: package
	@scripts/check-package build-package

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i

format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format-14 --dry-run -Werror

clean:
	@rm -rf build build-*
