#!/usr/bin/env bash
# The service against nginx on this machine, in one run: builds a Release binary, starts it with
# two simulated TSEs and, beside it, nginx with the same certificate, the same Basic credentials
# and fixed answers of the same size (the list of TSEs; the answer to sendCommand). Then measures
# both, interleaved run by run so that noise on the machine hits both alike:
#   - keep-alive GET list at 1, 8 and 32 connections (wrk);
#   - keep-alive POST sendCommand at 1, 8 and 32 connections (a locked session of the first TSE;
#     nginx answers the same POST with a fixed body);
#   - one request per connection at 8 connections (wrk with "Connection: close", TLS resumed);
#   - GET list over HTTP/2 (h2load, 8 connections with 10 streams each);
#   - memory: RSS idle, and with 1,000 idle TLS connections open (bench/idle_connections.py);
#     what one read of 32,768 blocks (16 MiB, 22 MB of base64) holds while its client waits, at
#     its peak and afterwards (bench/large_read.py; nginx sends a file of the same size).
# It prints a table: requests per second, latency p50 and p99, server CPU per request (from
# /proc/<pid>/stat), and the ratio to nginx. Everything runs on 127.0.0.1; every step has a time
# bound. Not part of the test suite.
#
# Usage: bash bench/run.sh
# Settings (environment): BENCH_DURATION seconds per run (5), BENCH_ROUNDS runs per case and
# server (3; the table shows the median), BENCH_IDLE_CONNECTIONS (1000), BENCH_OUT folder for the
# results (build/bench/results).
set -euo pipefail

source "$(dirname "$0")/common.sh"

duration=${BENCH_DURATION:-5}
rounds=${BENCH_ROUNDS:-3}
idle_count=${BENCH_IDLE_CONNECTIONS:-1000}
out=${BENCH_OUT:-$build/results}

bench_build
bench_prepare
mkdir -p "$out"
rm -f "$out"/{runs.tsv,memory.tsv,large.tsv,wrk.log,h2load.log,idle.log,table.md}

# Both servers may hold the idle connections of the memory run.
ulimit -n "$(ulimit -Hn)"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

"$build/ornika-connector" >"$work/service.log" 2>&1 &
service_pid=$!
pids+=("$service_pid")

wait_for_service

# nginx's answer to a read of 32,768 blocks: a file as large as the service's answer (22,369,624
# characters of base64 in the data body).
mkdir -p "$work/static"
{ printf '{"data":"'; head -c 22369624 /dev/zero | tr '\0' A; printf '"}\n'; } >"$work/static/large-read.json"
write_nginx_conf "$work/nginx.conf" "$list_body"
nginx -c "$work/nginx.conf" -p "$work" -e "$work/nginx-error.log" &
nginx_pid=$!
pids+=("$nginx_pid")
wait_for_nginx || true

# The processes of a server: the service is one process; nginx is its master and workers.
server_pids() {
  if [[ $1 == service ]]; then echo "$service_pid"; else echo "$nginx_pid" $(pgrep -P "$nginx_pid"); fi
}
cpu_ticks() {
  local total=0 pid fields
  for pid in $(server_pids "$1"); do
    read -ra fields <"/proc/$pid/stat"
    # utime and stime, the 14th and 15th fields (the name in field 2 has no blanks here)
    total=$((total + fields[13] + fields[14]))
  done
  echo "$total"
}
# rss_kib SERVER [FIELD]: a field of /proc/<pid>/status in KiB over the server's processes: VmRSS,
# or RssAnon for the memory that is the processes' own rather than pages of their files.
rss_kib() {
  local total=0 pid field=${2:-VmRSS}
  for pid in $(server_pids "$1"); do
    total=$((total + $(awk -v f="$field:" '$1 == f {print $2}' "/proc/$pid/status")))
  done
  echo "$total"
}
port_of() { if [[ $1 == service ]]; then echo "$service_port"; else echo "$nginx_port"; fi; }
ticks_per_second=$(getconf CLK_TCK)

