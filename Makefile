# Pelora News: `make run` starts the program, `make test` runs every test.
# Both install what they need first (scripts/setup.sh).

BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
BUILD_FUZZ ?= build-fuzz
CMAKE_ARGS ?=
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 12
PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: setup build run install deb deb-check demo test test-unit test-sanitize test-tsan fuzz bench format ci clean

setup:
	@bash scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELORA_WERROR=ON $(CMAKE_ARGS)

build: setup $(BUILD)/build.ninja
	ninja -C $(BUILD) -j $(JOBS)

# Opens the window on a desktop; without a display, serves the interface on
# 127.0.0.1 and prints its address for a browser.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then ./$(BUILD)/src/pelora-news; \
	else ./$(BUILD)/src/pelora-news --serve; fi

# Installs the program, its launcher entry, metainfo and icons below PREFIX
# (staged below DESTDIR when set).
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)
	@if [ -z "$(DESTDIR)" ] && command -v gtk-update-icon-cache >/dev/null; then \
	  gtk-update-icon-cache -q -t $(PREFIX)/share/icons/hicolor || true; fi

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then \
	  npm ci --no-audit --no-fund; fi
	PELORA_BUILD=$(BUILD) node --test --test-concurrency=$(JOBS) e2e/

# The Debian package, pelora-news_VERSION_ARCH.deb in the build folder (its
# path is the last line printed); `apt-get install ./build/pelora-news_*.deb`
# installs it with every library it needs.
deb: build
	cd $(BUILD) && cpack -G DEB >/dev/null
	@ls $(BUILD)/pelora-news_*.deb | tail -n 1 | xargs realpath

# The package checked as Debian checks packages: lintian finds no error, and
# the package holds what it should.
deb-check: deb
	bash scripts/check_deb.sh $(BUILD)

# Pelora News against the simulated world (newswire, "calm"): no internet needed.
demo: build
	bash scripts/demo.sh $(BUILD)

# The unit and integration tests once more under AddressSanitizer + UBSan.
test-sanitize: setup
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELORA_WERROR=ON -DPELORA_SANITIZE=address
	ninja -C $(BUILD_ASAN) -j $(JOBS) newswire pelora-feed \
	  $$(ninja -C $(BUILD_ASAN) -t targets all | sed -n 's/^\([a-z0-9_]*_tests\): phony$$/\1/p')
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

# The concurrency tests (suites named *Concurrency) under ThreadSanitizer.
test-tsan: setup
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELORA_WERROR=ON -DPELORA_SANITIZE=thread
	ninja -C $(BUILD_TSAN) -j $(JOBS) $$(ninja -C $(BUILD_TSAN) -t targets all | sed -n 's/^\([a-z_]*_tests\): phony$$/\1/p')
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/tsan.supp \
	  ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS) -L concurrency

# A short libFuzzer run of every harness; longer runs by hand with FUZZ_SECONDS.
# This clang build also enforces -Wthread-safety on every library of the
# program (the harnesses reach all of them but the hosts, the window and the tray).
fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORA_WERROR=ON -DPELORA_SANITIZE=fuzzer
	ninja -C $(BUILD_FUZZ) -j $(JOBS) pelora_host pelora_desktop pelora_tray \
	  $$(ninja -C $(BUILD_FUZZ) -t targets all | sed -n 's/^\([a-z0-9_]*_fuzz\): phony$$/\1/p')
	bash scripts/fuzz.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

bench: build
	bash scripts/bench.sh $(BUILD)

format:
	find src tools bench -name '*.h' -o -name '*.cc' -o -name '*.cpp' | xargs clang-format -i

# Everything CI runs.
ci: test test-sanitize test-tsan fuzz

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_FUZZ)
