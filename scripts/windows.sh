#!/usr/bin/env bash
# The Windows form of the service, built and tested on Debian: installs what it needs, cross-builds
# OpenSSL and nghttp2 from Debian's source packages into a cache folder outside the checkout
# (once; a later run finds them there), builds Release for 64-bit Windows with MinGW-w64 into
# build/windows (ornika-connector.exe linked statically, the simulated TSE library's DLL,
# tse-sim-tool.exe, the unit tests and the MSI), and runs the Windows tests under Wine.
#
#   bash scripts/windows.sh            everything
#   bash scripts/windows.sh build      build only (no tests)
#
# ORNIKA_WINDOWS_CACHE moves the cache (default ~/.cache/ornika-windows), ORNIKA_JOBS sets the
# number of parallel jobs (default: the number of cores), ORNIKA_WERROR=ON fails on warnings.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${ORNIKA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ornika-windows}
prefix=$cache/prefix
jobs=${ORNIKA_JOBS:-$(nproc)}
build=$root/build/windows
werror=${ORNIKA_WERROR:-OFF}
[[ "${CI:-}" == "true" ]] && werror=ON
what=${1:-all}
triplet=x86_64-w64-mingw32

step() { echo "=== windows: $* ==="; }

# Debian's packages: the cross compiler, MinGW's zlib, Wine, msitools' wixl, and the sources'
# build tools.
install_packages() {
  local packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev cmake ninja-build perl make
                  libboost1.81-dev libfmt-dev nlohmann-json3-dev googletest dpkg-dev
                  wine wine64 msitools wixl curl python3 python3-h2 openssl git)
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  step "installing ${missing[*]}"
  local sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

# fetch_source PACKAGE: unpacks Debian's source package PACKAGE below $cache/sources (once) and
# prints its folder. A private apt configuration holds the deb-src lines, so the machine's own is
# left as it is.
fetch_source() {
  local package=$1 apt=$cache/apt
  mkdir -p "$cache/sources"
  local folder
  folder=$(find "$cache/sources" -maxdepth 1 -type d -name "$package-[0-9]*" | head -n 1)
  if [[ -z $folder ]]; then
    if [[ ! -f $apt/lists/done ]]; then
      mkdir -p "$apt/lists/partial"
      local suite
      suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
      printf 'deb-src http://deb.debian.org/debian %s main\ndeb-src http://deb.debian.org/debian %s-updates main\n' \
        "$suite" "$suite" >"$apt/sources.list"
      apt-get -q -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$apt/lists" update >&2
      touch "$apt/lists/done"
    fi
    (cd "$cache/sources" && apt-get -q -o Dir::Etc::SourceList="$apt/sources.list" \
      -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists="$apt/lists" source "$package" >&2)
    folder=$(find "$cache/sources" -maxdepth 1 -type d -name "$package-[0-9]*" | head -n 1)
  fi
  echo "$folder"
}

build_openssl() {
  [[ -f $prefix/lib/libssl.a && -f $prefix/lib/libcrypto.a ]] && return 0
  step "cross-building OpenSSL (once)"
  local source
  source=$(fetch_source openssl)
  local work=$cache/work/openssl
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && "$source/Configure" mingw64 --cross-compile-prefix=$triplet- no-shared no-tests \
     --prefix="$prefix" --libdir=lib >/dev/null &&
   make -s -j "$jobs" build_libs >/dev/null && make -s install_dev >/dev/null)
  rm -rf "$work"
}

build_nghttp2() {
  [[ -f $prefix/lib/libnghttp2.a ]] && return 0
  step "cross-building nghttp2 (once)"
  local source
  source=$(fetch_source nghttp2)
  local work=$cache/work/nghttp2
  rm -rf "$work"
  # The Windows runtime has no clock_gettime: without this the library calls it undeclared.
  cmake -S "$source" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_LIB_ONLY=ON \
    -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DHAVE_CLOCK_GETTIME=0 >/dev/null
  cmake --build "$work" -j "$jobs" >/dev/null
  cmake --install "$work" >/dev/null
  rm -rf "$work"
}

build_windows() {
  step "configure and build (Release, MinGW-w64) in build/windows"
  ORNIKA_WINDOWS_PREFIX=$prefix cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DORNIKA_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DORNIKA_BUILD_TESTS=ON -DORNIKA_INSTALL_DIR= -DORNIKA_WERROR="$werror" >/dev/null
  cmake --build "$build" -j "$jobs"
}

# The MSI (wixl): the service and its TSE library, stripped, with the version of the build. The
# MSI's version is <major>.<minor>.<commits> of the build's <release>+<commits>.g<revision>, so
# that every later build upgrades an earlier one.
build_msi() {
  step "MSI"
  local version
  version=$(sed -n 's/.*"\([0-9][^"]*\)".*/\1/p' "$build/generated/build_version.cpp" | head -n 1)
  local release=${version%%+*} commits=0
  [[ $version == *+* ]] && commits=${version#*+} && commits=${commits%%.*}
  local product_version
  product_version=$(echo "$release" | cut -d. -f1-2).$commits
  local stage=$build/msi-stage
  rm -rf "$stage" && mkdir -p "$stage"
  $triplet-strip -o "$stage/ornika-connector.exe" "$build/ornika-connector.exe"
  $triplet-strip -o "$stage/libworm_simulator.dll" "$build/libworm_simulator.dll"
  (cd "$build" && wixl -a x64 -D ProductName="Quandel Ornika Connector" -D Manufacturer=Quandel \
     -D VendorFolder=Quandel -D ProductFolder=Ornika -D ProductVersion="$product_version" \
     -D Version="${version:-unreleased}" -D StageDir=msi-stage -D TSELibraryName=libworm_simulator.dll \
     -o ornika-connector.msi "$root/packaging/windows/ornika-connector.wxs")
  echo "build/windows/ornika-connector.msi: version $product_version (${version:-unreleased})"
}

# A fresh Wine prefix of our own (never the user's ~/.wine), without its desktop integration.
new_wine_prefix() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
  rm -rf "$WINEPREFIX"
  wine wineboot --init >/dev/null 2>&1
  wineserver --wait
}

unit_tests() {
  step "unit tests under Wine"
  new_wine_prefix "$build/wine-unit"
  (cd "$build" && ctest --output-on-failure -L windows --timeout 600)
  wineserver -k || true
}

install_packages
mkdir -p "$cache"
build_openssl
build_nghttp2
build_windows
build_msi
if [[ $what == build ]]; then exit 0; fi
unit_tests
step "end-to-end test of the MSI and the service under Wine"
bash "$root/tests/windows/e2e_wine.sh" "$build" "$build/ornika-connector.msi"
