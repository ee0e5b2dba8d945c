#!/usr/bin/env bash
# The real Windows executable under Wine, as an administrator and a till would use it: the MSI
# installed into a fresh Wine prefix, a simulated TSE (made by tse-sim-tool.exe) on drive T:, the
# README's walkthrough over HTTP/1.1 and HTTP/2 with curl from Linux, WORM-store blocks holding
# the bytes 0x0D, 0x0A and 0x1A written and read back (and found as written in the store file),
# the drive letter removed and the TSE leaving the list, the service stopped through the service
# manager with its last log line, and the uninstallation, which keeps configuration, certificates
# and log. Every wait is for a condition, with a time-out (Wine is slow to start services).
#
#   tests/windows/e2e_wine.sh BUILD_DIR MSI
set -euo pipefail

build=$(cd "$1" && pwd)
msi=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
export WINEPREFIX=$build/wine-e2e WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
work=$build/e2e-work
install=$WINEPREFIX/drive_c/Quandel/Ornika
serial=5fa1c0de0042d00d
api=https://localhost:4433/ornika/api/v1
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# wait_for SECONDS DESCRIPTION COMMAND...: runs COMMAND every half second until it succeeds.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      fail "$what (not within $seconds s)"
      return 1
    fi
    sleep 0.5
  done
  pass "$what"
}

# Wine ends the service manager and its services when the prefix's last ordinary program ends:
# a command prompt that waits on its input keeps the prefix alive for the whole test.
keeper=
cleanup() {
  [[ -n $keeper ]] && kill "$keeper" 2>/dev/null
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

echo "=== e2e: fresh Wine prefix, MSI installation ==="
rm -rf "$WINEPREFIX" "$work"
mkdir -p "$work"
wine wineboot --init >/dev/null 2>&1
wineserver --wait
mkfifo "$work/keep-alive"
wine cmd <"$work/keep-alive" >/dev/null 2>&1 &
keeper=$!
exec {hold}>"$work/keep-alive"
wine msiexec /i "$msi" /qn /l*v 'C:\install.log' >/dev/null 2>&1 || fail "msiexec /i"
for file in ornika-connector.exe ca.crt server.crt server.key; do
  [[ -f $install/$file ]] && pass "installed $file" || fail "no $file in C:\\Quandel\\Ornika"
done
wait_for 90 "the service runs and wrote its banner" grep -q "You can use the following URLs" "$install/log.txt"
wait_for 30 "the configuration file with a token" grep -q '"apiToken"' "$install/ornikaConfig.txt"
token=$(sed -n 's/.*"apiToken": *"\([0-9]*\)".*/\1/p' "$install/ornikaConfig.txt")
curl_tls=(curl -sS --max-time 20 --cacert "$install/ca.crt" -u "ornika:$token")

echo "=== e2e: a TSE on drive T: ==="
tse=$work/tse
wine "$build/tse-sim-tool.exe" create "Z:${tse//\//\\}" --serial $serial --write-once >/dev/null ||
  fail "tse-sim-tool.exe create"
ln -s "$tse" "$WINEPREFIX/dosdevices/t:"
lists() { [[ $("${curl_tls[@]}" "$api/tses") == "$1" ]]; }
wait_for 60 "the TSE on T: is listed" lists "[\"$serial\"]"

# walkthrough HTTP-OPTION OFFSET: the README's session, with a WORM block at OFFSET.
walkthrough() {
  local http=$1 offset=$2 c=("${curl_tls[@]}" "$1")
  local lock session answer
  lock=$("${c[@]}" "$api/tse/$serial/lock")
  [[ $lock =~ ^\{\"data\":[0-9]+\}$ ]] && pass "$http lock $lock" || fail "$http lock: $lock"
  session=$api/tse/$serial/$(echo "$lock" | tr -dc 0-9)
  answer=$("${c[@]}" -X POST -d '{"data":"AQIDBA=="}' "$session/sendCommand")
  [[ $answer == '{"data":"AQIDBA=="}' ]] && pass "$http sendCommand" || fail "$http sendCommand: $answer"
  answer=$("${c[@]}" "$session/readInfo")
  [[ $answer == '{"data":"'* ]] && pass "$http readInfo" || fail "$http readInfo: $answer"
  # A block whose bytes a text-mode file would change: CR LF, a lone LF, 0x1A (end of file there).
  local block
  block=$(printf '\r\n\032\n\r\032x\r\n' | base64 -w0)
  answer=$("${c[@]}" -w '%{http_code}' -o /dev/null -X POST -d "{\"data\":\"$block\"}" \
    "$session/writeWormStore?offset=$offset")
  [[ $answer == 200 ]] && pass "$http writeWormStore at $offset" || fail "$http writeWormStore: $answer"
  answer=$("${c[@]}" "$session/readWormStore?offset=$offset&numblocks=1" | sed 's/.*"data":"\([^"]*\)".*/\1/' |
    base64 -d | head -c 10 | od -An -tx1 | tr -d ' \n')
  [[ $answer == 0d0a1a0a0d1a780d0a00 ]] && pass "$http readWormStore gives the bytes back" ||
    fail "$http readWormStore: $answer"
  answer=$("${c[@]}" -w '%{http_code}' -o /dev/null "$session/unlock")
  [[ $answer == 200 ]] && pass "$http unlock" || fail "$http unlock: $answer"
}
echo "=== e2e: walkthrough over HTTP/1.1 ==="
walkthrough --http1.1 0
echo "=== e2e: walkthrough over HTTP/2 ==="
walkthrough --http2 512
version=$("${curl_tls[@]}" --http2 -o /dev/null -w '%{http_version}' "$api/tses")
[[ $version == 2 ]] && pass "HTTP/2 negotiated" || fail "HTTP version $version"
stored=$(od -An -tx1 -j 512 -N 10 "$tse/WORM_STORE.BIN" | tr -d ' \n')
[[ $stored == 0d0a1a0a0d1a780d0a00 ]] && pass "the store file holds the bytes as written" ||
  fail "store file at 512: $stored"

echo "=== e2e: the TSE leaves with its drive letter ==="
rm "$WINEPREFIX/dosdevices/t:"
wait_for 60 "the TSE left the list" lists "[]"

echo "=== e2e: stop through the service manager ==="
wine net stop OrnikaConnector >/dev/null 2>&1 || true
stopped() { [[ $(tail -n 1 "$install/log.txt") == *$'\tINFO\tStopped Quandel Ornika Connector' ]]; }
wait_for 60 "the last log line is \"Stopped Quandel Ornika Connector\"" stopped
grep -q "Stopping on SERVICE_CONTROL_STOP" "$install/log.txt" && pass "stopped on the service manager's STOP" ||
  fail "no \"Stopping on SERVICE_CONTROL_STOP\" line"
grep -q "TSE removed" "$install/log.txt" && pass "the TSE's removal is logged" || fail "no TSE removal logged"

echo "=== e2e: uninstallation ==="
wine msiexec /x "$msi" /qn >/dev/null 2>&1 || fail "msiexec /x"
[[ ! -e $install/ornika-connector.exe ]] && pass "the program is removed" || fail "ornika-connector.exe left"
for file in ornikaConfig.txt ca.crt server.crt server.key log.txt; do
  [[ -f $install/$file ]] && pass "kept $file" || fail "$file removed"
done
if wine sc query OrnikaConnector 2>/dev/null | grep -q STATE; then fail "the service is still registered"; else
  pass "the service is removed"
fi

if ((failures)); then
  echo "e2e under Wine: $failures failed" >&2
  exit 1
fi
echo "e2e under Wine: all passed"
