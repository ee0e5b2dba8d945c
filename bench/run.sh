#!/usr/bin/env bash
# The service against nginx on this machine, in one run: builds a Release binary, starts it with
# two simulated TSEs and, beside it, nginx with the same certificate, the same Basic credentials
# and fixed answers of the same size (the list of TSEs; the answer to sendCommand). Both servers
# run on the same CPUs (BENCH_CORES of them, 2 by default: CPUs 2 and 3), nginx with as many
# workers and the service with as many event loops (it starts one per CPU it may use); the load
# generators run on other CPUs (4 and 5, then 0 and 1; see bench_cpus in common.sh). Then measures
# both, interleaved run by run so that noise on the machine hits both alike:
#   - keep-alive GET list at 1, 8 and 32 connections (wrk);
#   - keep-alive POST sendCommand at 1, 8 and 32 connections (a locked session of the first TSE;
#     nginx answers the same POST with a fixed body);
#   - one request per connection at 8 connections (wrk with "Connection: close", TLS resumed);
#   - GET list over HTTP/2 (h2load, 8 connections with 10 streams each);
#   - idle: the wake-ups of each server's threads over BENCH_IDLE_SECONDS (context switches);
#   - memory: RSS idle, and with 1,000 idle TLS connections open (bench/idle_connections.py);
#     what one read of 32,768 blocks (16 MiB, 22 MB of base64) holds while its client waits, at
#     its peak and afterwards (bench/large_read.py; nginx sends a file of the same size);
#   - isolation (the service alone): sendCommand on the first TSE at 8 connections, alone and
#     while the second TSE, slowed to BENCH_SLOW_MS per command by its simulator's control file,
#     is driven too, rounds alternating;
#   - instructions per request under callgrind (bench/callgrind.sh), each server alone.
# It prints tables: requests per second, latency p50 and p99, server CPU per request (from
# /proc/<pid>/stat), instructions per request, the ratio to nginx; the idle and memory figures;
# the isolation case; and each target with its verdict. Everything runs on 127.0.0.1; every step
# has a time bound. Not part of the test suite.
#
# Usage: bash bench/run.sh
# Settings (environment): BENCH_DURATION seconds per run (5), BENCH_ROUNDS runs per case and
# server (3; the table shows the median), BENCH_CORES the servers' CPU count (2),
# BENCH_SERVER_CPUS and BENCH_CLIENT_CPUS explicit lists for taskset, BENCH_IDLE_SECONDS (60),
# BENCH_IDLE_CONNECTIONS (1000), BENCH_SLOW_MS (50), BENCH_SLOW_CONNECTIONS (4),
# BENCH_INSTRUCTIONS (1; 0 leaves the callgrind counts out), BENCH_JOBS for the build,
# BENCH_OUT folder for the results (build/bench/results).
set -euo pipefail

source "$(dirname "$0")/common.sh"
source "$root/bench/callgrind.sh"

duration=${BENCH_DURATION:-5}
rounds=${BENCH_ROUNDS:-3}
idle_count=${BENCH_IDLE_CONNECTIONS:-1000}
idle_seconds=${BENCH_IDLE_SECONDS:-60}
slow_ms=${BENCH_SLOW_MS:-50}
slow_connections=${BENCH_SLOW_CONNECTIONS:-4}
out=${BENCH_OUT:-$build/results}

bench_build
bench_prepare
bench_cpus
mkdir -p "$out"
rm -f "$out"/{runs.tsv,isolation.tsv,instructions.tsv,wakeups.tsv,memory.tsv,large.tsv,layout.tsv}
rm -f "$out"/{wrk.log,h2load.log,idle.log,table.md}
runs_file="$out/runs.tsv"

# Both servers may hold the idle connections of the memory run.
ulimit -n "$(ulimit -Hn)"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  stop_profiled
  rm -f "$work/tses/tse2/SIM_CONTROL.json"
  wait 2>/dev/null || true
}
trap cleanup EXIT

# taskset itself rather than on_servers: a function in the background would be a subshell, whose
# pid is not the server's.
taskset -c "$server_cpus" "$build/ornika-connector" >"$work/service.log" 2>&1 &
service_pid=$!
pids+=("$service_pid")

