# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= 2

.PHONY: run test build build-tests setup clean windows windows-tests bench fuzz sanitizers package

# What the suite needs (tools/setup.sh names the sets: run, demo, test, package).
setup:
	@bash tools/setup.sh test

# The program alone, with only what building it needs installed.
build:
	@bash tools/setup.sh run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDD_BUILD_TESTS=OFF
	cmake --build $(BUILD) -j$(JOBS)

# The program and the test suite.
build-tests: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDD_BUILD_TESTS=ON
	cmake --build $(BUILD) -j$(JOBS)

# With a display, start the recorder; without one, show it working on a private X server and
# sound server (installed then, and only then), started by the test lab's ddlab.
run: build
	@if [ -n "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ]; then \
		cd $(BUILD) && ./dongdong-recorder; \
	else \
		bash tools/setup.sh demo && \
		cmake -S . -B $(BUILD) -DDD_BUILD_LAB=ON >/dev/null && \
		cmake --build $(BUILD) -j$(JOBS) --target ddlab && \
		bash tools/demo.sh $(BUILD); \
	fi

# The suite, then the checks that need builds of their own: the suite again under ASan + UBSan
# (the real program's end-to-end run among it, leak check included), the audio tests under
# TSan, and the WAV reader fuzzed for a minute. Any failure, sanitizer report or finding fails.
# The Windows builds are a step before CTest, not tests: CTest only runs what they made, and a
# Windows test whose build is missing fails saying so.
test: build-tests windows-tests
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 600
	@$(MAKE) --no-print-directory sanitizers fuzz

# The Windows builds' folders are set once, in $(BUILD)'s CMake cache (DD_WIN32_BUILD_DIR and
# DD_WIN64_BUILD_DIR); until it has them, build-win32/ and build-win64/ here
# (tools/windows-build-dir.sh). Looked up when a recipe runs, after build-tests configured $(BUILD).
windows_dir = $$(bash tools/windows-build-dir.sh $(BUILD) $(1))

# What the suite runs of the Windows builds: the 32-bit release with the Win32 window tests and
# the test programs run under Wine, and the same for 64-bit, kept compiling.
WINDOWS_TEST_TARGETS := dongdong-recorder window_win32_test window_dpi_win32_test wine_tests

windows-tests: build-tests
	JOBS=$(JOBS) bash tools/build-windows.sh i686 "$(call windows_dir,32)" $(WINDOWS_TEST_TARGETS)
	JOBS=$(JOBS) bash tools/build-windows.sh x86_64 "$(call windows_dir,64)" $(WINDOWS_TEST_TARGETS)

# The Windows program, cross-built with MinGW-w64 into the folders above:
# build-win32/dongdong-recorder.exe (32-bit, the release, which the tests run under 32-bit Wine)
# and build-win64/dongdong-recorder.exe (64-bit). Both are single static executables.
WINDOWS_PACKAGES := g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64

windows:
	@bash tools/setup.sh test $(WINDOWS_PACKAGES)
	JOBS=$(JOBS) bash tools/build-windows.sh i686 "$(call windows_dir,32)" dongdong-recorder
	JOBS=$(JOBS) bash tools/build-windows.sh x86_64 "$(call windows_dir,64)" dongdong-recorder
	@ls -l "$(call windows_dir,32)/dongdong-recorder.exe" "$(call windows_dir,64)/dongdong-recorder.exe"

# The benchmarks (bench/run.sh): the recorder against parecord, pw-record and a minimal Qt window
# on a private X server and sound servers; prints a table and appends it to bench/RESULTS.md. Assumes
# `make test` has set the machine up; adds the X test extension's headers for the click tool.
bench:
	@bash tools/setup.sh test libx11-dev libxtst-dev
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDD_BUILD_BENCH=ON
	cmake --build $(BUILD) -j$(JOBS) --target bench_all
	bash bench/run.sh $(BUILD)

# The WAV reader under libFuzzer with ASan and UBSan, for a bounded time (FUZZ_SECONDS, 60).
fuzz: setup
	bash tests/fuzz/run.sh build-fuzz

# The Linux suite under ASan + UBSan (leaks included), and the audio tests under TSan.
sanitizers: setup
	JOBS=$(JOBS) bash tools/sanitizers.sh asan
	JOBS=$(JOBS) bash tools/sanitizers.sh tsan

# The releases, in $(PACKAGE_BUILD)/package: the Debian package
# dongdong-recorder_<version>-1_amd64.deb (CPack, from the install rules in packaging/), built in
# a folder of its own with Debian's hardening flags (dpkg-buildflags) and checked with lintian,
# and the Windows release, as dongdong-recorder-<version>-win32.zip (the 32-bit exe, a README.txt
# and the licence) and as the installer dongdong-recorder-<version>-win32-setup.exe (NSIS).
PACKAGE_BUILD ?= build-package

package:
	@bash tools/setup.sh package
	DEB_BUILD_MAINT_OPTIONS=hardening=+all; export DEB_BUILD_MAINT_OPTIONS; \
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDD_BUILD_TESTS=OFF
	cmake --build $(PACKAGE_BUILD) -j$(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs \
		$(PACKAGE_BUILD)/package/dongdong-recorder_*.deb
	JOBS=$(JOBS) bash tools/build-windows.sh i686 "$(call windows_dir,32)" dongdong-recorder
	bash packaging/windows-zip.sh "$(call windows_dir,32)/dongdong-recorder.exe" \
		$(PACKAGE_BUILD)/package
	bash packaging/windows-installer.sh "$(call windows_dir,32)/dongdong-recorder.exe" \
		$(PACKAGE_BUILD)/package
	@ls -l $(PACKAGE_BUILD)/package/*.deb $(PACKAGE_BUILD)/package/*.zip \
		$(PACKAGE_BUILD)/package/*-setup.exe

clean:
	rm -rf $(BUILD)
