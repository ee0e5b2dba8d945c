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
#     curl, Python's ssl and openssl s_client trust the server through ca.crt alone, by name and
#     by address; dpkg-reconfigure issues a new server certificate under the same authority;
#   - the program on PATH (/usr/sbin), its manual page, its hardening (hardening-check), the
#     notices of every library it links;
#   - the maintainer scripts' handling of the unit, through a stand-in systemctl that records what
#     is asked of it (systemd does not run here; the real deb-systemd-helper and deb-systemd-invoke
#     work on the real unit files): the first installation enables and starts the unit, an upgrade
#     restarts it, a unit the administrator disabled or masked stays so and is not started, a
#     removal stops it, a reinstallation after removal enables and starts it again;
#   - an upgrade (installing again) and a removal keep configuration, certificates, keys and log;
#   - purge leaves nothing behind but the system user and group.
# Needs root and a machine where nothing else uses /opt/ornikaconnector, /media/dalvex_tse,
# /etc/ornika-connector or port 4433; it refuses to start otherwise. Runs in a mount namespace of
# its own, where /run/systemd is a private tmpfs (so that the maintainer scripts see "systemd
# runs") and a policy-rc.d that forbids starting services is set aside. Cleans up after itself,
# also on failure.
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
if [[ -z ${ORNIKA_PACKAGE_TEST_NAMESPACE:-} ]]; then
  exec env ORNIKA_PACKAGE_TEST_NAMESPACE=1 unshare --mount --propagation private -- bash "$0" "$@"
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

# --- systemd as the maintainer scripts see it -----------------------------------------------
# The stand-in systemctl: offline calls (--root, is-enabled) go to the real one, which reads the
# unit files; start, stop, restart and daemon-reload are recorded in $calls, and is-active answers
# from what was started and stopped.
mkdir -p /run/systemd "$work/bin"
mount -t tmpfs -o mode=0755 ornika-package-test /run/systemd
mkdir /run/systemd/system
if [[ -e /usr/sbin/policy-rc.d ]]; then
  printf '#!/bin/sh\nexit 0\n' >"$work/policy-rc.d"
  chmod 0755 "$work/policy-rc.d"
  mount --bind "$work/policy-rc.d" /usr/sbin/policy-rc.d
fi
calls="$work/systemctl.calls"
active="$work/active-units"
real_systemctl=$(command -v systemctl)
cat >"$work/bin/systemctl" <<FAKE
#!/bin/bash
args=()
for a in "\$@"; do
  case \$a in
    --root=*) exec "$real_systemctl" "\$@" ;;
    --system | --quiet | --no-legend | --) ;;
    *) args+=("\$a") ;;
  esac
done
case \${args[0]} in
  --version) "$real_systemctl" --version ;;
  is-enabled) exec "$real_systemctl" --root=/ is-enabled "\${args[1]}" ;;
  is-active) grep -qxF "\${args[1]}" "$active" 2>/dev/null ;;
  list-units) ;;
  daemon-reload) echo daemon-reload >>"$calls" ;;
  start | restart)
    for u in "\${args[@]:1}"; do echo "\${args[0]} \$u" >>"$calls"; grep -qxF "\$u" "$active" 2>/dev/null || echo "\$u" >>"$active"; done ;;
  stop)
    for u in "\${args[@]:1}"; do echo "stop \$u" >>"$calls"; sed -i "/^\$u\\\$/d" "$active" 2>/dev/null || true; done ;;
  *) echo "stand-in systemctl: unexpected: \$*" >&2; exit 1 ;;
esac
FAKE
chmod 0755 "$work/bin/systemctl"
export PATH="$work/bin:$PATH"
# What the maintainer scripts asked of systemctl since the last call (start, stop, restart), on one
# line. Reloads are left out: systemd's own dpkg trigger adds its own after a unit file changed.
unit_calls() {
  local asked=""
  [[ -f $calls ]] && asked=$(grep -v '^daemon-reload$' "$calls" | paste -sd, -)
  rm -f "$calls"
  echo "$asked"
}
expect_calls() {
  local asked
  asked=$(unit_calls)
  [[ $asked == "$2" ]] || fail "$1: systemctl was asked \"$asked\", not \"$2\""
}
wants_link=/etc/systemd/system/multi-user.target.wants/ornika-connector.service
mask_link=/etc/systemd/system/ornika-connector.service

