#!/usr/bin/env bash
# Load test of GET /health on loopback beside nginx serving a static "ok", in the same run, while
# one long generation holds the pipeline and hundreds of idle keep-alive connections stay open.
#
#   bench/http_health_load.sh [build-dir]
#
# By default it runs the probe (the server's start-up and HTTP layer over a stand-in model, whose
# chat request holds the pipeline for "max_tokens" milliseconds). For the real server set SERVER to its binary,
# MODEL_DIR to a model directory and HOLD_BODY to a long-running chat request body.
set -euo pipefail

build=${1:-build}
server=${SERVER:-$build/packages/tarnwick-server/tarnwick_server_probe}
duration=${DURATION:-10}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}
idle=${IDLE_CONNECTIONS:-300}
work=$(mktemp -d)
model_dir=${MODEL_DIR:-$work/model}
mkdir -p "$model_dir"
hold_body=${HOLD_BODY:-"{\"model\":\"m\",\"messages\":[],\"max_tokens\":$(( (duration * 2 + 10) * 1000 ))}"}

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)" >&2; exit 1; }
done

source "$(dirname "${BASH_SOURCE[0]}")/server_bench_common.sh"

server_port=$(free_port)
nginx_port=$(free_port)

start_server "$server_port"

mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /health { default_type "text/plain; charset=utf-8"; return 200 "ok"; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nginx_port/health" >/dev/null && break; sleep 0.1; done

# The long generation that holds the pipeline for the whole run.
curl -s -o "$work/hold.out" -H 'content-type: application/json' -d "$hold_body" \
  "http://127.0.0.1:$server_port/v1/chat/completions" &
pids+=($!)

# Idle keep-alive connections: one answered request each, then silence.
/usr/bin/python3 - "$server_port" "$idle" "$(( duration + 5 ))" <<'PY' &
import socket, sys, time
port, count, hold = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
conns = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /health HTTP/1.1\r\nhost: x\r\n\r\n")
    s.recv(4096)
    conns.append(s)
time.sleep(hold)
PY
pids+=($!)
sleep 1

run_wrk() {
  wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$1" >"$2"
  grep -E "Requests/sec|Non-2xx|Socket errors|Latency  " "$2" || true
}
echo "== tarnwick-server /health (pipeline held, $idle idle keep-alive connections)"
run_wrk "http://127.0.0.1:$server_port/health" "$work/wrk-server.txt"
echo "== nginx static ok"
run_wrk "http://127.0.0.1:$nginx_port/health" "$work/wrk-nginx.txt"

server_rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk-server.txt")
nginx_rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk-nginx.txt")
errors=$(grep -cE "Non-2xx|Socket errors" "$work/wrk-server.txt" || true)
held=$( [ -s "$work/hold.out" ] && echo "finished early" || echo "still held" )
echo "tarnwick-server: $server_rps req/s, nginx: $nginx_rps req/s, ratio: $(awk -v a="$server_rps" -v b="$nginx_rps" 'BEGIN {printf "%.2f", a / b}')"
echo "server error lines: $errors; generation during the run: $held"
