# make        build build/pondel
# make run    build, then run Pondel on a scratch copy of examples/node
# make test   build, then run every test (unit, scenario, interop) but the long fault runs
# make faults build, then run the long fault runs (kills, full disks; needs root to mount)
# Each target first installs what a fresh Debian 12 machine lacks.

BUILD    ?= build
JOBS     ?= $(shell nproc)
PACKAGES := g++ cmake make bison libgtest-dev libgmock-dev python3 faketime
PEERS    := binkd crashmail

.PHONY: all deps peers configure run test faults clean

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
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE faults

# ---- Fault runs ----
# Twenty kills per scenario over 1000 messages, and full disks (a tmpfs
# mounted as root; skipped without). One at a time: they time runs to aim kills.
faults: configure
	@cmake --build $(BUILD) --target pondel fault_tests -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -L faults

clean:
	rm -rf $(BUILD) run