wait_for_service

# nginx's answer to a read of 32,768 blocks: a file as large as the service's answer (22,369,624
# characters of base64 in the data body).
mkdir -p "$work/static"
{ printf '{"data":"'; head -c 22369624 /dev/zero | tr '\0' A; printf '"}\n'; } >"$work/static/large-read.json"
write_nginx_conf "$work/nginx.conf" "$list_body"
taskset -c "$server_cpus" nginx -c "$work/nginx.conf" -p "$work" -e "$work/nginx-error.log" &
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

# A new session on a TSE (the first unless named) for each sendCommand run (a session lapses 30 s
# after its last request): sets post_path to the path of its sendCommand.
declare -A session_of
new_session() {
  local tse=${2:-$serial}
  if [[ $1 == nginx ]]; then post_path="$api/tse/$tse/1/sendCommand"; return; fi
  if [[ -n ${session_of[$tse]:-} ]]; then
    curl_service "https://127.0.0.1:$service_port$api/tse/$tse/${session_of[$tse]}/unlock" >/dev/null || true
  fi
  session_of[$tse]=$(curl_service "https://127.0.0.1:$service_port$api/tse/$tse/lock" | tr -dc 0-9)
  session_token=${session_of[$tse]}
  post_path="$api/tse/$tse/$session_token/sendCommand"
}

