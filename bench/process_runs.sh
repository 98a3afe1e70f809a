#!/usr/bin/env bash
# Whole-process cost of a green run: starts three minimal services on the
# probe ports inside a private network namespace and times N runs of the
# program against them. Usage: bench/process_runs.sh [program] [runs]
set -euo pipefail
prog=$(realpath "${1:-build/mevo_prog}")
runs=${2:-500}
exec unshare -n bash -s "$prog" "$runs" <<'INNER'
set -euo pipefail
ip link set lo up
python3 - <<'PY' &
import socket, threading
def serve(port, body):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(64)
    answer = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)
    while True:
        c, _ = s.accept()
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = c.recv(4096)
            if not chunk:
                break
            data += chunk
        c.sendall(answer)
        c.close()
threads = [threading.Thread(target=serve, args=a, daemon=True)
           for a in [(8112, b"ALIVE"), (8114, b"zantovel_door"), (8113, b"quorl_bucket")]]
for t in threads: t.start()
for t in threads: t.join()
PY
server=$!
trap 'kill $server' EXIT
sleep 0.5
"$1" >/dev/null
start=$(date +%s%N)
for _ in $(seq 1 "$2"); do "$1" >/dev/null; done
end=$(date +%s%N)
echo "$2 green runs: $(( (end - start) / $2 / 1000 )) us per run"
INNER
