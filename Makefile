# The README's commands. `make run` and `make test` first install whatever
# Debian packages are missing, then build what they need.
BUILD      := build
SAN_BUILD  := build-san
FUZZ_BUILD := build-fuzz
WIN_BUILD  := build-win
FUZZ_SECONDS ?= 30
CLANG      := clang++-19
# One pinned formatter: other versions lay the same code out differently.
CLANG_FORMAT := clang-format-19
FORMATTED  := $(shell find app platform http_client tests fuzz bench -name '*.cpp' -o -name '*.h' 2>/dev/null | sort)
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)

.PHONY: run test deps build build-san build-fuzz windows format-check test-main test-san test-fuzz test-windows test-bench bench clean

deps:
	@bash scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD)

# The build's own chatter stays in a log unless the build fails, so that what
# shows is the program's line alone.
run: deps
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) --target mevo_prog >$(BUILD)/build.log 2>&1 || { cat $(BUILD)/build.log; exit 1; }
	@./$(BUILD)/mevo_prog

test: format-check test-main test-san test-fuzz test-windows test-bench

# Every source file as the project's .clang-format lays it out.
format-check: deps
	@$(CLANG_FORMAT) --dry-run --Werror $(FORMATTED)

test-main: build
	ctest --test-dir $(BUILD) --output-on-failure

build-san: deps
	@cmake -S . -B $(SAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_CXX_COMPILER=$(CLANG) -DMEVO_SANITIZE=ON >/dev/null
	@cmake --build $(SAN_BUILD)

test-san: build-san
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir $(SAN_BUILD) --output-on-failure

build-fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=$(CLANG) -DMEVO_FUZZ=ON -DMEVO_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD)

# A bounded smoke run of every fuzz target, each from its seed folder when it has one.
test-fuzz: build-fuzz
	@bash scripts/fuzz-smoke $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: deps
	@cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DMEVO_BENCH=ON -DMEVO_TESTS=OFF >/dev/null
	@cmake --build build-bench
	@for b in build-bench/*_bench; do [ -x "$$b" ] && "$$b"; done
	@bash bench/whole_process.sh build-bench/mevo_prog

# The Windows x64 program and its tests, cross-built with mingw-w64 against
# the OpenSSL that deps builds once into /var/cache/mevo-deps.
windows: deps
	@cmake -S . -B $(WIN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake >/dev/null
	@cmake --build $(WIN_BUILD)

# The Windows build under Wine: its unit tests, the fast-fail status of memory
# exhaustion, and the end-to-end suite against its .exe files.
test-windows: build windows
	@bash scripts/wine-tests $(BUILD)/e2e_tests $(WIN_BUILD)

# The whole-process benchmark once, briefly, only to show that it still runs.
test-bench: build
	@bash bench/whole_process.sh --short $(BUILD)/mevo_prog

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD) build-bench