# record CASE SERVER ROUND REQUESTS SECONDS P50_MS P99_MS TICKS
record() {
  local cpu_us="n/a"
  if (($4 > 0)); then cpu_us=$(awk -v t="$8" -v r="$4" -v hz="$ticks_per_second" 'BEGIN {printf "%.1f", t * 1e6 / hz / r}'); fi
  local rps
  rps=$(awk -v r="$4" -v s="$5" 'BEGIN {printf "%.0f", (s > 0) ? r / s : 0}')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$rps" "$6" "$7" "$cpu_us" >>"$runs_file"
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
  local threads=$((connections < client_cpu_count ? connections : client_cpu_count))
  local before after text
  before=$(cpu_ticks "$server")
  text=$(timeout $((duration + 30)) taskset -c "$client_cpus" wrk -t "$threads" -c "$connections" -d "${duration}s" --latency -H "$auth" "$@" \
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
  local threads=$((client_cpu_count < 8 ? client_cpu_count : 8))
  rm -f "$work/h2load.log"
  before=$(cpu_ticks "$server")
  text=$(timeout $((duration + 30)) taskset -c "$client_cpus" h2load -c 8 -m 10 -t "$threads" -D "$duration" \
    -H "$auth" --log-file="$work/h2load.log" "https://127.0.0.1:$(port_of "$server")$api/tses" 2>&1 || true)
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
  timeout 120 taskset -c "$client_cpus" python3 "$root/bench/idle_connections.py" 127.0.0.1 "$(port_of "$server")" "$idle_count" \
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
  printf '%s\t%s\n' "$server" "$(timeout 120 taskset -c "$client_cpus" python3 "$root/bench/large_read.py" 127.0.0.1 "$(port_of "$server")" \
    "$install/server.crt" "${auth#Authorization: }" "$path" $(server_pids "$server"))" >>"$out/large.tsv"
}

# context_switches SERVER: voluntary and involuntary context switches of all the server's threads
# so far; each is one wake-up of a thread that slept (or one preemption).
context_switches() {
  local total=0 pid task
  for pid in $(server_pids "$1"); do
    for task in /proc/"$pid"/task/*; do
      total=$((total + $(awk '/^(non)?voluntary_ctxt_switches:/ {s += $2} END {print s + 0}' "$task/status" 2>/dev/null || echo 0)))
    done
  done
  echo "$total"
}

# Both servers idle at once for idle_seconds: their wake-ups a minute.
idle_wakeups() {
  sleep 2 # the start's own work (the first detection pass, the answers to wait_for_*) settles
  local service_before nginx_before
  service_before=$(context_switches service)
  nginx_before=$(context_switches nginx)
  sleep "$idle_seconds"
  printf 'service\t%s\t%s\n' "$(($(context_switches service) - service_before))" "$idle_seconds" >>"$out/wakeups.tsv"
  printf 'nginx\t%s\t%s\n' "$(($(context_switches nginx) - nginx_before))" "$idle_seconds" >>"$out/wakeups.tsv"
}

# slow_control MS: the second TSE's simulator sleeps MS before each command (0: the control file
# goes). Written aside and renamed, so that the simulator never reads half a file.
slow_control() {
  local file="$work/tses/tse2/SIM_CONTROL.json"
  if (($1 == 0)); then rm -f "$file"; return; fi
  printf '{"delayMs": %d}\n' "$1" >"$file.new"
  mv "$file.new" "$file"
}

# isolation_run SITUATION ROUND: sendCommand on the first TSE at 8 connections; with "beside",
# the slowed second TSE is driven meanwhile by slow_connections connections of its own session,
# from a second before to a second after. Records both TSEs' rates and latencies.
isolation_run() {
  local situation=$1 round=$2 slow_pid="" fast_path slow_text="" slow_rps=n/a slow_p99=n/a
  new_session service "$serial"
  fast_path=$post_path
  if [[ $situation == beside ]]; then
    new_session service "$second_serial"
    WRK_BODY=$command_body timeout $((duration + 40)) taskset -c "$client_cpus" wrk -t 1 -c "$slow_connections" \
      -d "$((duration + 2))s" --latency --timeout 10s -H "$auth" -s "$root/bench/post.lua" \
      "https://127.0.0.1:$service_port$post_path" >"$work/slow-wrk.out" 2>&1 &
    slow_pid=$!
    sleep 1
  fi
  runs_file="$out/isolation-fast.tsv"
  rm -f "$runs_file"
  WRK_BODY=$command_body wrk_run "isolation" service "$round" 8 "$fast_path" -s "$root/bench/post.lua"
  runs_file="$out/runs.tsv"
  if [[ -n $slow_pid ]]; then
    wait "$slow_pid" || true
    slow_text=$(cat "$work/slow-wrk.out")
    echo "$slow_text" >>"$out/wrk.log"
    slow_rps=$(awk '/^Requests\/sec:/ {print $2; exit}' <<<"$slow_text")
    slow_p99=$(to_ms "$(awk '$1 == "99%" {print $2; exit}' <<<"$slow_text")")
  fi
  # round, situation, fast rate, p50, p99, CPU per request; slow rate, slow p99
  awk -F'\t' -v s="$situation" -v sr="${slow_rps:-n/a}" -v sp="$slow_p99" 'BEGIN {OFS = "\t"}
    {print $3, s, $4, $5, $6, $7, sr, sp}' "$out/isolation-fast.tsv" >>"$out/isolation.tsv"
  rm -f "$out/isolation-fast.tsv"
}

isolation() {
  local round order situation
  slow_control "$slow_ms"
  for round in $(seq "$rounds"); do
    if ((round % 2)); then order="alone beside"; else order="beside alone"; fi
    for situation in $order; do isolation_run "$situation" "$round"; done
  done
  slow_control 0
  echo "  done: isolation"
}

printf 'server_cpus\t%s\nclient_cpus\t%s\nservice_threads\t%s\nnginx_processes\t%s\n' "$server_cpus" \
  "$client_cpus" "$(awk '/^Threads:/ {print $2}' "/proc/$service_pid/status")" "$(server_pids nginx | wc -w)" \
  >"$out/layout.tsv"
echo "=== servers on CPUs $server_cpus, load generators on $client_cpus ==="
echo "=== measuring ($rounds rounds of ${duration}s per case and server) ==="
# Idle and memory first, while both are fresh.
echo "  idle for ${idle_seconds}s"
idle_wakeups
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
isolation

# The instructions under callgrind, each server alone on the same CPUs.
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
wait 2>/dev/null || true
pids=()
if [[ ${BENCH_INSTRUCTIONS:-1} != 0 ]]; then
  count_instructions "$out/instructions.tsv"
  echo "  done: instructions"
fi

echo
python3 "$root/bench/report.py" "$out" "$idle_count" | tee "$out/table.md"
