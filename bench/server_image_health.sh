#!/usr/bin/env bash
# GET /health latency under wrk on the real server, first with nothing else going on, then while
# 8 chat requests with large images are in flight at once (each a 4096x4096 PNG to decode).
#
#   bench/server_image_health.sh [build-dir]
#
# SERVER overrides the binary, MODEL_DIR the model (by default the scripted test model, which
# refuses images once decoded: the decode is the load). DURATION, THREADS, CONNECTIONS and
# IMAGE_REQUESTS tune the run. A stalled probe counts with its full wait (wrk times out after 30 s).
set -euo pipefail

build=${1:-build}
server=${SERVER:-$build/packages/tarnwick-server/tarnwick-server}
model_dir=${MODEL_DIR:-$build/test-models/scripted}
duration=${DURATION:-10}
threads=${THREADS:-2}
connections=${CONNECTIONS:-16}
image_requests=${IMAGE_REQUESTS:-8}
work=$(mktemp -d)

for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)" >&2; exit 1; }
done
[ -e "$model_dir/config.json" ] || { echo "no model at $model_dir (build tarnwick_test_models)" >&2; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/server_bench_common.sh"

write_large_png "$work/large.png"

port=$(free_port)
start_server "$port"

run_wrk() {
  wrk -t"$threads" -c"$connections" -d"${duration}s" --timeout 30s --latency "http://127.0.0.1:$port/health" >"$1"
  awk '/Requests\/sec/ {rps = $2} $1 == "50%" {p50 = $2} $1 == "99%" {p99 = $2}
       /requests in/ {total = $1} /Socket errors/ {errors = $0}
       END {printf "p50 %s, p99 %s, %s requests, %s req/s%s\n", p50, p99, total, rps,
                   errors == "" ? "" : " (" errors ")"}' "$1"
}

echo "== /health, no other requests"
run_wrk "$work/idle.txt"

# Keeps $image_requests image requests in flight until told to stop; counts the answered ones.
/usr/bin/python3 - "$port" "$image_requests" "$work/large.png" "$work/stop" "$work/images.count" <<'PY' &
import http.client, json, os, sys, threading
port, count, png, stop, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
body = json.dumps({"model": "m", "max_tokens": 1, "messages": [
    {"role": "user", "content": [{"type": "image_url", "image_url": {"url": png}}]}]})
done = [0] * count
def loop(n):
    while not os.path.exists(stop):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        c.request("POST", "/v1/chat/completions", body, {"content-type": "application/json"})
        c.getresponse().read()
        c.close()
        done[n] += 1
threads = [threading.Thread(target=loop, args=(n,)) for n in range(count)]
for t in threads: t.start()
for t in threads: t.join()
open(out, "w").write(str(sum(done)))
PY
pids+=($!)
sleep 1

echo "== /health, $image_requests image requests in flight"
run_wrk "$work/images.txt"
touch "$work/stop"
wait "${pids[-1]}" || true
echo "image requests answered during the run: $(cat "$work/images.count" 2>/dev/null || echo '?')"
