# What the benchmark scripts share (sourced by run.sh and instructions.sh): the settings, the
# Release build, the working folder with its certificate, configuration and two simulated TSEs,
# nginx's configuration with the same certificate, credentials and answers, and which CPUs the
# servers and the load generators run on.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build="$root/build/bench"
install="$build/install"
work="$build/work"
service_port=18443
nginx_port=18444
token=271828
serial=5fa1c0de0042d00d
second_serial=5fa1c0de0042d00e
auth="Authorization: Basic $(printf 'ornika:%s' "$token" | base64)"
api=/ornika/api/v1
command_body='{"data":"AQIDBA=="}'

bench_build() {
  bash scripts/install-deps.sh --bench >/dev/null
  echo "=== building the service (Release, $build) ==="
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORNIKA_INSTALL_DIR="$install" \
    -DORNIKA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "${BENCH_JOBS:-$(nproc)}" --target ornika-connector tse-sim-tool >/dev/null
}

# Sets server_cpus and client_cpus (lists for taskset) and client_cpu_count. Both servers run on
# the same BENCH_CORES CPUs (2): by default CPUs 2 and 3, the load generators on 4 and 5 and then
# 0 and 1, so that neither side takes the other's time; BENCH_SERVER_CPUS and BENCH_CLIENT_CPUS
# name other lists. A machine with too few CPUs for that gives the servers its last BENCH_CORES
# and the load generators the rest (or all of them, which the table then should be read with).
bench_cpus() {
  local cores=${BENCH_CORES:-2} count
  count=$(nproc)
  if [[ -n ${BENCH_SERVER_CPUS:-} ]]; then
    server_cpus=$BENCH_SERVER_CPUS
  elif ((count >= cores + 4)); then
    server_cpus=$(seq -s, 2 $((cores + 1)))
  else
    server_cpus=$(seq -s, $((count > cores ? count - cores : 0)) $((count - 1)))
  fi
  if [[ -n ${BENCH_CLIENT_CPUS:-} ]]; then
    client_cpus=$BENCH_CLIENT_CPUS
  elif ((count >= cores + 4)); then
    client_cpus=$(seq -s, $((cores + 2)) $((cores + 3))),0,1
  elif ((count > cores)); then
    client_cpus=$(seq -s, 0 $((count - cores - 1)))
  else
    client_cpus=$server_cpus
    echo "warning: $count CPUs only; the load generators share the servers' CPUs" >&2
  fi
  client_cpu_count=$(awk -F, '{print NF}' <<<"$client_cpus")
  server_cpu_count=$(awk -F, '{print NF}' <<<"$server_cpus")
}
# Runs a command on the servers' or the load generators' CPUs.
on_servers() { taskset -c "$server_cpus" "$@"; }
on_clients() { taskset -c "$client_cpus" "$@"; }

bench_prepare() {
  echo "=== preparing $work ==="
  rm -rf "$work" "$install"
  mkdir -p "$work" "$install" "$work/tses"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$install/server.key" -out "$install/server.crt" \
    2>/dev/null
  cat >"$install/ornikaConfig.txt" <<JSON
{
    "LinuxMountRootDirectory": "$work/tses",
    "LogLevel": "info",
    "IpAddress": "127.0.0.1",
    "Port": "$service_port",
    "apiToken": "$token"
}
JSON
  "$build/tse-sim-tool" create "$work/tses/tse1" --serial "$serial" >/dev/null
  "$build/tse-sim-tool" create "$work/tses/tse2" --serial "$second_serial" >/dev/null
  printf 'ornika:{PLAIN}%s\n' "$token" >"$work/htpasswd"
}

curl_service() { curl -sS --max-time 10 --cacert "$install/server.crt" -u "ornika:$token" "$@"; }

# Waits (up to TRIES times 0.2 s) until the service lists both TSEs; sets list_body.
wait_for_service() {
  local tries=${1:-100}
  list_body=""
  for _ in $(seq "$tries"); do
    list_body=$(curl_service "https://127.0.0.1:$service_port$api/tses" 2>/dev/null || true)
    [[ $list_body == *"$serial"* && $list_body == *"$second_serial"* ]] && return 0
    sleep 0.2
  done
  echo "the service did not come up; see $work/service.log" >&2
  return 1
}

# Writes nginx's configuration to FILE with the answer LIST_BODY and as many workers as the servers
# have CPUs; with "single", nginx runs as one process (for a profiler).
write_nginx_conf() {
  local file=$1 list=$2 mode=${3:-}
  sed -e "s|@DIR@|$work|g" -e "s|@PORT@|$nginx_port|g" -e "s|@CERT@|$install/server.crt|g" \
    -e "s|@KEY@|$install/server.key|g" -e "s|@LIST_BODY@|$list|g" -e "s|@POST_BODY@|$command_body|g" \
    -e "s|^worker_processes auto;|worker_processes ${server_cpu_count:-auto};|" \
    "$root/bench/nginx.conf.in" >"$file"
  if [[ $mode == single ]]; then
    sed -i -e 's/^master_process on;/master_process off;/' -e 's/^worker_processes .*;/worker_processes 1;/' "$file"
  fi
}

# Waits until nginx answers the list.
wait_for_nginx() {
  for _ in $(seq "${1:-50}"); do
    curl -sS --max-time 5 --cacert "$install/server.crt" -u "ornika:$token" \
      "https://127.0.0.1:$nginx_port$api/tses" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
