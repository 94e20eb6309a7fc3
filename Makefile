# Set-up is idempotent: each target first installs what is missing (the project venv with the
# packages pinned in pyproject.toml, GoogleTest from Debian), then builds incrementally.
PYTHON ?= python3
comma := ,
VENV := .venv
VPY := $(VENV)/bin/python
BUILD := build/py
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
export PATH := $(abspath $(VENV))/bin:$(PATH)

.PHONY: all setup build demo stub test test-cpp test-python bench bench-python tsan asan asan-python clean

all: build

$(VPY):
	$(PYTHON) -m venv $(VENV)

# The dev dependency group of pyproject.toml, installed whenever pyproject.toml changes.
$(VENV)/.deps: pyproject.toml | $(VPY)
	$(VPY) -c "import tomllib; print('\n'.join(tomllib.load(open('pyproject.toml','rb'))['dependency-groups']['dev']))" > $(VENV)/requirements.txt
	$(VPY) -m pip install --disable-pip-version-check -q -r $(VENV)/requirements.txt
	touch $@

.PHONY: .gtest
.gtest:
	@dpkg -s libgtest-dev >/dev/null 2>&1 || { $(SUDO) apt-get update -q && $(SUDO) apt-get install -y -q libgtest-dev; }

setup: $(VENV)/.deps .gtest

# One build directory serves both the wheel (pip through meson-python) and the C++ test binaries.
build: setup
	$(VPY) -m pip install --disable-pip-version-check -q --no-build-isolation --no-deps \
		-Cbuild-dir=$(BUILD) -Csetup-args=-Dtests=true -Csetup-args=-Dwerror=true .

demo: build
	$(VPY) examples/tour.py

# The type stub, regenerated from the function declarations of the freshly built module.
stub: build
	$(VPY) src/ruva_python/generate_stub.py

test-cpp: build
	$(VENV)/bin/meson test -C $(BUILD) --print-errorlogs --num-processes 2

test-python: build
	$(VPY) -m pytest -q tests/python

test: test-cpp test-python

# The Python side-by-side table, then the C++ benchmarks of the allocator (against the C library's
# heap), of the executor's fork-join (against OpenMP) and of the linear-algebra methods.
bench: build
	$(VPY) bench/compare.py $(BENCH_ARGS)
	bash bench/alloc/run.sh build/bench 5
	bash bench/parvex/run.sh
	bash bench/linalg/run.sh

bench-python: build
	$(VPY) bench/compare.py $(BENCH_ARGS)

# Sanitizer builds of the C++ tests (no Python module), with the long stress runs switched on. The
# build folders are (re)configured with their options on every run, so a changed option or meson
# file always takes effect.
SAN_SETUP = $(VENV)/bin/meson setup $(if $(wildcard $(1)/build.ninja),--reconfigure) $(1) -Dtests=true \
	-Dmodule=false -Dwerror=true -Dbuildtype=debugoptimized -Db_ndebug=false -Db_sanitize=$(2) >/dev/null

tsan: setup
	$(call SAN_SETUP,build/tsan,thread)
	RUVA_STRESS_SECONDS=20 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
		$(VENV)/bin/meson test -C build/tsan --print-errorlogs --num-processes 1 -t 10

asan: setup
	$(call SAN_SETUP,build/asan,address$(comma)undefined)
	RUVA_STRESS_SECONDS=20 ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1" \
		$(VENV)/bin/meson test -C build/asan --print-errorlogs --num-processes 1 -t 10

# The module itself under AddressSanitizer and UndefinedBehaviorSanitizer, over tests/python. It is
# installed into its own folder (build/asan-python/site, which comes first on PYTHONPATH) and its
# allocator and large buffers come from the system heap (system_heap), so ASAN sees every block.
# The interpreter is not instrumented: the sanitizer runtimes are preloaded into it, and leaks are
# not reported (the interpreter keeps objects alive until exit by design).
ASAN_PY := build/asan-python
SAN_RUNTIMES = $(shell $(CXX) -print-file-name=libasan.so) $(shell $(CXX) -print-file-name=libubsan.so)

asan-python: setup
	$(VPY) -m pip install --disable-pip-version-check -q --no-build-isolation --no-deps --upgrade \
		--target $(ASAN_PY)/site -Cbuild-dir=$(ASAN_PY)/build -Csetup-args=-Dwerror=true \
		-Csetup-args=-Dbuildtype=debugoptimized -Csetup-args=-Db_ndebug=false \
		-Csetup-args=-Db_sanitize=address$(comma)undefined -Csetup-args=-Dsystem_heap=true .
	LD_PRELOAD="$(SAN_RUNTIMES)" PYTHONPATH=$(abspath $(ASAN_PY)/site) \
		ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
		$(VPY) -m pytest -q -p no:cacheprovider tests/python

clean:
	rm -rf build
