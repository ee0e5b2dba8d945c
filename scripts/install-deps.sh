#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking the service needs.
# Idempotent: packages already present are left as they are. Nothing comes from anywhere else.
set -euo pipefail

packages=(
  build-essential cmake ninja-build git pkg-config
  libboost1.81-dev libboost-url1.81-dev libboost-stacktrace1.81-dev
  libssl-dev openssl zlib1g-dev nlohmann-json3-dev libfmt-dev
  googletest libgtest-dev libgmock-dev
  libnghttp2-dev
  curl wrk nghttp2-client ca-certificates
  python3 python3-yaml
  # The JavaScript example client and its test (Node.js's standard library only).
  nodejs
  # The formatting check (clang-format reads .clang-format).
  clang-format
  # MinGW-w64 compiles the Windows-only sources.
  g++-mingw-w64-x86-64-posix
  # Fuzzing (libFuzzer comes with clang's runtime; clang 16 is the first Debian clang whose C++20
  # support lets libstdc++ 12 offer std::expected) and the soak (h2 for HTTP/2).
  clang-16 libclang-rt-16-dev python3-h2
  # The Debian package: its checks and what its maintainer scripts call.
  lintian systemd adduser init-system-helpers hostname
  # hardening-check (devscripts) for the package's binary; go-md2man makes its manual page.
  devscripts go-md2man man-db
)
# The benchmarks (bench/run.sh, bench/instructions.sh) also run nginx as their reference server, and
# valgrind counts instructions; installing it only then
# keeps a test machine free of a web server that its package would start.
if [[ ${1:-} == --bench ]]; then
  packages+=(nginx python3 valgrind)
fi
# clang-tidy (scripts/tidy.sh) only when asked for.
if [[ ${1:-} == --tidy ]]; then
  packages+=(clang-tidy-16)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
