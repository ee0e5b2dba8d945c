#!/usr/bin/env bash
# Brings the service up on this machine with one simulated TSE, for a first look and for the
# README walkthrough: installs what building needs, builds a Release binary whose installation
# folder is demo/install, prepares that folder (a local certificate authority, a server certificate
# signed by it and its key, and a
# configuration whose TSE mount root is demo/tses), plugs in one simulated TSE (identifier NEBK)
# and starts the service in the foreground. Stop it with Ctrl-C; run the script again to restart
# it with the same API token, certificate, port and TSE data.
#
#   bash scripts/run-demo.sh [--port N] [--tses N] [--write-once]
#
# --port N      listen on port N (default: the port of an earlier run, at first 4433; a Port
#               edited in demo/install/ornikaConfig.txt is kept too)
# --tses N      plug in N simulated TSEs (1 to 255; default 1): demo/tses/tse1 is 5fa1c0de0042d00d,
#               tseK for K >= 2 is 5fa1c0de0042d1KK (KK in hexadecimal); TSEs already there stay
# --write-once  make the TSEs plugged in now write-once, as real TSEs are (README, "Simulated
#               TSEs")
set -euo pipefail

usage() {
  echo "usage: bash scripts/run-demo.sh [--port N] [--tses N] [--write-once]" >&2
  exit 2
}
port=""
count=1
write_once=()
while (($#)); do
  case $1 in
    --port)
      [[ ${2:-} =~ ^[0-9]+$ ]] && ((10#$2 >= 1 && 10#$2 <= 65535)) || { echo "--port needs 1 to 65535" >&2; usage; }
      port=$((10#$2))
      shift 2
      ;;
    --tses)
      [[ ${2:-} =~ ^[0-9]+$ ]] && ((10#$2 >= 1 && 10#$2 <= 255)) || { echo "--tses needs 1 to 255" >&2; usage; }
      count=$((10#$2))
      shift 2
      ;;
    --write-once)
      write_once=(--write-once)
      shift
      ;;
    *) usage ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build="$root/build/demo"
install="$root/demo/install"
tses="$root/demo/tses"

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
# keeping the API token and the port of an earlier run (a Port edited there too).
config="$install/ornikaConfig.txt"
token=""
if [[ -f "$config" ]]; then
  token=$(sed -n 's/.*"apiToken": *"\([0-9]\{6\}\)".*/\1/p' "$config")
fi
if [[ -z "$port" && -f "$config" ]]; then
  port=$(sed -n 's/.*"Port": *"\([0-9]\{1,5\}\)".*/\1/p' "$config")
fi
port=${port:-4433}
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

serials=()
for ((k = 1; k <= count; k++)); do
  tse="$tses/tse$k"
  serial="5fa1c0de0042d00d"
  ((k == 1)) || serial=$(printf '5fa1c0de0042d1%02x' "$k")
  serials+=("$serial")
  if [[ ! -e "$tse/TSE_INFO.DAT" ]]; then
    echo "=== plugging in a simulated TSE ($tse) ==="
    "$build/tse-sim-tool" create "$tse" --serial "$serial" --id NEBK "${write_once[@]}"
  fi
done

cat <<INFO
=== starting the service ===
    API token (Basic auth user "ornika"): $token
    Port: $port; simulated TSEs: ${serials[*]} (in demo/tses)
    Try, in another terminal:
      curl -sS --cacert demo/install/ca.crt -u ornika:$token https://localhost:$port/ornika/api/v1/tses
    The README's "Walkthrough" section goes on from there; "Trusting the demo's certificate"
    tells how a till on the network trusts demo/install/ca.crt. Stop the service with Ctrl-C.

INFO
exec "$build/ornika-connector"