# A new session on the first TSE for each sendCommand run (a session lapses 30 s after its last
# request): sets post_path to the path of its sendCommand.
session_token=""
new_session() {
  if [[ $1 == nginx ]]; then post_path="$api/tse/$serial/1/sendCommand"; return; fi
  if [[ -n $session_token ]]; then
    curl_service "https://127.0.0.1:$service_port$api/tse/$serial/$session_token/unlock" >/dev/null || true
  fi
  session_token=$(curl_service "https://127.0.0.1:$service_port$api/tse/$serial/lock" | tr -dc 0-9)
  post_path="$api/tse/$serial/$session_token/sendCommand"
}

# record CASE SERVER ROUND REQUESTS SECONDS P50_MS P99_MS TICKS
record() {
  local cpu_us="n/a"
  if (($4 > 0)); then cpu_us=$(awk -v t="$8" -v r="$4" -v hz="$ticks_per_second" 'BEGIN {printf "%.1f", t * 1e6 / hz / r}'); fi
  local rps
  rps=$(awk -v r="$4" -v s="$5" 'BEGIN {printf "%.0f", (s > 0) ? r / s : 0}')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$rps" "$6" "$7" "$cpu_us" >>"$out/runs.tsv"
}

# wrk's latency figure ("1.23ms", "456.00us", "1.02s") in milliseconds.
to_ms() {
  awk -v v="$1" 'BEGIN {
    if (v ~ /us$/) { sub(/us$/, "", v); printf "%.3f", v / 1000 }
    else if (v ~ /ms$/) { sub(/ms$/, "", v); printf "%.3f", v }
    else if (v ~ /s$/) { sub(/s$/, "", v); printf "%.3f", v * 1000 }
    else print "n/a" }'
}

# wrk_run CASE SERVER ROUND CONNECTIONS PATH [wrk options...]
wrk_run() {
  local case=$1 server=$2 round=$3 connections=$4 path=$5
  shift 5
  local threads=$((connections < 2 ? 1 : 2))
  local before after text
  before=$(cpu_ticks "$server")
  text=$(timeout $((duration + 30)) wrk -t "$threads" -c "$connections" -d "${duration}s" --latency -H "$auth" "$@" \
    "https://127.0.0.1:$(port_of "$server")$path" 2>&1 || true)
  after=$(cpu_ticks "$server")
  echo "$text" >>"$out/wrk.log"
  local requests seconds p50 p99
  requests=$(awk '/requests in/ {print $1; exit}' <<<"$text")
  seconds=$(awk '/requests in/ {v = $4; sub(/,$/, "", v); if (v ~ /ms$/) {sub(/ms$/, "", v); v /= 1000} else sub(/s$/, "", v); print v; exit}' <<<"$text")
  p50=$(to_ms "$(awk '$1 == "50%" {print $2; exit}' <<<"$text")")
  p99=$(to_ms "$(awk '$1 == "99%" {print $2; exit}' <<<"$text")")
  # Only 2xx answers count.
  local failed
  failed=$(awk '/Non-2xx or 3xx responses/ {print $NF; exit}' <<<"$text")
  if [[ -n $failed ]]; then
    echo "  $case, $server: $failed answers were not 2xx" >&2
    requests=$((${requests:-0} - failed))
  fi
  record "$case" "$server" "$round" "${requests:-0}" "${seconds:-0}" "$p50" "$p99" "$((after - before))"
}

