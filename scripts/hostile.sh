#!/usr/bin/env bash
# Hostile clients against the Release build on 127.0.0.1: each row of scripts/hostile/rows.py
# runs in turn (oversized framing, rapid resets, shut flow-control windows, slow readers, lock
# waiters, header-compression bombs, tokens across a restart, costly key exchanges, bad
# configuration values, framing laxness, a full disk) while another client measures its answers.
# Prints per row the resident memory before, at its peak and after, the threads at their peak
# and the other client's p50/p99, and exits non-zero when the service died or a row exceeded a
# bound (see scripts/hostile/hostile.py for the bounds).
#
#   bash scripts/hostile.sh [--short] [--rows 1,3,5] [--build DIR]
#
# --short runs every row at a smaller scale (a few minutes on 2 cores), as the test suite does.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build="$root/build/release"
args=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$(realpath -m "$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done

[[ ${ORNIKA_SKIP_DEPS:-} == 1 ]] || bash scripts/install-deps.sh >/dev/null
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORNIKA_BUILD_TESTS=ON \
    -DORNIKA_INSTALL_DIR= >/dev/null
fi
# The copy of the service whose installation folder is $build/test-install.
cmake --build "$build" -j "$(nproc)" --target ornika-connector-test >/dev/null

python=/usr/bin/python3  # Debian's, which python3-h2 extends
[[ -x $python ]] || python=python3
exec "$python" "$root/scripts/hostile/hostile.py" --binary "$build/ornika-connector-test" \
  --install-dir "$build/test-install" "${args[@]}"
