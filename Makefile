# make        build build/pondel
# make run    build, then run Pondel on a scratch copy of examples/node
# make test   build, then run every test (unit, scenario, interop)
# make fuzz   build the fuzz targets and run each for FUZZ_SECONDS (see fuzz/README.md)
# make test-asan   every test again, built with AddressSanitizer and UBSan
# Each target first installs what a fresh Debian 12 machine lacks.

BUILD    ?= build
JOBS     ?= $(shell nproc)
PACKAGES := g++ cmake make bison libgtest-dev libgmock-dev python3 faketime
PEERS    := binkd crashmail

.PHONY: all deps peers configure run test clean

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

run: all
	@rm -rf run && mkdir -p run/outbound && cp -r examples/node/. run/
	cd run && ../$(BUILD)/pondel -c pondel.cfg; echo "exit code: $$?"
	@echo "--- files left in run/:"; cd run && find . -type f | sort

test: configure peers
	@cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) run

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
