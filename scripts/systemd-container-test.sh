#!/usr/bin/env bash
# Boots systemd in a container with the Debian package installed and checks the service as
# systemd runs it: the unit starts and is active once the service answers over TLS (trusting only
# ca.crt), a service stopped with SIGSTOP is restarted by the watchdog (when the unit has one),
# `journalctl -p err` shows a failure's lines, and `systemctl stop` ends it in order within 15 s.
# Not part of the suite (it needs a machine where systemd-nspawn can boot a container, and fetches
# Debian 12 from the archive with debootstrap); run it by hand after a change to the unit or the
# maintainer scripts:
#
#   sudo bash scripts/systemd-container-test.sh build/package/ornika-connector_*.deb
#
# Installs debootstrap and systemd-container when missing. The root is kept in
# /var/tmp/ornika-container-root (ORNIKA_CONTAINER_ROOT) for the next run; the container is
# stopped at the end, also on failure.
set -euo pipefail

deb=$(realpath "$1")
root=${ORNIKA_CONTAINER_ROOT:-/var/tmp/ornika-container-root}
machine=ornika-test-$$
port=4433
nspawn_pid=""

[[ $(id -u) -eq 0 ]] || exec sudo -- bash "$0" "$@"
fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

for tool in debootstrap systemd-nspawn; do
  command -v "$tool" >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    debootstrap systemd-container
done

if [[ ! -x $root/usr/bin/systemctl ]]; then
  mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\/\?\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
  mirror=${mirror:-$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list 2>/dev/null)}
  echo "=== debootstrap bookworm into $root (${mirror:-the default mirror}) ==="
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,curl,ca-certificates,iproute2 bookworm \
    "$root" ${mirror:+"$mirror"} >/dev/null
fi

echo "=== installing $(basename "$deb") in the container's root ==="
cp "$deb" "$root/var/tmp/ornika-connector.deb"  # /tmp is a tmpfs in the container
# --register=no --keep-unit: also where no systemd runs on the host (no machined to register with).
nspawn=(systemd-nspawn -q --register=no --keep-unit -D "$root")
"${nspawn[@]}" --pipe sh -c \
  'DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null && apt-get install -y -q /var/tmp/ornika-connector.deb >/dev/null && rm /var/tmp/ornika-connector.deb'

cleanup() {
  local status=$?
  if [[ -n $nspawn_pid ]] && kill -0 "$nspawn_pid" 2>/dev/null; then
    kill -TERM "$nspawn_pid" 2>/dev/null || true  # nspawn asks the container's systemd to power off
    for _ in $(seq 100); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn_pid" 2>/dev/null || true
  fi
  exit "$status"
}
trap cleanup EXIT

echo "=== booting the container ==="
# A network of its own (loopback only): the service's port is the container's, whatever the host runs.
"${nspawn[@]}" -b -M "$machine" --private-network >"/tmp/$machine.console" 2>&1 &
nspawn_pid=$!
# The container's init is nspawn's child; the checks enter its namespaces.
leader=""
for _ in $(seq 300); do
  leader=$(pgrep -P "$nspawn_pid" | head -n 1 || true)
  [[ -n $leader ]] && nsenter -t "$leader" -a systemctl is-system-running >/dev/null 2>&1 && break
  state=$( [[ -n $leader ]] && nsenter -t "$leader" -a systemctl is-system-running 2>/dev/null || true)
  [[ $state == degraded ]] && break
  kill -0 "$nspawn_pid" 2>/dev/null || { cat "/tmp/$machine.console" >&2; fail "the container did not boot"; }
  sleep 0.2
done
[[ -n $leader ]] || fail "no container init"
in_container() { nsenter -t "$leader" -a "$@"; }
show() { in_container systemctl show -p "$1" --value ornika-connector.service; }
pass "container booted ($(in_container systemctl is-system-running || true))"

