# shellcheck shell=bash disable=SC2154  # the settings come from common.sh
# Instructions per request counted by callgrind, the way instructions.sh and run.sh share (sourced
# after common.sh and bench_cpus): each server runs alone under callgrind on the servers' CPUs,
# counting nothing until asked, and the count covers exactly the requests of one load run:
#   - keep-alive GET list and POST sendCommand at 8 connections (h2load --h1): the difference
#     between a run of 2 x BENCH_REQUESTS (4000) requests and one of BENCH_REQUESTS, so that the 8
#     TLS handshakes of each run (some 2.5 million instructions each, 5,000 a request in a run of
#     4,000) do not count as keep-alive work;
#   - one request per connection (wrk with "Connection: close", TLS resumed, for
#     BENCH_CLOSE_SECONDS, 10: under callgrind both servers manage some 30 per second).
# Beside the whole count it gives the count without the simulated TSE library's calls (their
# inclusive cost: the simulator's own work and what it asks of the C library), which is the
# service's own share of a command, and the count split by where the instructions ran: the TLS
# library (libssl, libcrypto), the C library (malloc, copies, system call wrappers), the C++
# library, the server's own program (for the service with the Boost code inlined in it), the
# simulated TSE library, and the rest (the dynamic loader).

instructions_requests=${BENCH_REQUESTS:-4000}
instructions_close_seconds=${BENCH_CLOSE_SECONDS:-10}
profiled_pid=""

# start_profiled NAME COMMAND...: runs COMMAND under callgrind on the servers' CPUs (taskset
# itself, not on_servers: a function in the background would be a subshell, whose pid is not the
# profiled process's).
start_profiled() {
  local name=$1
  shift
  rm -f "$work/callgrind.$name".*
  taskset -c "$server_cpus" valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/callgrind.$name" "$@" \
    >"$work/$name-callgrind.log" 2>&1 &
  profiled_pid=$!
}

stop_profiled() {
  [[ -n $profiled_pid ]] || return 0
  kill "$profiled_pid" 2>/dev/null || true
  wait "$profiled_pid" 2>/dev/null || true
  profiled_pid=""
}

# The entry points of the simulated TSE library (sendCommandWithLength, readWormStore, worm_...):
# none calls another, so their inclusive costs add up without counting anything twice.
simulator_calls() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
    awk '/libworm_simulator/ && /:(worm_[a-z_]+|sendCommandWithLength|readWormStore|writeWormStore) / {
           v = $1; gsub(",", "", v); total += v }
         END { printf "%d\n", total }'
}

# object_split DUMP: "TLS LIBC CXX PROGRAM SIMULATOR OTHER", the instructions of each part, each
# function's own (exclusive) count added to the part of the file it is in; functions that
# callgrind_annotate names without their file are in the program, which alone has line tables.
object_split() {
  callgrind_annotate --auto=no --threshold=100 "$1" 2>/dev/null | awk '
    /^ *[0-9,]+ \(/ && !/PROGRAM TOTALS/ {
      v = $1; gsub(",", "", v); object = "program"
      if (match($0, /\[\/[^]]*\] *$/)) object = substr($0, RSTART + 1, RLENGTH - 1)
      if (object ~ /libcrypto|libssl/) part = 1
      else if (object ~ /\/libc\.so/) part = 2
      else if (object ~ /libstdc\+\+/) part = 3
      else if (object ~ /libworm_simulator/) part = 5
      else if (object == "program" || object ~ /ornika-connector|\/nginx/) part = 4
      else part = 6
      sum[part] += v }
    END { printf "%d %d %d %d %d %d\n", sum[1], sum[2], sum[3], sum[4], sum[5], sum[6] }'
}

# counted NAME COMMAND...: "TOTAL SIMULATOR TLS LIBC CXX PROGRAM SIMULATOR_OWN OTHER", the
# instructions the profiled server ran while COMMAND ran, of them those in the simulated TSE
# library's calls, and their split by object_split.
counted() {
  local name=$1 dump
  shift
  callgrind_control -z "$profiled_pid" >/dev/null 2>&1
  callgrind_control -i on "$profiled_pid" >/dev/null 2>&1
  "$@"
  callgrind_control -i off "$profiled_pid" >/dev/null 2>&1
  callgrind_control -d "$profiled_pid" >/dev/null 2>&1
  dump=$(ls -t "$work/callgrind.$name".* | head -1)
  echo "$(callgrind_annotate "$dump" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')" \
    "$(simulator_calls "$dump")" "$(object_split "$dump")"
}

