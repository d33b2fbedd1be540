#!/usr/bin/env bash
# GET /health latency under wrk on the real server while clients try to hold it with almost no
# traffic, one attack at a time: endless chunk-size lines, extensions and trailers; bodies and
# drains at a byte per 25 s on more connections than the server has descriptors; streams whose
# clients take nothing (with the wait of a short request queued behind them); and a client that
# pipelines requests and never reads. The server runs with DESCRIPTORS open files at most.
#
#   bench/server_slow_clients_health.sh [build-dir]
#
# SERVER overrides the binary, MODEL_DIR the model (by default the scripted test model).
# DURATION, THREADS, CONNECTIONS, DESCRIPTORS, SLOW_CONNECTIONS, STALLED_STREAMS and STREAM_TOKENS
# tune the run; ATTACKS picks some of: chunk-lines slow-bodies drains stalled-streams pipelined. A
# stalled probe counts with its full wait (wrk times out after 30 s). Each stalled stream holds the
# model until it has taken nothing for the write stall time (60 s), and its generation then runs to
# its end unsent. For streams long enough to fill the socket buffers (about 4 MiB) set MODEL_DIR to
# build/test-models/standard, which writes about 200 bytes of events per token.
set -euo pipefail

build=${1:-build}
server=${SERVER:-$build/packages/tarnwick-server/tarnwick-server}
model_dir=${MODEL_DIR:-$build/test-models/scripted}
duration=${DURATION:-10}
threads=${THREADS:-2}
connections=${CONNECTIONS:-8}
descriptors=${DESCRIPTORS:-1024}
slow_connections=${SLOW_CONNECTIONS:-1100}
stalled_streams=${STALLED_STREAMS:-1}
stream_tokens=${STREAM_TOKENS:-32768}
attacks=${ATTACKS:-"chunk-lines slow-bodies drains stalled-streams pipelined"}
work=$(mktemp -d)

for tool in wrk prlimit; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)" >&2; exit 1; }
done
[ -e "$model_dir/config.json" ] || { echo "no model at $model_dir (build tarnwick_test_models)" >&2; exit 1; }

on_exit='touch "$work/stop"'
source "$(dirname "${BASH_SOURCE[0]}")/server_bench_common.sh"

port=$(free_port)
start_server "$port" prlimit --nofile="$descriptors:$descriptors" --

run_wrk() {
  wrk -t"$threads" -c"$connections" -d"${duration}s" --timeout 30s --latency "http://127.0.0.1:$port/health" >"$1"
  awk '/Requests\/sec/ {rps = $2} $1 == "50%" {p50 = $2} $1 == "99%" {p99 = $2} $1 == "Latency" && $2 != "Distribution" {max = $4}
       /requests in/ {total = $1} /Socket errors/ {errors = $0} /Non-2xx/ {errors = errors " " $0}
       END {printf "/health p50 %s, p99 %s, max %s, %s requests, %s req/s%s\n", p50, p99, max, total, rps,
                   errors == "" ? "" : " (" errors ")"}' "$1"
}

resident() { awk '/^VmRSS/ {printf "%d MiB", $2 / 1024}' "/proc/$server_pid/status"; }

# Runs one attack until the stop file appears; it reconnects whatever the server closes, so the
# pressure stays for the whole run.
attack() {
  /usr/bin/python3 - "$port" "$1" "$slow_connections" "$stalled_streams:$stream_tokens" "$work/stop" "$work/attack.txt" <<'PY'
import json, os, resource, socket, sys, time
port, kind, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
streams, stream_tokens = map(int, sys.argv[4].split(":"))
stop, report = sys.argv[5], sys.argv[6]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
chat = "POST /v1/chat/completions HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\n"

def connect(head, window=None):
    s = socket.socket()
    if window:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, window)
    s.connect(("127.0.0.1", port))
    s.sendall(head.encode())
    return s

