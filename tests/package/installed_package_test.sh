#!/usr/bin/env bash
# Installs the Debian package on this machine and checks it as an administrator would meet it:
#   - installation: the system user, the installation folder (owner only), a local certificate
#     authority (its key below /etc, root only) and an EC P-256 server certificate signed by it for
#     this host with its key (owner only), the unit enabled; systemd-analyze accepts the unit;
#   - --version, --help and an unknown argument: outputs and statuses, nothing touched;
#   - the installed service, run as the unit runs it (its user, umask, ExecStart; systemd does not
#     run here): the first start writes the configuration, a client that trusts the generated
#     certificate lists a simulated TSE by host name, localhost and 127.0.0.1; SIGTERM ends it
#     with status 0 after the simulator's journal shows the TSE's release;
#   - an upgrade (installing again) and a removal keep configuration, certificate, key and log;
#   - purge leaves nothing behind but the system user and group.
# Needs root and a machine where nothing else uses /opt/ornikaconnector, /media/dalvex_tse, the
# user ornika-connector or port 4433; it refuses to start otherwise. Cleans up after itself, also
# on failure.
#
#   bash tests/package/installed_package_test.sh build/package/ornika-connector_*.deb build/release/tse-sim-tool
set -euo pipefail

deb=$(realpath "$1")
sim_tool=$(realpath "$2")
package=ornika-connector
user=ornika-connector
folder=/opt/ornikaconnector
mount_root=/media/dalvex_tse
authority_folder=/etc/ornika-connector
tse="$mount_root/package-test-tse"
serial=0c0ffee0feedf00d
port=4433
unit_file=/usr/lib/systemd/system/ornika-connector.service
host=$(hostname)
work=$(mktemp -d)
service_pid=""

if [[ $(id -u) -ne 0 ]]; then
  exec sudo -- bash "$0" "$@"
fi

fail() {
  echo "FAIL: $*" >&2
  if [[ -f $work/service.out ]]; then
    echo "--- service output (last lines) ---" >&2
    tail -n 40 "$work/service.out" >&2
  fi
  exit 1
}
pass() { echo "ok: $*"; }

cleanup() {
  local status=$?
  if [[ -n $service_pid ]] && kill -0 "$service_pid" 2>/dev/null; then
    kill -KILL "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$tse"
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q -e installed -e config-files; then
    dpkg --purge "$package" >/dev/null 2>&1 || true
  fi
  if [[ $user_existed == no ]] && getent passwd "$user" >/dev/null; then
    userdel "$user" >/dev/null 2>&1 || true
    groupdel "$user" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
  exit "$status"
}

# --- preconditions: never touch an installation that is not this test's ---------------------
dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q -e "install ok" -e config-files &&
  { echo "refusing: $package is installed on this machine" >&2; exit 1; }
for path in "$folder" "$mount_root" "$authority_folder"; do
  [[ -e $path ]] && { echo "refusing: $path exists on this machine" >&2; exit 1; }
done
# The system user stays after a purge (as Debian keeps system users); one left by an earlier run
# is reused, and removed at the end only when this run created it.
user_existed=no
getent passwd "$user" >/dev/null && user_existed=yes
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && { echo "refusing: port $port is in use" >&2; exit 1; }
trap cleanup EXIT

version=$(dpkg-deb -f "$deb" Version)

# --- installation --------------------------------------------------------------------------
dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg -i"; }
pass "dpkg -i $(basename "$deb")"

