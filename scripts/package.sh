#!/usr/bin/env bash
# Builds the service in Release (the folder build/release, which the test suite's Release build
# shares) and makes its Debian package under build/package/. The package holds the service, its
# TSE library (the simulator; ORNIKA_TSE_LIBRARY=/path/to/library links and packs another with
# the same C interface), the systemd unit and the maintainer scripts.
#
#   bash scripts/package.sh             -> build/package/ornika-connector_<version>_<arch>.deb
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[[ ${ORNIKA_SKIP_DEPS:-} == 1 ]] || bash scripts/install-deps.sh

build="$root/build/release"
out="$root/build/package"

echo "=== package: configure and build ($build) ==="
# The packaged executable must use the flavour's installation folder: a relocation left in the
# cache by an earlier build is reset here, and so is a TSE library not asked for now.
configure_args=(-DORNIKA_INSTALL_DIR= "-DORNIKA_TSE_LIBRARY=${ORNIKA_TSE_LIBRARY:-}")
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  # A build folder of its own: no tests needed for the package.
  configure_args+=(-DORNIKA_BUILD_TESTS=OFF)
fi
cmake --preset package "${configure_args[@]}" >/dev/null
cmake --build --preset package -j "$(nproc)"

echo "=== package: Debian package ($out) ==="
rm -rf "$out"
cpack --preset package
deb=$(ls "$out"/ornika-connector_*.deb)
rm -rf "$out/_CPack_Packages"
dpkg-deb --field "$deb" Package Version Architecture Depends
echo "=== package: $deb ==="