closed = 0
def alive(s):
    # False once the server has closed (or reset) the connection.
    global closed
    try:
        s.setblocking(False)
        data = s.recv(65536)
        if data == b"":
            raise ConnectionError
        return True
    except BlockingIOError:
        return True
    except OSError:
        closed += 1
        s.close()
        return False
    finally:
        if s.fileno() >= 0:
            s.setblocking(True)

if kind == "chunk-lines":
    # Endless chunk extensions, size lines of bare line feeds and trailer fields, as fast as taken.
    tails = ["1;a=", "1", "0\r\nx-trailer: "]
    filler = {"1;a=": b"a" * 65536, "1": b"\n" * 65536, "0\r\nx-trailer: ": b"t" * 65536}
    head = chat + "transfer-encoding: chunked\r\n\r\n"
    while not os.path.exists(stop):
        for tail in tails:
            s = connect(head + tail)
            s.settimeout(5)
            try:
                while True:
                    s.sendall(filler[tail])
            except OSError:
                closed += 1
            s.close()
elif kind in ("slow-bodies", "drains"):
    head = (chat + "content-length: 2097152\r\n\r\n" if kind == "slow-bodies"
            else "GET /health HTTP/1.1\r\nhost: x\r\ncontent-length: 60000\r\n\r\n")
    conns = []
    for _ in range(count):
        try:
            conns.append(connect(head))
        except OSError:
            closed += 1
            time.sleep(0.01)
    last = time.monotonic()
    while not os.path.exists(stop):
        time.sleep(0.2)
        conns = [s for s in conns if alive(s)]
        while len(conns) < count and not os.path.exists(stop):
            try:
                conns.append(connect(head))
            except OSError:
                time.sleep(0.01)
                break
        if time.monotonic() - last >= 25:
            for s in conns:
                try:
                    s.send(b"x")
                except OSError:
                    pass
            last = time.monotonic()
elif kind == "stalled-streams":
    # Streams whose clients never read, then a short request queued behind them.
    body = json.dumps({"model": "m", "stream": True, "max_tokens": stream_tokens,
                       "messages": [{"role": "user", "content": "Write a long story."}]})
    conns = [connect(chat + f"content-length: {len(body)}\r\n\r\n" + body, window=4096) for _ in range(streams)]
    short = json.dumps({"model": "m", "max_tokens": 5, "messages": [{"role": "user", "content": "Hi!"}]})
    time.sleep(1)  # the streams ask for the model first
    started = time.monotonic()
    probe = connect(chat + f"content-length: {len(short)}\r\nconnection: close\r\n\r\n" + short)
    probe.settimeout(600)
    reply = b""
    while True:
        part = probe.recv(65536)
        if not part:
            break
        reply += part
    waited = time.monotonic() - started
    with open(report, "w") as out:
        out.write(f"a 5-token request queued behind {streams} stalled streams waited {waited:.1f} s "
                  f"({reply.split(b' ')[1].decode() if reply else 'no answer'})\n")
    while not os.path.exists(stop):
        time.sleep(0.2)
elif kind == "pipelined":
    conns = []
    for _ in range(4):
        s = connect("GET /health HTTP/1.1\r\nhost: x\r\n\r\n" * 20000, window=4096)
        conns.append(s)
    while not os.path.exists(stop):
        time.sleep(0.2)
        conns = [s for s in conns if alive(s)]
if not os.path.exists(report):
    with open(report, "w") as out:
        out.write(f"connections the server closed during the run: {closed}\n")
PY
}

for kind in $attacks; do
  rm -f "$work/stop" "$work/attack.txt"
  attack "$kind" &
  attacker=$!
  sleep 2
  echo "== $kind"
  run_wrk "$work/wrk-$kind.txt"
  echo "server resident size: $(resident)"
  if [ "$kind" = stalled-streams ]; then
    for _ in $(seq 900); do [ -s "$work/attack.txt" ] && break; sleep 1; done
  fi
  touch "$work/stop"
  wait "$attacker" || true
  cat "$work/attack.txt" 2>/dev/null || true
done
