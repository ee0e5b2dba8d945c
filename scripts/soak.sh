#!/usr/bin/env bash
# Soak of the real service under AddressSanitizer and UndefinedBehaviorSanitizer: builds the
# binary in build/asan (the test suite's sanitizer build; ornika-connector-test, whose installation
# folder is build/asan/test-install), then runs scripts/soak/soak.py for SECONDS of load with faults over
# simulated TSEs on 127.0.0.1 and prints its counts last. Exits non-zero when a check failed.
#
#   bash scripts/soak.sh SECONDS [--clients N] [--tses N] [--seed N]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:?usage: soak.sh SECONDS [--clients N] [--tses N] [--seed N]}
shift

bash scripts/install-deps.sh >/dev/null
build="$root/build/asan"
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORNIKA_SANITIZE=address \
    -DORNIKA_BUILD_TESTS=ON -DORNIKA_INSTALL_DIR= >/dev/null
fi
# The copy of the service whose installation folder is build/asan/test-install.
cmake --build "$build" -j "$(nproc)" --target ornika-connector-test >/dev/null

python=/usr/bin/python3  # Debian's, which python3-h2 extends
[[ -x $python ]] || python=python3
exec "$python" "$root/scripts/soak/soak.py" "$seconds" --binary "$build/ornika-connector-test" \
  --install-dir "$build/test-install" "$@"