# h2_run CASE SERVER ROUND
h2_run() {
  local case=$1 server=$2 round=$3 before after text
  rm -f "$work/h2load.log"
  before=$(cpu_ticks "$server")
  text=$(timeout $((duration + 30)) h2load -c 8 -m 10 -t 1 -D "$duration" -H "$auth" --log-file="$work/h2load.log" \
    "https://127.0.0.1:$(port_of "$server")$api/tses" 2>&1 || true)
  after=$(cpu_ticks "$server")
  echo "$text" >>"$out/h2load.log"
  local succeeded percentiles
  succeeded=$(awk '/^requests:/ {print $8; exit}' <<<"$text")
  if [[ -z $succeeded ]] || grep -q 'No protocol negotiated' <<<"$text"; then
    record "$case" "$server" "$round" 0 0 n/a n/a 0
    return
  fi
  percentiles=$(sort -n -k3,3 "$work/h2load.log" 2>/dev/null | awk '$2 >= 200 && $2 < 300 {v[n++] = $3}
    END { if (n == 0) {print "n/a n/a"; exit}
          printf "%.3f %.3f", v[int(n * 0.50)] / 1000, v[int(n * 0.99)] / 1000 }')
  record "$case" "$server" "$round" "$succeeded" "$duration" ${percentiles} "$((after - before))"
}

# run_case CASE KIND CONNECTIONS: every round runs both servers, in alternating order.
run_case() {
  local case=$1 kind=$2 connections=$3 round server order
  for round in $(seq "$rounds"); do
    if ((round % 2)); then order="service nginx"; else order="nginx service"; fi
    for server in $order; do
      case $kind in
        get) wrk_run "$case" "$server" "$round" "$connections" "$api/tses" ;;
        close) wrk_run "$case" "$server" "$round" "$connections" "$api/tses" -H "Connection: close" ;;
        post)
          new_session "$server"
          WRK_BODY=$command_body wrk_run "$case" "$server" "$round" "$connections" "$post_path" -s "$root/bench/post.lua"
          ;;
        h2) h2_run "$case" "$server" "$round" ;;
      esac
    done
  done
  echo "  done: $case"
}

memory() {
  local server=$1 idle_rss idle_anon loaded_rss threads opened fifo="$work/idle-$1"
  idle_rss=$(rss_kib "$server")
  idle_anon=$(rss_kib "$server" RssAnon)
  rm -f "$fifo"
  mkfifo "$fifo"
  # The helper holds its connections until its standard input (the fifo) closes.
  timeout 120 python3 "$root/bench/idle_connections.py" 127.0.0.1 "$(port_of "$server")" "$idle_count" \
    "$install/server.crt" <"$fifo" >"$work/idle-$server.out" 2>>"$out/idle.log" &
  local helper=$!
  exec 9>"$fifo"
  for _ in $(seq 600); do
    grep -q '^ready' "$work/idle-$server.out" 2>/dev/null && break
    sleep 0.2
  done
  sleep 1
  opened=$(awk '/^ready/ {print $2}' "$work/idle-$server.out")
  loaded_rss=$(rss_kib "$server")
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$(server_pids "$server" | awk '{print $1}')/status")
  if [[ $server == nginx ]]; then
    threads=0
    for pid in $(server_pids nginx); do threads=$((threads + $(awk '/^Threads:/ {print $2}' "/proc/$pid/status"))); done
  fi
  exec 9>&-
  wait "$helper" 2>/dev/null || true
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$server" "$idle_rss" "${opened:-0}" "$loaded_rss" "$threads" "$idle_anon" \
    >>"$out/memory.tsv"
}

# large_read SERVER: one read of 32,768 blocks, on a session of the first TSE for the service.
large_read() {
  local server=$1 path
  if [[ $server == service ]]; then
    new_session service
    path="$api/tse/$serial/$session_token/readWormStore?offset=0&numblocks=32768"
  else
    path="$api/tse/$serial/1/readWormStore"
  fi
  printf '%s\t%s\n' "$server" "$(timeout 120 python3 "$root/bench/large_read.py" 127.0.0.1 "$(port_of "$server")" \
    "$install/server.crt" "${auth#Authorization: }" "$path" $(server_pids "$server"))" >>"$out/large.tsv"
}

echo "=== measuring ($rounds rounds of ${duration}s per case and server) ==="
# Memory first, while both are fresh.
memory service
memory nginx
large_read service
large_read nginx
echo "  done: memory"
run_case "GET list, keep-alive, 1 connection" get 1
run_case "GET list, keep-alive, 8 connections" get 8
run_case "GET list, keep-alive, 32 connections" get 32
run_case "POST sendCommand, keep-alive, 1 connection" post 1
run_case "POST sendCommand, keep-alive, 8 connections" post 8
run_case "POST sendCommand, keep-alive, 32 connections" post 32
run_case "GET list, one request per connection, 8 connections" close 8
run_case "GET list, HTTP/2, 8 connections x 10 streams" h2 8

echo
python3 "$root/bench/report.py" "$out" "$idle_count" | tee "$out/table.md"
