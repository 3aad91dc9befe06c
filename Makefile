# QUELM: build, test, demo and install.  `make test` and `make demo` install
# what a fresh Debian machine lacks before they start.

PREFIX ?= /usr/local
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
BUILD  ?= build
ASAN_BUILD ?= build-asan
DEB_BUILD ?= build-deb

.PHONY: all deps build test test-plain test-asan demo install deb bench torture fuzz clean

all: build

deps:
	@bash scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: test-plain test-asan

test-plain: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUELM_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -E '^E2e'

demo: build
	@bash scripts/demo.sh $(BUILD)

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, from a tree of its own built with Debian's hardening flags.
deb: deps
	@export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	  cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELM_TESTS=OFF \
	    -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" >/dev/null
	@cmake --build $(DEB_BUILD) -j $(JOBS)
	@bash packaging/deb.sh $(DEB_BUILD) $(DEB_BUILD)

bench: build
	@bash bench/run.sh $(BUILD)

# Whole runs killed (SIGKILL of the process group) at random moments, then a normal run, for
# every kind: `make torture TRIALS=200 SEED=7`.  `make test` runs a few of them.
TRIALS ?= 200
SEED   ?= 1
torture: build
	@cd $(BUILD) && QUELM_TORTURE_TRIALS=$(TRIALS) QUELM_TORTURE_SEED=$(SEED) \
	  ./quelm_tests --gtest_filter='E2eTorture.*' | grep -E 'FIGURES|OK|FAILED|Failure'

fuzz: deps
	@bash fuzz/run.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEB_BUILD) build-fuzz
