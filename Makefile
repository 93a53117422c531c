# Thin wrapper over CMake. `make test` and `make demo` first install what a fresh
# Debian machine lacks, and do nothing when everything is present.
PACKAGES := cmake g++ make libncurses-dev libgtest-dev libbenchmark-dev libsqlite3-dev tmux
BUILD    := build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test demo clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  sudo=$$( [ "$$(id -u)" -eq 0 ] || echo sudo ); \
	  echo "installing:" $$missing; \
	  $$sudo apt-get update && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	rm -rf demo && mkdir -p demo
	@if [ -x $(BUILD)/make_sample ]; then $(BUILD)/make_sample --records 300 --damage demo/ADDRESS.ADR; fi
	cd demo && ../$(BUILD)/adrfix

clean:
	rm -rf $(BUILD) demo
