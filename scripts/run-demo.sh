#!/usr/bin/env bash
# Brings the service up on this machine with one simulated TSE, for a first look and for the
# README walkthrough: installs what building needs, builds a Release binary whose installation
# folder is demo/install, prepares that folder (a local certificate authority, a server certificate
# signed by it and its key, and a
# configuration whose TSE mount root is demo/tses), plugs in one simulated TSE (identifier NEBK)
# and starts the service in the foreground. Stop it with Ctrl-C; run the script again to restart
# it with the same API token, certificate and TSE data.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build="$root/build/demo"
install="$root/demo/install"
tses="$root/demo/tses"
tse="$tses/tse1"
serial="5fa1c0de0042d00d"
port="4433"

bash scripts/install-deps.sh

echo "=== building the service ($build) ==="
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORNIKA_INSTALL_DIR="$install" \
  -DORNIKA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target ornika-connector tse-sim-tool

mkdir -p "$install" "$tses"

# The certificates: a local certificate authority (demo/install/ca.crt, which a till trusts once;
# its key ca.key stays here) made at the first run, and a server certificate signed by it, issued
# anew at every run for this machine's names and addresses as they are then (localhost and
# loopback, the host name, every interface address: those the banner lists as URLs). The tills
# keep trusting ca.crt (README, "Trusting the demo's certificate").
echo "=== issuing the server certificate ($install/server.crt, signed by $install/ca.crt) ==="
"$build/ornika-connector" --make-certificate --renew-server
rm -f "$install/server.san"  # what earlier versions of this script kept beside a self-signed certificate

# The configuration is written anew on every run (so that it follows the checkout if it moves),
# keeping the API token of an earlier run.
config="$install/ornikaConfig.txt"
token=""
if [[ -f "$config" ]]; then
  token=$(sed -n 's/.*"apiToken": *"\([0-9]\{6\}\)".*/\1/p' "$config")
fi
if [[ -z "$token" ]]; then
  # Six random digits: the digit bytes of a random stream (each digit equally likely).
  token=$(head -c 4096 /dev/urandom | LC_ALL=C tr -dc '0-9' | cut -c 1-6)
fi
json_escape() { sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' <<<"$1"; }
(umask 077 && cat >"$config" <<JSON
{
    "LinuxMountRootDirectory": "$(json_escape "$tses")",
    "LogLevel": "info",
    "Port": "$port",
    "apiToken": "$token"
}
JSON
)

if [[ ! -e "$tse/TSE_INFO.DAT" ]]; then
  echo "=== plugging in a simulated TSE ($tse) ==="
  "$build/tse-sim-tool" create "$tse" --serial "$serial" --id NEBK
fi

cat <<INFO
=== starting the service ===
    API token (Basic auth user "ornika"): $token
    Try, in another terminal:
      curl -sS --cacert demo/install/ca.crt -u ornika:$token https://localhost:$port/ornika/api/v1/tses
    The README's "Walkthrough" section goes on from there; "Trusting the demo's certificate"
    tells how a till on the network trusts demo/install/ca.crt. Stop the service with Ctrl-C.

INFO
exec "$build/ornika-connector"
