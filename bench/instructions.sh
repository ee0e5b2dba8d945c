#!/usr/bin/env bash
# Instructions per request of the service and of nginx, counted by callgrind, in three of run.sh's
# cases: keep-alive GET list and POST sendCommand at 8 connections (h2load, a fixed number of
# requests), and one request per connection (wrk with "Connection: close", TLS resumed). Unlike
# times, these counts hardly move with other work on the machine, so a change to the request path
# can be judged on a busy machine too. They count neither the kernel nor the waits between
# threads, which run.sh's CPU times include; run.sh remains the measure of the targets.
#
# Usage: bash bench/instructions.sh
# Settings (environment): BENCH_REQUESTS per keep-alive case (4000), BENCH_CLOSE_SECONDS for the
# one-request-per-connection case (10; under callgrind both servers manage some 30 per second).
set -euo pipefail

source "$(dirname "$0")/common.sh"

requests=${BENCH_REQUESTS:-4000}
close_seconds=${BENCH_CLOSE_SECONDS:-10}

bench_build
bench_prepare
ulimit -n "$(ulimit -Hn)"

server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# start_profiled NAME COMMAND...: runs COMMAND under callgrind, counting nothing until asked.
start_profiled() {
  local name=$1
  shift
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/callgrind.$name" "$@" \
    >"$work/$name.log" 2>&1 &
  server_pid=$!
}

stop_profiled() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# counted NAME COMMAND...: the instructions the profiled server ran while COMMAND ran.
counted() {
  local name=$1
  shift
  callgrind_control -z "$server_pid" >/dev/null 2>&1
  callgrind_control -i on "$server_pid" >/dev/null 2>&1
  "$@"
  callgrind_control -i off "$server_pid" >/dev/null 2>&1
  callgrind_control -d "$server_pid" >/dev/null 2>&1
  callgrind_annotate "$(ls -t "$work/callgrind.$name".* | head -1)" 2>/dev/null |
    awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'
}

h1load() { h2load --h1 -c 8 -H "$auth" "$@" >>"$work/h2load.log" 2>&1; }
close_run() { wrk -t1 -c4 -d"$1s" -H "$auth" -H "Connection: close" "$2" >"$work/wrk.out" 2>&1; }

printf '%s' "$command_body" >"$work/command.json"
declare -A per_request

# measure NAME PORT POST_PATH: the three cases against the profiled server on PORT.
measure() {
  local name=$1 port=$2 post_path=$3 base="https://127.0.0.1:$2" total done
  h1load -n 200 "$base$api/tses"  # handshakes and first allocations out of the way
  total=$(counted "$name" h1load -n "$requests" "$base$api/tses")
  per_request[$name,get]=$((total / requests))
  h1load -n 200 -d "$work/command.json" -H "Content-Type: application/json" "$base$post_path"
  total=$(counted "$name" h1load -n "$requests" -d "$work/command.json" -H "Content-Type: application/json" \
    "$base$post_path")
  per_request[$name,post]=$((total / requests))
  close_run 2 "$base$api/tses"
  total=$(counted "$name" close_run "$close_seconds" "$base$api/tses")
  done=$(awk '/requests in/ {print $1}' "$work/wrk.out")
  per_request[$name,close]=$((total / ${done:-1}))
}

echo "=== the service under callgrind ==="
start_profiled service "$build/ornika-connector"
wait_for_service 300
session=$(curl_service "https://127.0.0.1:$service_port$api/tse/$serial/lock" | tr -dc 0-9)
measure service "$service_port" "$api/tse/$serial/$session/sendCommand"
stop_profiled

echo "=== nginx (one process) under callgrind ==="
write_nginx_conf "$work/nginx-single.conf" "$list_body" single
start_profiled nginx nginx -c "$work/nginx-single.conf" -p "$work" -e "$work/nginx-error.log"
wait_for_nginx 300
measure nginx "$nginx_port" "$api/tse/$serial/1/sendCommand"
stop_profiled

echo
echo "| Work | service instructions/request | nginx instructions/request | ratio |"
echo "|---|---:|---:|---:|"
for row in "get:GET list, keep-alive, 8 connections" "post:POST sendCommand, keep-alive, 8 connections" \
  "close:GET list, one request per connection"; do
  key=${row%%:*}
  awk -v w="${row#*:}" -v s="${per_request[service,$key]}" -v n="${per_request[nginx,$key]}" '
    function grouped(v, t) { t = ""; while (v >= 1000) { t = sprintf(",%03d", v % 1000) t; v = int(v / 1000) } return v t }
    BEGIN {printf "| %s | %s | %s | %.2f |\n", w, grouped(s), grouped(n), (n > 0 ? s / n : 0)}'
done
