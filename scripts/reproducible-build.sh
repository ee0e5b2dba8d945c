#!/usr/bin/env bash
# Checks that the service builds reproducibly: two clones of the same commit in different folders
# (of different lengths), each built in Release as the package builds it (Debian's hardening
# flags, the folders mapped out of the binary), give byte-identical programs, and neither holds the
# path of its folder. Not part of the suite: it builds the service twice from cold (without the
# compiler cache, which would hand the second build the first one's objects), several minutes.
#
#   bash scripts/reproducible-build.sh [COMMIT]     (default: HEAD; exits non-zero on a difference)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse --verify "${1:-HEAD}^{commit}")
work=$(mktemp -d /tmp/ornika-reproducible-XXXXXX)
trap 'rm -rf "$work"' EXIT
jobs=${ORNIKA_JOBS:-4}

build() {
  local folder=$1
  git clone -q --no-checkout "$root" "$folder"
  git -C "$folder" checkout -q "$commit"
  CCACHE_DISABLE=1 cmake -S "$folder" -B "$folder/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DORNIKA_BUILD_TESTS=OFF -DORNIKA_INSTALL_DIR= >/dev/null
  CCACHE_DISABLE=1 cmake --build "$folder/build" -j "$jobs" --target ornika-connector worm_simulator >/dev/null
}

echo "=== building $commit in two folders ==="
build "$work/a"
build "$work/second-folder-with-a-longer-name"

status=0
for file in ornika-connector libworm_simulator.so; do
  first="$work/a/build/$file"
  second="$work/second-folder-with-a-longer-name/build/$file"
  if cmp -s "$first" "$second"; then
    echo "same: $file ($(sha256sum <"$first" | cut -c 1-16))"
  else
    echo "DIFFERENT: $file"
    status=1
  fi
  for folder in "$work/a" "$work/second-folder-with-a-longer-name"; do
    if grep -q -a -F "$folder" "$folder/build/$file"; then
      echo "PATH LEFT: $file holds $folder"
      status=1
    fi
  done
done
exit $status