# --- installation --------------------------------------------------------------------------
dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg -i"; }
pass "dpkg -i $(basename "$deb")"
expect_calls "first installation" "start ornika-connector.service,start ornika-connector-certificate.timer"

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
[[ -L /etc/systemd/system/timers.target.wants/ornika-connector-certificate.timer ]] || fail "renewal timer not enabled"
pass "installation folder, certificate and key, unit enabled"

systemd-analyze verify "$unit_file" /usr/lib/systemd/system/ornika-connector-certificate.{service,timer} >"$work/verify.out" 2>&1 || { cat "$work/verify.out" >&2; fail "systemd-analyze verify"; }
[[ ! -s $work/verify.out ]] || { cat "$work/verify.out" >&2; fail "systemd-analyze verify complains"; }
pass "systemd-analyze verify"

# --- the program on PATH, its manual, its hardening, its notices ------------------------------
[[ $(command -v ornika-connector) == /usr/sbin/ornika-connector ]] || fail "ornika-connector is not on PATH in /usr/sbin"
[[ $(ornika-connector --version) == "ornika-connector $version" ]] || fail "ornika-connector --version from PATH"
manual=/usr/share/man/man8/ornika-connector.8.gz
[[ -f $manual ]] || fail "no manual page $manual"
man --warnings -l "$manual" >"$work/man.out" 2>"$work/man.err" || fail "man cannot show $manual"
[[ ! -s $work/man.err ]] || { cat "$work/man.err" >&2; fail "the manual page has errors"; }
for section in SYNOPSIS OPTIONS CONFIGURATION FILES SIGNALS "EXIT STATUS"; do
  grep -q "^$section" "$work/man.out" || fail "the manual page has no section $section"
done
# Control-flow protection (CET) is left out of the check: Debian 12's C library start files carry
# no CET marking, so the linker cannot give it to any program built there (hardening-check says
# the same of /usr/bin/ls); the code is compiled for it all the same.
hardening-check --nocfprotection /usr/lib/ornika-connector/ornika-connector >"$work/hardening.out" 2>&1 ||
  { cat "$work/hardening.out" >&2; fail "hardening-check"; }
# Each library the program links has its notice in the copyright file (by the name it goes by).
copyright=/usr/share/doc/ornika-connector/copyright
while read -r soname; do
  case $soname in
    libssl* | libcrypto*) name="OpenSSL" ;;
    libnghttp2*) name="nghttp2" ;;
    libz.*) name="zlib" ;;
    libfmt*) name="{fmt}" ;;
    libboost_url*) name="Boost.URL" ;;
    libboost_stacktrace*) name="Boost.Stacktrace" ;;
    libstdc++* | libgcc_s*) name="GCC's runtime" ;;
    libm.* | libc.* | ld-linux*) name="GNU C library" ;;
    libworm_simulator*) name="simulated TSE library" ;;
    *) fail "a library without a notice in $copyright: $soname" ;;
  esac
  grep -qF "$name" "$copyright" || fail "$copyright lacks the notice of $soname ($name)"
done < <(ldd /usr/lib/ornika-connector/ornika-connector | awk '$1 ~ /^(lib|ld-)/ {print $1}' | sed 's|.*/||')
pass "on PATH, manual page, hardening-check, notices of every linked library"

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

# Python's ssl and openssl s_client, each trusting ca.crt alone.
for name in localhost 127.0.0.1 "$host"; do
  python3 - "$folder/ca.crt" "$name" "$port" <<'PY' || fail "Python's ssl refused the service as $name"
import socket, ssl, sys
context = ssl.create_default_context(cafile=sys.argv[1])
with socket.create_connection(("127.0.0.1", int(sys.argv[3])), timeout=20) as raw:
    with context.wrap_socket(raw, server_hostname=sys.argv[2]):
        pass
PY
  if [[ $name == 127.0.0.1 ]]; then check=(-verify_ip "$name"); else check=(-verify_hostname "$name" -servername "$name"); fi
  openssl s_client -connect "127.0.0.1:$port" -CAfile "$folder/ca.crt" -verify_return_error "${check[@]}" \
    </dev/null >"$work/s_client.out" 2>&1 || { tail -5 "$work/s_client.out" >&2; fail "openssl s_client refused $name"; }
done
pass "Python's ssl and openssl s_client accept the service with only ca.crt trusted"

