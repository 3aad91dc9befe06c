# QUELM: build, test, demo, install and package.  Each target installs the Debian packages its
# own purpose needs (scripts/deps.sh): `make`, `make build` and `make install` only the build
# tools; `make test`, `make demo` and `make deb` what they use besides.

PREFIX ?= /usr/local
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
BUILD  ?= build
ASAN_BUILD ?= build-asan
DEB_BUILD ?= build-deb

.PHONY: all deps-build deps-test deps-demo deps-deb build test test-plain test-asan \
  demo install deb bench torture fuzz clean

all: build

deps-build deps-test deps-demo deps-deb: deps-%:
	@bash scripts/deps.sh $*

# The build tree: configured, then built.  Each target that builds first installs what it needs.
define compile
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
endef

build: deps-build
	$(compile)

test: test-plain test-asan

# GoogleTest is found when the tree is configured, so the test tools come first.
test-plain: deps-test
	$(compile)
	@cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps-test
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUELM_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -E '^E2e'

demo: deps-demo
	$(compile)
	@bash scripts/demo.sh $(BUILD)

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, from a tree of its own built with Debian's hardening flags.
deb: deps-deb
	@export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	  cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELM_TESTS=OFF \
	    -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" >/dev/null
	@cmake --build $(DEB_BUILD) -j $(JOBS)
	@bash packaging/deb.sh $(DEB_BUILD) $(DEB_BUILD)

bench: deps-test
	$(compile)
	@bash bench/run.sh $(BUILD)

# Whole runs killed (SIGKILL of the process group) at random moments, then a normal run, for
# every kind: `make torture TRIALS=200 SEED=7`.  `make test` runs a few of them.
TRIALS ?= 200
SEED   ?= 1
torture: deps-test
	$(compile)
	@cd $(BUILD) && QUELM_TORTURE_TRIALS=$(TRIALS) QUELM_TORTURE_SEED=$(SEED) \
	  ./quelm_tests --gtest_filter='E2eTorture.*' | grep -E 'FIGURES|OK|FAILED|Failure'

fuzz: deps-build
	@bash fuzz/run.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEB_BUILD) build-fuzz
