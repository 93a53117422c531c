# Thin wrapper over CMake. `make`, `make test` and `make demo` first install
# what the build and the tests need and the machine lacks (Debian packages,
# through apt-get), and do nothing when everything is present.
#
#   make test JOBS=4                   parallel jobs (default: cores, at most 8)
#   make test ADRFIX_WERROR=ON         warnings are errors (what .ci/run asks for)
#   make install PREFIX=/usr DESTDIR=/tmp/pkg
#   make uninstall                     removes exactly what the last install placed
BUILD   := build
PREFIX  ?= /usr/local
DESTDIR ?=
JOBS    ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ $$n -gt 8 ] && n=8; echo $$n)
# Warnings as errors only when asked for by name (.ci/run does); given to
# every configure, so that the choice cached in a build directory is always
# this one.
ADRFIX_WERROR ?= OFF
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DADRFIX_WERROR=$(ADRFIX_WERROR)

# Commands the build and the tests run, each with the Debian package that
# brings it. tmux, python3 and the access-list and attribute tools serve the
# whole-program tests only (they are skipped without them).
TOOLS := cmake:cmake c++:g++ make:make tmux:tmux python3:python3 setfacl:acl setfattr:attr
# Files, each with the Debian package that brings it: the locale sources
# that whole-program tests build a day-first and a year-first locale from
# with localedef.
DATA := /usr/share/i18n/locales/en_GB:locales /usr/share/i18n/locales/sv_SE:locales /usr/share/i18n/charmaps/UTF-8.gz:locales
# Libraries are looked for by CMake itself (cmake/probe), which names the
# Debian packages of those it cannot find.

.PHONY: all deps build test test-sanitize test-thread fuzz demo bench install uninstall clean

all: build

deps:
	@missing=""; \
	for t in $(TOOLS); do command -v $${t%%:*} >/dev/null 2>&1 || missing="$$missing $${t#*:}"; done; \
	for f in $(DATA); do [ -e $${f%%:*} ] || case " $$missing " in *" $${f#*:} "*) ;; *) missing="$$missing $${f#*:}";; esac; done; \
	if command -v cmake >/dev/null 2>&1 && command -v c++ >/dev/null 2>&1; then \
	  mkdir -p $(BUILD); rm -f $(BUILD)/probe/missing.txt; \
	  if cmake -S cmake/probe -B $(BUILD)/probe >$(BUILD)/probe.log 2>&1; then \
	    missing="$$missing $$(cat $(BUILD)/probe/missing.txt)"; \
	  else \
	    echo "the library probe failed (see $(BUILD)/probe.log)"; \
	  fi; \
	else \
	  missing="$$missing libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev"; \
	fi; \
	missing=$$(echo $$missing); \
	if [ -n "$$missing" ]; then \
	  if ! command -v apt-get >/dev/null 2>&1; then \
	    echo "no apt-get here: install these (Debian package names) by hand: $$missing"; \
	  else \
	    sudo=; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
	    echo "installing: $$missing"; \
	    $$sudo apt-get update && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y $$missing; \
	  fi; \
	fi

build: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS (libFuzzer with clang, in build-fuzz),
# starting from the corpus in tests/fuzz/corpus; what it finds is written
# to build-fuzz (crash-*), and new inputs go to build-fuzz/corpus-*.
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang++ (apt-get install clang libclang-rt-dev)"; exit 1; }
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DADRFIX_FUZZ=ON -DADRFIX_WERROR=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_datafilepass fuzz_indexcheck
	for t in datafilepass:pass indexcheck:index; do \
	  name=$${t%%:*}; corpus=$${t##*:}; \
	  mkdir -p $(FUZZ_BUILD)/corpus-$$corpus && \
	  (cd $(FUZZ_BUILD) && ASAN_OPTIONS=detect_leaks=0 ./fuzz_$$name -max_total_time=$(FUZZ_SECONDS) \
	    -max_len=65536 -timeout=10 corpus-$$corpus ../tests/fuzz/corpus/$$corpus) || exit 1; \
	done

# The whole suite again under the address and undefined-behaviour
# sanitizers, in a build directory of its own.
SANITIZE_BUILD := build-asan
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DADRFIX_SANITIZE=ON -DADRFIX_WERROR=$(ADRFIX_WERROR)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The suite under the thread sanitizer, which watches the index passes that
# run on threads of their own. Left out: the check that every standard stream
# is /dev/null, because the sanitizer's runtime holds descriptors of its own.
THREAD_BUILD := build-tsan
test-thread: deps
	cmake -S . -B $(THREAD_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DADRFIX_SANITIZE_THREAD=ON -DADRFIX_WERROR=$(ADRFIX_WERROR)
	cmake --build $(THREAD_BUILD) -j $(JOBS)
	cd $(THREAD_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -E '^e2e_standard_streams$$'

# adrfix against SQLite on the same keys (minutes; Python 3 from TOOLS;
# see bench/README.md).
bench: build
	bench/compare $(BUILD)

# Only the program and the sample generator are built; `make test` builds
# the rest.
demo: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target adrfix make_sample
	rm -rf demo && mkdir -p demo
	$(BUILD)/make_sample --records 300 --damage demo/ADDRESS.ADR
	cd demo && ../$(BUILD)/adrfix

# The program, its man page and its documentation under PREFIX (staged under
# DESTDIR when given): only the program is built and only the component
# adrfix installed. What was placed, with DESTDIR and PREFIX, goes to
# $(BUILD)/install_record.txt.
STAGE = $(if $(DESTDIR),$(abspath $(DESTDIR)))
install: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target adrfix
	DESTDIR="$(STAGE)" cmake --install $(BUILD) --prefix "$(PREFIX)" --component adrfix

# Removes exactly what the last install placed, under the DESTDIR and PREFIX
# it recorded; refuses when DESTDIR or PREFIX are given and differ.
uninstall:
	cmake -DRECORD=$(BUILD)/install_record.txt -DDESTDIR="$(STAGE)" \
	  $(if $(filter command line environment,$(origin PREFIX)),-DPREFIX="$(PREFIX)") \
	  -P cmake/uninstall.cmake

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) demo