getent passwd "$user" >/dev/null || fail "no user $user"
[[ $(stat -c '%U %a' "$folder") == "$user 700" ]] || fail "$folder: $(stat -c '%U %a' "$folder")"
[[ $(stat -c '%U %a' "$folder/server.key") == "$user 600" ]] || fail "server.key: $(stat -c '%U %a' "$folder/server.key")"
[[ $(stat -c '%U' "$folder/server.crt") == "$user" ]] || fail "server.crt owner"
[[ ! -e $folder/ornikaConfig.txt ]] || fail "the configuration is the service's to write"
certificate=$(openssl x509 -in "$folder/server.crt" -noout -text)
grep -q "ASN1 OID: prime256v1" <<<"$certificate" || fail "the key is not EC P-256"
for san in "DNS:$host" "DNS:localhost" "IP Address:127.0.0.1" "IP Address:0:0:0:0:0:0:0:1"; do
  grep -q "$san" <<<"$certificate" || fail "certificate lacks $san"
done
for address in $(hostname --all-ip-addresses); do
  grep -qi "IP Address:$address" <<<"$certificate" || [[ $address == *:* ]] || fail "certificate lacks $address"
done
openssl pkey -in "$folder/server.key" -pubout >/dev/null 2>&1 || fail "server.key unreadable"
[[ $(stat -c '%U %a' "$authority_folder") == "root 700" ]] || fail "$authority_folder: $(stat -c '%U %a' "$authority_folder")"
[[ $(stat -c '%U %a' "$authority_folder/ca.key") == "root 600" ]] || fail "ca.key: $(stat -c '%U %a' "$authority_folder/ca.key")"
[[ $(stat -c '%U %a' "$folder/ca.crt") == "root 644" ]] || fail "ca.crt: $(stat -c '%U %a' "$folder/ca.crt")"
[[ ! -e $folder/ca.key ]] || fail "the authority's key lies in the service's folder"
openssl verify -x509_strict -purpose sslserver -CAfile "$folder/ca.crt" "$folder/server.crt" >/dev/null ||
  fail "server.crt does not verify against ca.crt"
grep -q "CA:FALSE" <<<"$certificate" || fail "server.crt is not CA:FALSE"
[[ -L /etc/systemd/system/multi-user.target.wants/ornika-connector.service ]] || fail "unit not enabled"
pass "installation folder, certificate and key, unit enabled"

systemd-analyze verify "$unit_file" >"$work/verify.out" 2>&1 || { cat "$work/verify.out" >&2; fail "systemd-analyze verify"; }
[[ ! -s $work/verify.out ]] || { cat "$work/verify.out" >&2; fail "systemd-analyze verify complains"; }
pass "systemd-analyze verify"

# --- the command line touches nothing --------------------------------------------------------
exec_start=$(sed -n 's/^ExecStart=//p' "$unit_file")
unit_user=$(sed -n 's/^User=//p' "$unit_file")
unit_umask=$(sed -n 's/^UMask=//p' "$unit_file")
before=$(ls -la --time-style=full-iso "$folder")
[[ $("$exec_start" --version) == "ornika-connector $version" ]] || fail "--version: $("$exec_start" --version)"
grep -q "$folder/ornikaConfig.txt" <<<"$("$exec_start" --help)" || fail "--help names no configuration"
set +e
"$exec_start" --bogus >"$work/bogus.out" 2>"$work/bogus.err"
status=$?
set -e
[[ $status -eq 2 && ! -s $work/bogus.out ]] || fail "unknown argument: status $status"
grep -q "^Usage: ornika-connector" "$work/bogus.err" || fail "unknown argument: no usage on standard error"
[[ $(ls -la --time-style=full-iso "$folder") == "$before" ]] || fail "the command line touched $folder"
pass "--version, --help, unknown argument"

# --- the installed service, run as the unit runs it -----------------------------------------
"$sim_tool" create "$tse" --serial "$serial" --id NEBK >/dev/null
echo '{"journal": true}' >"$tse/SIM_CONTROL.json"
chown -R "$user:" "$tse"

start_service() {
  (cd / && umask "$unit_umask" &&
    exec setpriv --reuid="$unit_user" --regid="$unit_user" --init-groups "$exec_start") \
    >"$work/service.out" 2>&1 &
  service_pid=$!
}

