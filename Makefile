# make        build build/pondel
# make run    build pondel and ftndump, then run Pondel on run/ (a copy of
#             examples/node made when run/ does not exist) and show what it did
# make run-fresh   start run/ anew from examples/node, then as make run
# make install     install under PREFIX (/usr/local), DESTDIR honoured; make uninstall
# make deb    build $(BUILD)/pondel_VERSION-1_ARCH.deb
# make test   build, then run every test (unit, scenario, interop) but the long fault runs
# make faults build, then run the long fault runs (kills, full disks; needs root to mount)
# make man, make fuzz, make test-asan, make bench: see their sections below
# Each target first installs what a fresh Debian 12 machine lacks.

BUILD    ?= build
JOBS     ?= $(shell nproc)
PACKAGES := g++ cmake make bison libgtest-dev libgmock-dev python3 faketime
# make deb and its test: dpkg-shlibdeps computes the package's Depends.
PACKAGES += dpkg-dev
PEERS    := binkd crashmail

.PHONY: all deps peers configure run test faults clean
.PHONY: run-fresh clean-run install uninstall deb

all: $(BUILD)/pondel

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null || exit 1; \
	  else \
	    echo "Missing packages. Run as root:"; \
	    echo "  apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

# Real FidoNet peers for the interop tests; without root the tests skip.
peers:
	@missing=""; for p in $(PEERS); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ] && [ -f ../shared/peers/install-peers.sh ]; then \
	    bash ../shared/peers/install-peers.sh >/dev/null 2>&1 || echo "Peers not installed; interop tests will skip."; \
	  else \
	    echo "Peers missing:$$missing; interop tests will skip."; \
	  fi; \
	fi

configure: deps
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

$(BUILD)/pondel: configure FORCE
	@cmake --build $(BUILD) --target pondel -j $(JOBS)

FORCE:

# The node in run/ keeps its state between runs, as a real node does: a
# second run shows what is left to do. run-fresh (or clean-run) starts over.
run: configure
	@env -u MAKELEVEL cmake --build $(BUILD) --target pondel ftndump -j $(JOBS) >/dev/null || cmake --build $(BUILD) --target pondel ftndump -j 1
	@sh tools/run-example.sh $(BUILD) examples/node run

run-fresh clean-run:
	rm -rf run
	@$(MAKE) --no-print-directory run

# Installation: packaging/install.sh holds the one list of files, used by
# install, uninstall and the package.
PREFIX  ?= /usr/local
DESTDIR ?=

install: $(BUILD)/pondel
	@SRC=. BIN=$(BUILD)/pondel PREFIX="$(PREFIX)" DESTDIR="$(DESTDIR)" sh packaging/install.sh install

uninstall:
	@SRC=. PREFIX="$(PREFIX)" DESTDIR="$(DESTDIR)" sh packaging/install.sh uninstall

deb: $(BUILD)/pondel
	@sh packaging/mkdeb.sh $(BUILD)/pondel $(BUILD) .

test: configure peers
	@cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE faults

# ---- Fault runs ----
# Twenty kills per scenario over 1000 messages, and full disks (a tmpfs
# mounted as root; skipped without). One at a time: they time runs to aim kills.
faults: configure
	@cmake --build $(BUILD) --target pondel fault_tests -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -L faults

clean:
	rm -rf $(BUILD) run

# ---- Man pages ----
# make man: cuts the man page sources out of docs/manual.md (docs/pondel.1.md,
# docs/pondel.cfg.5.md), renders them with go-md2man into build/man/, and
# refreshes the rendered copies committed under docs/man/ that make install
# uses, so installing needs no man-page tool.
MANTOOLS := go-md2man
MANPAGES := pondel.1 pondel.cfg.5

.PHONY: man
man:
	@$(MAKE) --no-print-directory deps PACKAGES="$(MANTOOLS)"
	@sh tools/manpages.sh docs/manual.md docs
	@mkdir -p $(BUILD)/man docs/man
	@for p in $(MANPAGES); do \
	  sh tools/md2man.sh docs/$$p.md $(BUILD)/man/$$p || exit 1; \
	  cmp -s $(BUILD)/man/$$p docs/man/$$p || cp $(BUILD)/man/$$p docs/man/$$p; \
	done
	@echo "Man pages: $(addprefix $(BUILD)/man/,$(MANPAGES)) (view with man -l)"

# ---- Benchmarks ----
# make bench   every benchmark beside its peer (crashmail) and its floor, on
#              the disk and on a tmpfs, in one table; Release build in build-rel.
BENCH_BUILD  ?= build-rel
BENCH_COUNT  ?= 100000
BENCH_ROUNDS ?= 3
.PHONY: bench
bench: deps peers
	@test -f $(BENCH_BUILD)/CMakeCache.txt || cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@dpkg -s strace >/dev/null 2>&1 || { [ "$$(id -u)" = 0 ] && apt-get install -y -qq strace >/dev/null; } || true
	@command -v perf >/dev/null 2>&1 || { [ "$$(id -u)" = 0 ] && apt-get install -y -qq linux-perf >/dev/null; } || true
	@cmake --build $(BENCH_BUILD) --target pondel route_bench nosync scan_bench unpack_bench -j $(JOBS)
	bash bench/run-all.sh $(BENCH_BUILD) $(BENCH_COUNT) $(BENCH_ROUNDS)

# ---- Fuzzing and sanitizer runs ---------------------------------------------
# make fuzz       builds every libFuzzer target with clang (ASan + UBSan) into
#                 FUZZ_BUILD and runs them one after the other, FUZZ_SECONDS
#                 each, on a working copy of fuzz/corpus; fails on any finding.
# make test-asan  builds everything in ASAN_BUILD with ASan + UBSan and runs
#                 the whole ctest suite there.

FUZZ_BUILD    ?= build-fuzz
FUZZ_SECONDS  ?= 60
FUZZ_JOBS     ?= 1
# clang with libFuzzer (libclang_rt.fuzzer comes with libclang-rt-14-dev).
FUZZ_PACKAGES := clang libclang-rt-14-dev bison
ASAN_BUILD    ?= build-asan
ASAN_FLAGS    := -fsanitize=address,undefined -fno-omit-frame-pointer

.PHONY: fuzz test-asan

fuzz:
	@$(MAKE) --no-print-directory deps PACKAGES="$(FUZZ_PACKAGES)"
	JOBS=$(FUZZ_JOBS) fuzz/build.sh $(FUZZ_BUILD)
	BUILD_DIR=$(abspath $(FUZZ_BUILD)) FUZZ_SECONDS=$(FUZZ_SECONDS) nice -n 10 fuzz/run-all.sh

test-asan: deps peers
	@test -f $(ASAN_BUILD)/CMakeCache.txt || cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="$(ASAN_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(ASAN_FLAGS)" >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
