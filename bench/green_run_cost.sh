#!/usr/bin/env bash
# What one green run costs, for one or more builds of the program side by side:
# the instructions it executes (callgrind: repeatable, whatever the machine is
# doing) and its wall time over many runs, the builds taking turns so that
# drift in the machine's load touches them alike. Three minimal services answer
# on the probe ports inside a private network namespace.
# Usage: bench/green_run_cost.sh [runs] program...
set -euo pipefail
runs=$1
shift
programs=()
for p in "$@"; do programs+=("$(realpath "$p")"); done
exec unshare -n bash -s "$runs" "${programs[@]}" <<'INNER'
set -euo pipefail
ip link set lo up
runs=$1
shift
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
for _ in $(seq 50); do
    python3 -c 'import socket; socket.create_connection(("127.0.0.1", 8113)).close()' 2>/dev/null && break
    sleep 0.1
done
declare -A total
for p in "$@"; do
    out=$("$p")
    [ "$out" = "quorl green" ] || { echo "$p is not green: $out" >&2; exit 1; }
    total[$p]=0
done
# Batches of 20 runs, so that the clock's own cost (a process each) hardly
# counts; the builds take turns batch by batch.
batch=20
rounds=$(( (runs + batch - 1) / batch ))
runs=$(( rounds * batch ))
for _ in $(seq "$rounds"); do
    for p in "$@"; do
        start=$(date +%s%N)
        for _ in $(seq "$batch"); do "$p" >/dev/null; done
        end=$(date +%s%N)
        total[$p]=$(( ${total[$p]} + end - start ))
    done
done
for p in "$@"; do
    log=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$p" >/dev/null 2>"$log"
    instructions=$(grep -o 'Collected : [0-9]*' "$log" | grep -o '[0-9]*$')
    rm -f "$log"
    printf '%s\n  instructions of one green run: %s\n  wall time per run (%s runs): %s us\n' \
        "$p" "$instructions" "$runs" $(( ${total[$p]} / runs / 1000 ))
done
INNER