# Waits until `curl` with the given arguments succeeds and prints a body holding the serial.
wait_for_tse_list() {
  local deadline=$((SECONDS + 60)) body
  while ((SECONDS < deadline)); do
    kill -0 "$service_pid" 2>/dev/null || fail "the service ended"
    body=$(curl -sS --max-time 5 "$@" 2>/dev/null) && [[ $body == *"$serial"* ]] && return 0
    sleep 0.2
  done
  fail "no TSE list from: curl $*"
}

stop_service() {
  kill -TERM "$service_pid"
  local status=0
  wait "$service_pid" || status=$?
  service_pid=""
  [[ $status -eq 0 ]] || fail "SIGTERM: exit status $status"
}

start_service
deadline=$((SECONDS + 30))
until [[ -s $folder/ornikaConfig.txt ]]; do
  ((SECONDS < deadline)) || fail "the first start wrote no configuration"
  sleep 0.1
done
[[ $(stat -c '%U %a' "$folder/ornikaConfig.txt") == "$user 600" ]] || fail "configuration rights"
grep -q '"LinuxMountRootDirectory": "/media/dalvex_tse"' "$folder/ornikaConfig.txt" || fail "configuration"
token=$(sed -n 's/.*"apiToken": *"\([0-9]\{6\}\)".*/\1/p' "$folder/ornikaConfig.txt")
[[ -n $token ]] || fail "no API token in the configuration"
pass "first start wrote the configuration"

trusted=(--cacert "$folder/ca.crt" -u "ornika:$token")
wait_for_tse_list "${trusted[@]}" --resolve "$host:$port:127.0.0.1" "https://$host:$port/ornika/api/v1/tses"
wait_for_tse_list "${trusted[@]}" "https://localhost:$port/ornika/api/v1/tses"
wait_for_tse_list "${trusted[@]}" "https://127.0.0.1:$port/ornika/api/v1/tses"
pass "TSEs listed over TLS by $host, localhost and 127.0.0.1 with the generated certificate"

stop_service
[[ $(tail -n 1 "$tse/SIM_JOURNAL.txt") == worm_cleanup ]] || fail "journal: $(tail -n 3 "$tse/SIM_JOURNAL.txt")"
tail -n 1 "$work/service.out" | grep -q "Stopped Quandel Ornika Connector" || fail "last log line"
[[ -s $folder/log.txt ]] || fail "no log.txt"
pass "SIGTERM: status 0, TSE released, last log line"

# --- upgrade and removal keep the administrator's files -------------------------------------
checksums() { (cd "$folder" && sha256sum ornikaConfig.txt server.crt server.key log.txt); }
kept=$(checksums)
dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg -i again"; }
[[ $(checksums) == "$kept" ]] || fail "the upgrade changed configuration, certificate, key or log"
dpkg --remove "$package" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg --remove"; }
[[ $(checksums) == "$kept" ]] || fail "removal changed configuration, certificate, key or log"
[[ ! -e /usr/lib/ornika-connector ]] || fail "removal left the program"
dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg -i after removal"; }
[[ $(checksums) == "$kept" ]] || fail "reinstallation changed configuration, certificate, key or log"
pass "upgrade, removal and reinstallation keep configuration, certificate, key and log"

# --- purge -----------------------------------------------------------------------------------
rm -rf "$tse"
dpkg --purge "$package" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg --purge"; }
leftovers=$(find /opt /usr /etc /var/lib/systemd /var/lib/dpkg/info /media -name '*ornika*' -print 2>/dev/null || true)
[[ -z $leftovers ]] || fail "purge left: $leftovers"
[[ ! -e $mount_root ]] || fail "purge left $mount_root"
[[ ! -e $authority_folder ]] || fail "purge left $authority_folder"
getent passwd "$user" >/dev/null || fail "purge removed the system user"
getent group "$user" >/dev/null || fail "purge removed the system group"
pass "purge leaves nothing behind but the system user and group"
