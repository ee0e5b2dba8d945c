#!/usr/bin/env bash
# clang-tidy with the project's checks (.clang-tidy) over every C++ source of the Release build's
# compile commands (build/release, made by scripts/test.sh or the release preset). Exits non-zero
# on any finding.
#
#   bash scripts/tidy.sh [PATH-REGEX...]     # default: src/ sim/ tests/ fuzz/
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[[ -f build/release/compile_commands.json ]] || {
  echo "build/release/compile_commands.json is missing: configure the Release build first" >&2
  exit 2
}
command -v run-clang-tidy-16 >/dev/null || bash scripts/install-deps.sh --tidy >/dev/null
(($#)) || set -- "$root/src/" "$root/sim/" "$root/tests/" "$root/fuzz/"
# The compile commands are GCC's: clang reads C++23 as c++2b, and libstdc++ 12 offers std::expected
# only where the compiler announces C++20 concepts in full.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run-clang-tidy-16 -p build/release -quiet -j "$(nproc)" -extra-arg=-std=c++2b -extra-arg=-D__cpp_concepts=202002L \
  -extra-arg=-Wno-macro-redefined -extra-arg=-Wno-unknown-warning-option "$@" >"$log" 2>&1 || true
if grep -E '(warning|error): .*\[[a-z]' "$log" | sort -u; then
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "clang-tidy: no findings"