h1load() { on_clients h2load --h1 -c 8 -H "$auth" "$@" >>"$work/h2load-callgrind.log" 2>&1; }
close_run() { on_clients wrk -t1 -c4 -d"$1s" -H "$auth" -H "Connection: close" "$2" >"$work/wrk-callgrind.out" 2>&1; }

# keep_alive_counted NAME COMMAND...: counted's figures for instructions_requests keep-alive
# requests, without the runs' handshakes: COMMAND with -n 2N counted less COMMAND with -n N.
keep_alive_counted() {
  local name=$1 once=() twice=() i difference=()
  shift
  read -ra once <<<"$(counted "$name" "$@" -n "$instructions_requests")"
  read -ra twice <<<"$(counted "$name" "$@" -n $((2 * instructions_requests)))"
  for i in "${!twice[@]}"; do difference+=($((twice[i] - once[i]))); done
  echo "${difference[@]}"
}

# record_instructions OUT CASE SERVER "COUNTS" REQUESTS: one line of instructions.tsv, each of
# counted's figures per request, but the simulator's calls: case, server, per request, per
# request without the simulator's calls, then the split.
record_instructions() {
  local counts line figure
  read -ra counts <<<"$4"
  line="$2"$'\t'"$3"$'\t'$((counts[0] / $5))$'\t'$(((counts[0] - counts[1]) / $5))
  for figure in "${counts[@]:2}"; do line+=$'\t'$((figure / $5)); done
  printf '%s\n' "$line" >>"$1"
}

# measure_instructions OUT NAME PORT POST_PATH: the three cases against the profiled server on
# PORT, appended to the file OUT as "case, server, per request, per request without the simulator".
measure_instructions() {
  local out=$1 name=$2 base="https://127.0.0.1:$3" post_path=$4 counts answered
  printf '%s' "$command_body" >"$work/command.json"
  h1load -n 200 "$base$api/tses" # handshakes and first allocations out of the way
  counts=$(keep_alive_counted "$name" h1load "$base$api/tses")
  record_instructions "$out" "GET list, keep-alive, 8 connections" "$name" "$counts" "$instructions_requests"
  h1load -n 200 -d "$work/command.json" -H "Content-Type: application/json" "$base$post_path"
  counts=$(keep_alive_counted "$name" h1load -d "$work/command.json" -H "Content-Type: application/json" \
    "$base$post_path")
  record_instructions "$out" "POST sendCommand, keep-alive, 8 connections" "$name" "$counts" "$instructions_requests"
  close_run 2 "$base$api/tses"
  counts=$(counted "$name" close_run "$instructions_close_seconds" "$base$api/tses")
  answered=$(awk '/requests in/ {print $1}' "$work/wrk-callgrind.out")
  record_instructions "$out" "GET list, one request per connection, 8 connections" "$name" "$counts" "${answered:-1}"
}

# count_instructions OUT: both servers in turn, each alone under callgrind.
count_instructions() {
  local out=$1 session
  echo "=== the service under callgrind ==="
  start_profiled service "$build/ornika-connector"
  wait_for_service 300
  session=$(curl_service "https://127.0.0.1:$service_port$api/tse/$serial/lock" | tr -dc 0-9)
  measure_instructions "$out" service "$service_port" "$api/tse/$serial/$session/sendCommand"
  stop_profiled
  echo "=== nginx (one process) under callgrind ==="
  write_nginx_conf "$work/nginx-single.conf" "$list_body" single
  start_profiled nginx nginx -c "$work/nginx-single.conf" -p "$work" -e "$work/nginx-error.log"
  wait_for_nginx 300
  measure_instructions "$out" nginx "$nginx_port" "$api/tse/$serial/1/sendCommand"
  stop_profiled
}