stop_service
[[ $(tail -n 1 "$tse/SIM_JOURNAL.txt") == worm_cleanup ]] || fail "journal: $(tail -n 3 "$tse/SIM_JOURNAL.txt")"
tail -n 1 "$work/service.out" | grep -q "Stopped Quandel Ornika Connector" || fail "last log line"
[[ -s $folder/log.txt ]] || fail "no log.txt"
pass "SIGTERM: status 0, TSE released, last log line"

# --- dpkg-reconfigure: a new server certificate from the same authority -----------------------
authority=$(sha256sum "$folder/ca.crt" "$authority_folder/ca.key")
old_server=$(sha256sum "$folder/server.crt" "$folder/server.key")
DEBIAN_FRONTEND=noninteractive dpkg-reconfigure "$package" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg-reconfigure"; }
[[ $(sha256sum "$folder/ca.crt" "$authority_folder/ca.key") == "$authority" ]] || fail "dpkg-reconfigure changed the authority"
[[ $(sha256sum "$folder/server.crt" "$folder/server.key") != "$old_server" ]] || fail "dpkg-reconfigure kept the server certificate"
[[ $(stat -c '%U %a' "$folder/server.key") == "$user 600" ]] || fail "server.key after dpkg-reconfigure"
expect_calls "dpkg-reconfigure" "restart ornika-connector.service,restart ornika-connector-certificate.timer"
start_service
wait_for_tse_list "${trusted[@]}" "https://localhost:$port/ornika/api/v1/tses"
stop_service
pass "dpkg-reconfigure: a new server certificate, the same authority, the tills' trust unchanged"

# The daily renewal's command: a certificate with more than 30 days left is kept.
renewal=$(sed -n "s/^ExecStart=\/bin\/sh -c '\(.*\)'$/\1/p" /usr/lib/systemd/system/ornika-connector-certificate.service |
  sed 's/\$\$/$/g')
[[ -n $renewal ]] || fail "no ExecStart in the renewal service"
fresh=$(sha256sum "$folder/server.crt")
sh -c "$renewal" || fail "the renewal's command failed"
[[ $(sha256sum "$folder/server.crt") == "$fresh" ]] || fail "the renewal replaced a certificate that is not due"
[[ -z $(unit_calls) ]] || fail "the renewal restarted the service for nothing"
pass "the daily renewal keeps a server certificate that is not due"

# --- upgrade and removal keep the administrator's files -------------------------------------
checksums() {
  (cd "$folder" && sha256sum ornikaConfig.txt ca.crt server.crt server.key log.txt "$authority_folder/ca.key")
}
kept=$(checksums)
reinstall() { dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg -i: $1"; }; }
reinstall upgrade
[[ $(checksums) == "$kept" ]] || fail "the upgrade changed configuration, certificates, keys or log"
expect_calls "upgrade of a running unit" "restart ornika-connector.service,restart ornika-connector-certificate.timer"
dpkg --remove "$package" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg --remove"; }
[[ $(checksums) == "$kept" ]] || fail "removal changed configuration, certificates, keys or log"
[[ ! -e /usr/lib/ornika-connector ]] || fail "removal left the program"
expect_calls "removal" "stop ornika-connector-certificate.timer,stop ornika-connector.service"
reinstall "reinstallation after removal"
[[ $(checksums) == "$kept" ]] || fail "reinstallation changed configuration, certificates, keys or log"
[[ -L $wants_link && ! -e $mask_link ]] || fail "reinstallation after removal: unit not enabled, or still masked"
expect_calls "reinstallation after removal" "restart ornika-connector.service,restart ornika-connector-certificate.timer"
pass "upgrade, removal and reinstallation keep configuration, certificates, keys and log; the unit restarted, stopped, started"

# --- the administrator's choice stays ---------------------------------------------------------
# Disabled and stopped, as systemctl disable and stop leave it: an upgrade neither enables nor
# starts it.
rm "$wants_link"
sed -i '/^ornika-connector.service$/d' "$active"
reinstall "upgrade of a disabled unit"
[[ ! -e $wants_link ]] || fail "the upgrade enabled a disabled unit"
expect_calls "upgrade of a disabled unit" "restart ornika-connector-certificate.timer"
# Masked: it stays masked and is not started.
ln -s /dev/null "$mask_link"
reinstall "upgrade of a masked unit"
[[ $(readlink "$mask_link") == /dev/null ]] || fail "the upgrade unmasked the unit"
expect_calls "upgrade of a masked unit" "restart ornika-connector-certificate.timer"
rm "$mask_link"
pass "a disabled or masked unit stays so and is not started by an upgrade"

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