# --- started and ready -------------------------------------------------------------------------
wait_for_answer() {
  local token
  for _ in $(seq 300); do
    token=$(in_container sed -n 's/.*"apiToken": *"\([0-9]\{6\}\)".*/\1/p' /opt/ornikaconnector/ornikaConfig.txt 2>/dev/null || true)
    if [[ -n $token ]] && in_container curl -sS --max-time 5 --cacert /opt/ornikaconnector/ca.crt \
      -u "ornika:$token" "https://localhost:$port/ornika/api/v1/tses" >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}
[[ $(show UnitFileState) == enabled ]] || fail "the unit is not enabled"
wait_for_answer || fail "the service does not answer ($(show ActiveState))"
[[ $(show ActiveState) == active ]] || fail "answers but is $(show ActiveState)"
pass "enabled, active ($(show Type)), answers over TLS with only ca.crt trusted"

# --- watchdog ------------------------------------------------------------------------------------
if [[ $(show WatchdogUSec) != 0 && -n $(show WatchdogUSec) ]]; then
  restarts=$(show NRestarts)
  pid=$(show MainPID)
  in_container sh -c "kill -STOP $pid"  # the shell's own kill: the root has no procps
  # The watchdog's interval (60 s in the unit), the unit's RestartSec, and a margin.
  deadline=$((SECONDS + 120))
  while ((SECONDS < deadline)); do
    [[ $(show NRestarts) -gt $restarts && $(show MainPID) != "$pid" ]] && break
    sleep 1
  done
  [[ $(show NRestarts) -gt $restarts ]] || fail "a stopped service was not restarted by the watchdog"
  wait_for_answer || fail "no answer after the watchdog's restart"
  pass "the watchdog restarted a stopped service ($(show WatchdogUSec))"
else
  echo "skipped: the unit has no watchdog (WatchdogSec)"
fi

# --- journal priorities ----------------------------------------------------------------------
# A port the service's user may not bind makes the start fail with a panic, which the journal
# keeps at priority err or above.
config=/opt/ornikaconnector/ornikaConfig.txt
# Only this run's entries: the root, and its journal, are kept from run to run.
since="@$(date +%s)"
in_container cp "$config" /root/ornikaConfig.txt.saved
in_container sed -i 's/^\( *\)"apiToken"/\1"Port": "1",\n\1"apiToken"/' "$config"
in_container systemctl restart ornika-connector.service || true
for _ in $(seq 100); do
  in_container journalctl -u ornika-connector.service -p err -q --no-pager --since "$since" | grep -q . && break
  sleep 0.1
done
errors=$(in_container journalctl -u ornika-connector.service -p err -q --no-pager --since "$since")
[[ -n $errors ]] || {
  in_container journalctl -u ornika-connector.service -n 15 -o verbose --no-pager >&2 || true
  fail "journalctl -p err shows nothing after a failed start"
}
pass "journalctl -p err: $(head -n 1 <<<"$errors")"
in_container cp /root/ornikaConfig.txt.saved "$config"
in_container systemctl reset-failed ornika-connector.service || true
in_container systemctl restart ornika-connector.service
wait_for_answer || fail "no answer after the configuration was put back"

# --- stop -------------------------------------------------------------------------------------
started=$(date +%s%N)
in_container systemctl stop ornika-connector.service
took_ms=$((($(date +%s%N) - started) / 1000000))
[[ $(show ActiveState) == inactive ]] || fail "after stop: $(show ActiveState)"
((took_ms < 15000)) || fail "systemctl stop took $took_ms ms"
stopped_line=no
for _ in $(seq 50); do
  if in_container journalctl -u ornika-connector.service -q --no-pager --since "@$((started / 1000000000))" |
    grep -q "Stopped Quandel Ornika Connector"; then
    stopped_line=yes
    break
  fi
  sleep 0.1
done
if [[ $stopped_line == no ]]; then
  in_container journalctl -u ornika-connector.service -n 10 --no-pager >&2 || true
  fail "no orderly stop line in the journal"
fi
pass "systemctl stop: inactive after $took_ms ms, the orderly stop's last line in the journal"
