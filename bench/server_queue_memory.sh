#!/usr/bin/env bash
# What a request waiting for the model costs the real server: its resident size grown per queued
# request, for small requests and for 2 MiB bodies, and the slowest GET /health while they wait.
#
#   bench/server_queue_memory.sh [build-dir]
#
# SERVER overrides the binary, MODEL_DIR the model (by default the scripted test model). The
# model is kept busy by image requests in front of the queue (each a 4096x4096 PNG to decode with
# the pipeline lock held; HOLDERS of them). SMALL and LARGE set how many requests of each kind are
# queued; "still waiting" tells how many had no answer yet when the size was read.
set -euo pipefail

build=${1:-build}
server=${SERVER:-$build/packages/tarnwick-server/tarnwick-server}
model_dir=${MODEL_DIR:-$build/test-models/scripted}
small=${SMALL:-3000}
large=${LARGE:-300}
holders=${HOLDERS:-100}
work=$(mktemp -d)

[ -e "$model_dir/config.json" ] || { echo "no model at $model_dir (build tarnwick_test_models)" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"

source "$(dirname "${BASH_SOURCE[0]}")/server_bench_common.sh"

write_large_png "$work/large.png"

# Each kind on a fresh server, so that no kind reuses memory that an earlier one left free.
for kind in 0 1 2; do
port=$(free_port)
start_server "$port"
/usr/bin/python3 - "$port" "$server_pid" "$work/large.png" "$small" "$large" "$holders" "$kind" <<'PY'
import json, socket, sys, threading, time
port, pid, png = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
small, large, holder_count, kind = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
limit = 2_097_152

def rss():
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmRSS:"))

# The least resident size over a second: an image decode in progress comes and goes meanwhile.
def settled_rss():
    least, end = rss(), time.monotonic() + 1.0
    while time.monotonic() < end:
        least = min(least, rss())
        time.sleep(0.002)
    return least

def post(body):
    head = f"POST /v1/chat/completions HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: {len(body)}\r\n\r\n"
    return head.encode() + body

def chat(content, path=None):
    message = {"role": "user", "content": content}
    if path is not None:
        message["content"] = [{"type": "image_url", "image_url": {"url": path}}]
    return {"model": "m", "max_tokens": 1, "messages": [message]}

def slowest_health(count=20):
    worst = 0.0
    for _ in range(count):
        start = time.monotonic()
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(b"GET /health HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n")
            while s.recv(4096):
                pass
        worst = max(worst, time.monotonic() - start)
    return worst * 1000

small_body = json.dumps(chat("Hi!")).encode()
blank = json.dumps(chat("Hi!")).encode()
blank += b" " * (limit - len(blank))
text = json.dumps(chat("", path="")).encode()
text = json.dumps(chat("", path="x" * (limit - len(text)))).encode()
kinds = [("small request", small_body, small), ("2 MiB of white space", blank, large),
         ("2 MiB image path text", text, large)]

for name, body, count in kinds[kind:kind + 1]:
    # The model's turn is taken by image decodes for a while; the queue forms behind them.
    holders = []
    for _ in range(holder_count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(post(json.dumps(chat("", path=png)).encode()))
        holders.append(s)
    time.sleep(0.3)
    before = settled_rss()
    request = post(body)
    queued = []
    def send(n):
        for _ in range(n):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(request)
            queued.append(s)
    threads = [threading.Thread(target=send, args=(count // 4,)) for _ in range(4)]
    for t in threads: t.start()
    for t in threads: t.join()
    time.sleep(1.0)  # the last bodies are read
    after = settled_rss()
    health = slowest_health()
    waiting = 0
    for s in queued:
        try:
            waiting += s.recv(1, socket.MSG_DONTWAIT | socket.MSG_PEEK) == b""
        except BlockingIOError:
            waiting += 1
    for s in holders + queued:
        s.close()
    print(f"{name:22} {len(queued):5} sent, {waiting:5} still waiting: "
          f"{(after - before) / len(queued) / 1024:7.1f} kB resident each; slowest /health {health:.1f} ms")
PY
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
done
