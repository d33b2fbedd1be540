# Shared by the server benchmark scripts (sourced, not run): a scratch folder, the processes to stop
# at exit, free loopback ports and the large PNG that keeps the model busy decoding.
# Expects `work` set to a scratch folder; a script that must signal its helpers first sets `on_exit`.

pids=()
cleanup() {
  [ -n "${on_exit:-}" ] && eval "$on_exit"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# write_large_png FILE: a 4096x4096 RGB pattern, stored with light compression so decoding dominates.
write_large_png() {
  /usr/bin/python3 - "$1" <<'PY'
import sys
import numpy as np
from PIL import Image
y, x = np.mgrid[0:4096, 0:4096]
rgb = np.stack([(x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256], axis=-1).astype(np.uint8)
Image.fromarray(rgb).save(sys.argv[1], compress_level=1)
PY
}

# start_server PORT [PREFIX...]: $server on $model_dir (run under PREFIX, such as prlimit), its log
# in $work/server.log; sets server_pid and returns once it listens, or exits showing the log.
start_server() {
  local port=$1
  shift
  NO_COLOR=1 "$@" "$server" --model-dir "$model_dir" --host 127.0.0.1 --port "$port" >"$work/server.log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 100); do grep -q "Server listening" "$work/server.log" && break; sleep 0.1; done
  grep -q "Server listening" "$work/server.log" || { cat "$work/server.log" >&2; exit 1; }
}
