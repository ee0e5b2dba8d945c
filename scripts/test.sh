#!/usr/bin/env bash
# Sets up the machine and runs the whole test suite three times: in Release, under
# AddressSanitizer with UndefinedBehaviorSanitizer, and the concurrency tests under
# ThreadSanitizer. Each build has its own folder under build/; the tests that run the real binary
# run its test copy, whose installation folder is build/<name>/test-install. Besides: the Debian
# package, made from the Release build and tested installed (stage "package"), and the
# Windows build tested under Wine (stage "windows", scripts/windows.sh). Stage "format" fails on any C or C++
# source that clang-format (.clang-format) would change. Stage "hostile" runs hostile clients
# against the Release build (scripts/hostile.sh, short form).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh

jobs=$(nproc)
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON

# configure_and_test NAME SANITIZER BUILD_TYPE TARGETS [ctest arguments...]
# TARGETS is "all" or a comma-separated list of the test executables to build.
configure_and_test() {
  local name=$1 sanitizer=$2 type=$3 targets=$4
  shift 4
  local dir="$root/build/$name"
  echo "=== $name: configure and build ==="
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DORNIKA_SANITIZE="$sanitizer" \
    -DORNIKA_WERROR="$werror" -DORNIKA_BUILD_TESTS=ON -DORNIKA_INSTALL_DIR= >/dev/null
  if [[ $targets == all ]]; then
    cmake --build "$dir" -j "$jobs"
  else
    cmake --build "$dir" -j "$jobs" --target ${targets//,/ }
  fi
  echo "=== $name: tests ==="
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 "$@")
}

# The Debian package, made by scripts/package.sh in build/release (after the release stage only
# packing is left to do), checked by lintian, then installed on this machine and tested there.
package_stage() {
  echo "=== package: build ==="
  ORNIKA_SKIP_DEPS=1 bash "$root/scripts/package.sh"
  local deb
  deb=$(ls "$root"/build/package/ornika-connector_*.deb)
  echo "=== package: lintian ==="
  # Every tag, pedantic ones included, is shown; errors and warnings fail the stage, and so does
  # any hardening tag whatever its level.
  local tags
  tags=$(lintian --pedantic --fail-on error,warning "$deb") || { echo "$tags"; return 1; }
  echo "$tags"
  if grep -q "hardening" <<<"$tags"; then
    echo "lintian: hardening tags" >&2
    return 1
  fi
  echo "=== package: installed package test ==="
  cmake --build "$root/build/release" --target tse-sim-tool
  bash "$root/tests/package/installed_package_test.sh" "$deb" "$root/build/release/tse-sim-tool"
}

# The Windows form: built with MinGW-w64 (OpenSSL and nghttp2 cross-built from Debian's sources
# once, into a cache outside the checkout) and tested under Wine, by scripts/windows.sh.
windows_stage() {
  echo "=== windows: Windows build and tests under Wine ==="
  ORNIKA_WERROR=$werror bash "$root/scripts/windows.sh"
}

# Every C and C++ source the repository tracks, as .clang-format lays it out. Run
# `git ls-files '*.cpp' '*.hpp' '*.c' '*.h' | xargs clang-format -i` to format the tree.
format_stage() {
  echo "=== format: every tracked C and C++ source as clang-format lays it out ==="
  git -C "$root" ls-files -z '*.cpp' '*.hpp' '*.c' '*.h' | (cd "$root" && xargs -0 clang-format --dry-run --Werror)
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Fuzzing and soak: every fuzz target for a short time (clang build in build/fuzz), then the soak
# of the AddressSanitizer build's binary with faults (scripts/soak.sh).
fuzz_and_soak() {
  local fuzz_seconds=${ORNIKA_FUZZ_SECONDS:-20} soak_seconds=${ORNIKA_SOAK_SECONDS:-120}
  echo "=== fuzz: every target for $fuzz_seconds s ==="
  bash "$root/scripts/fuzz.sh" "$fuzz_seconds"
  echo "=== soak: $soak_seconds s ==="
  bash "$root/scripts/soak.sh" "$soak_seconds"
}

# Hostile clients against the Release build's binary on 127.0.0.1 (scripts/hostile.sh --short, a
# few minutes): each row's memory, threads and another client's latency within their bounds, and
# the service alive throughout. Rows left out: see the README's reliability section.
hostile_rows=${ORNIKA_HOSTILE_ROWS:-"1,2,3,4,5,6,7,8,9,10,11,12"}
hostile_stage() {
  echo "=== hostile: hostile clients against the Release build, rows $hostile_rows ==="
  ORNIKA_SKIP_DEPS=1 bash "$root/scripts/hostile.sh" --short --build "$root/build/release" --rows "$hostile_rows"
}

selected=${ORNIKA_TEST_BUILDS:-"format release hostile windows asan tsan package fuzz"}
for build in $selected; do
  case $build in
    release) configure_and_test release "" Release all ;;
    # The descriptor-exhaustion test stays out of this build: UndefinedBehaviorSanitizer checks a
    # virtual call by opening a pipe to learn whether the object's memory is readable, and with no
    # descriptor left it reports a valid object as one with an invalid vptr (seen with strace:
    # pipe2 fails with EMFILE just before the report). It runs in the Release and ThreadSanitizer
    # builds.
    asan) configure_and_test asan address RelWithDebInfo all -E RunningOutOfDescriptors ;;
    # The concurrency tests: the shared mutex, devices and sessions, detection, the server and the
    # API, the simulator, logging.
    tsan) configure_and_test tsan thread RelWithDebInfo test_common,test_devices,test_detect,test_http,test_api,test_sim,test_logging \
            -L concurrency ;;
    package) package_stage ;;
    windows) windows_stage ;;
    format) format_stage ;;
    fuzz) fuzz_and_soak ;;
    hostile) hostile_stage ;;
    *) echo "unknown build: $build" >&2; exit 2 ;;
  esac
done
echo "=== all test builds passed: $selected ==="
