#!/usr/bin/env bash
# What a whole run of mevo_prog costs, as a user pays it (a process started,
# three probes, an exit), side by side with what the same work costs without
# it: bench/floor.c, the least a probe must do (it reads each body as framed
# and coded, gzip through zlib), and curl, the peer a script would otherwise
# use. Debian's nginx answers on the probe ports, in turn with
# small green bodies, a 10 MiB body in each framing the probe decodes, and that
# body behind a redirect to https. Competitors take turns run by run, so that
# drift in the machine's load touches them alike, and each is compared to
# mevo_prog by the median of the per-turn ratios. Every run's outcome is
# checked; a wrong one stops the script, a slow one never does.
#
# Usage: bench/whole_process.sh [--short] PROGRAM
#   --short: a handful of runs, only to show that every scenario still runs.
# Runs as root: it re-executes itself in a private network namespace, where
# the fixed probe ports are its own.
set -Eeuo pipefail
export LC_ALL=C
# A step that fails says where, rather than ending the script without a word.
trap 'echo "whole_process: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

die() {
    echo "whole_process: $*" >&2
    exit 1
}

args=("$@")
short=0
if [ "${1:-}" = --short ]; then
    short=1
    shift
fi
[ $# -eq 1 ] || die "usage: bench/whole_process.sh [--short] PROGRAM"
program=$(realpath "$1")
[ -x "$program" ] || die "$1 is not an executable program"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ -z "${WHOLE_PROCESS_NETNS:-}" ]; then
    [ "$(id -u)" -eq 0 ] || die "needs root, for a private network namespace"
    WHOLE_PROCESS_NETNS=1 exec unshare -n -- bash "$here/whole_process.sh" "${args[@]}"
fi
ip link set lo up

need() {  # program, package
    command -v "$1" >/dev/null 2>&1 || die "needs $1 (Debian package $2)"
}
need nginx nginx-light
need curl curl
need gcc gcc
need openssl openssl
need gzip gzip
[ -f "$(gcc -print-file-name=libz.a)" ] || die "needs zlib's static library (Debian package zlib1g-dev)"
[ -x /usr/bin/time ] || die "needs GNU time as /usr/bin/time (Debian package time)"
have_valgrind=1
command -v valgrind >/dev/null 2>&1 || have_valgrind=0
[ "$have_valgrind" = 1 ] || [ "$short" = 1 ] || die "needs valgrind (Debian package valgrind)"

if [ "$short" = 1 ]; then
    green_runs=3
    big_runs=1
else
    green_runs=200
    big_runs=30
fi
started=$EPOCHREALTIME

tmp=$(mktemp -d /tmp/whole_process.XXXXXX)
nginx_pid=
cleanup() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

floor="$tmp/floor"
gcc -O2 -static -o "$floor" "$here/floor.c" -lz

# --- Bodies ------------------------------------------------------------------
# Small green bodies, one folder per port, and the 10 MiB body: lines of words
# (so that gzip shrinks it as it would real text), its marker on the last line
# and nowhere else, a few bytes under the probe's 10 MiB limit.
mkdir -p "$tmp/www/8112" "$tmp/www/8114" "$tmp/www/8113" "$tmp/www/big" "$tmp/logs"
printf 'ALIVE\n' >"$tmp/www/8112/report.txt"
printf 'zantovel_door\n' >"$tmp/www/8114/health"
printf 'quorl_bucket\n' >"$tmp/www/8113/health"
big_size=$((10 * 1024 * 1024 - 10))
awk -v size=$((big_size - 6)) 'BEGIN {
    n = split("service node check status report queue bucket door worker request " \
              "answer latency window retry timeout handler socket buffer stream frame " \
              "header body length chunk gzip deflate window stored block table code " \
              "the a of to and in for on with at from by is was are be this that " \
              "green amber red up down ready warm cold started stopped draining " \
              "north south east west primary replica shard region zone cluster " \
              "open closed pending done failed skipped passed total count average", w, " ")
    srand(7)
    out = 0
    while (out < size) {
        words = 4 + int(rand() * 12)
        line = ""
        for (i = 0; i < words; i++) {
            word = w[1 + int(rand() * n)]
            if (rand() < 0.15) word = word "=" int(rand() * 10000)
            line = line (i ? " " : "") word
        }
        if (out + length(line) + 1 > size) line = substr(line, 1, size - out - 1)
        print line
        out += length(line) + 1
    }
}' >"$tmp/www/big/report.txt"
printf 'ALIVE\n' >>"$tmp/www/big/report.txt"
[ "$(stat -c %s "$tmp/www/big/report.txt")" = "$big_size" ] || die "10 MiB body has the wrong size"
[ "$(grep -c ALIVE "$tmp/www/big/report.txt")" = 1 ] || die "marker not alone in the 10 MiB body"
gzip -6 -n -c "$tmp/www/big/report.txt" >"$tmp/www/big/report.txt.gz"

# --- A throwaway CA and a certificate for localhost ---------------------------
test_program="$(dirname "$program")/mevo_prog_test_roots"
[ -x "$test_program" ] || test_program=
if [ -n "$test_program" ]; then
    cat >"$tmp/pki.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
EOF
    ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256)
    openssl req -x509 -nodes -days 2 "${ec[@]}" -keyout "$tmp/ca.key" -out "$tmp/ca.pem" \
        -subj "/CN=whole_process bench CA" -config "$tmp/pki.cnf" -extensions ca 2>/dev/null
    openssl req -x509 -nodes -days 2 "${ec[@]}" -keyout "$tmp/leaf.key" -out "$tmp/leaf.pem" \
        -subj /CN=localhost -config "$tmp/pki.cnf" -extensions server \
        -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" 2>/dev/null
fi

# --- nginx, one configuration per scenario --------------------------------------
# 8114 and 8113 always answer their small bodies; 8112 answers /report.txt as
# the scenario wants.
nginx_conf() {  # scenario
    local report
    case $1 in
    green) report="root $tmp/www/8112;" ;;
    plain) report="root $tmp/www/big;" ;;
    # A substitution that never matches drops the length: 32 KiB chunks.
    chunked) report="root $tmp/www/big; sub_filter_types text/plain; sub_filter 'zz-never-there' 'x';" ;;
    gzip) report="root $tmp/www/big; gzip_static always;" ;;
    gzip_chunked) report="root $tmp/www/big; gzip on; gzip_types text/plain; gzip_min_length 1;" ;;
    tls) report="location = /report.txt { return 302 https://localhost:8443/report.txt; }" ;;
    esac
    cat <<EOF
daemon off;
user root;
worker_processes 1;
pid $tmp/nginx.pid;
error_log $tmp/logs/error.log;
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path $tmp/body;
    proxy_temp_path $tmp/proxy;
    fastcgi_temp_path $tmp/fastcgi;
    uwsgi_temp_path $tmp/uwsgi;
    scgi_temp_path $tmp/scgi;
    default_type text/plain;
    sendfile on;
    server { listen 127.0.0.1:8112; $report }
    server { listen 127.0.0.1:8114; root $tmp/www/8114; }
    server { listen 127.0.0.1:8113; root $tmp/www/8113; }
EOF
    if [ "$1" = tls ]; then
        cat <<EOF
    server {
        listen 127.0.0.1:8443 ssl;
        listen [::1]:8443 ssl;
        ssl_certificate $tmp/leaf.pem;
        ssl_certificate_key $tmp/leaf.key;
        root $tmp/www/big;
    }
EOF
    fi
    echo "}"
}

start_nginx() {  # scenario
    nginx_conf "$1" >"$tmp/nginx.conf"
    nginx -c "$tmp/nginx.conf" -p "$tmp/" -e "$tmp/logs/error.log" &
    nginx_pid=$!
    local ports=(8112 8114 8113) port tries
    [ "$1" = tls ] && ports+=(8443)
    for port in "${ports[@]}"; do
        for ((tries = 0; ; tries++)); do
            (: <>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
            if ! kill -0 "$nginx_pid" 2>/dev/null || [ "$tries" -ge 250 ]; then
                cat "$tmp/logs/error.log" >&2
                die "nginx did not start for $1"
            fi
            sleep 0.02
        done
    done
}

stop_nginx() {
    kill "$nginx_pid"
    wait "$nginx_pid" || true
    nginx_pid=
}

# --- Competitors ----------------------------------------------------------------
# Each runs with stdout and stderr in files; `wrap` (GNU time, when peak memory
# is measured) goes in front of every process that does the work.
wrap=()
curl_tls=()

c_mevo() { "${wrap[@]}" "$program"; }
c_mevo_tls() { MEVO_TEST_ROOTS="$tmp/ca.pem" "${wrap[@]}" "$test_program"; }
c_floor() { "${wrap[@]}" "$floor"; }
# What a script would write instead: curl, following redirects and asking for
# gzip as the probe does, and grep for the marker.
c_peer() {
    "${wrap[@]}" curl -fsS --compressed -L "${curl_tls[@]}" http://127.0.0.1:8112/report.txt |
        grep -qF ALIVE &&
        "${wrap[@]}" curl -fsS --compressed -L http://127.0.0.1:8114/health |
        grep -qF zantovel_door &&
        "${wrap[@]}" curl -fsS --compressed -L http://127.0.0.1:8113/health |
        grep -qF quorl_bucket
}
c_https() {
    "${wrap[@]}" curl -fsS --compressed -o /dev/null --cacert "$tmp/ca.pem" \
        https://localhost:8443/report.txt
}

# Runs a competitor once, with its outcome checked; `took` is its wall time in
# microseconds (the shell's own clock: no process started to read it).
took=0
run_checked() {  # function
    local t0 t1 rc=0 out=
    t0=$EPOCHREALTIME
    "$1" >"$tmp/out" 2>"$tmp/err" || rc=$?
    t1=$EPOCHREALTIME
    took=$((${t1/./} - ${t0/./}))
    IFS= read -r -d '' out <"$tmp/out" || true
    case $1 in
    c_peer | c_https) [ "$rc" = 0 ] && [ -z "$out" ] && return 0 ;;
    *) [ "$rc" = 0 ] && [ "$out" = $'quorl green\n' ] && return 0 ;;
    esac
    echo "whole_process: $1 in scenario $scenario failed (exit $rc)" >&2
    echo "stdout: $out" >&2
    cat "$tmp/err" >&2
    exit 1
}

# The largest resident set of the processes a competitor starts, in KiB.
peak_rss() {  # function
    rm -f "$tmp/rss"
    wrap=(/usr/bin/time -v -a -o "$tmp/rss")
    run_checked "$1"
    wrap=()
    awk -F': ' '/Maximum resident set size/ { if ($2 > m) m = $2 } END { print m + 0 }' "$tmp/rss"
}

median() {  # reads numbers, one a line
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2];
        else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The median, first and third quartile (nearest rank) of numbers, one a line.
quartiles() {
    sort -g | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.3f %.2f-%.2f\n", m, v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)] }'
}

printf '%-14s %-23s %5s %10s %10s %11s %10s\n' scenario competitor runs "median ms" "mevo/this" \
    "its middle" "peak RSS"
# Leaves the row's ratio and its middle half in `ratio` and `spread`.
ratio=
spread=
row() {  # scenario label, competitor label, runs, times file, mevo's times file, rss KiB
    local ms rss
    ratio=-
    spread=-
    ms=$(median <"$4" | awk '{ printf "%.3f", $1 / 1000 }')
    if [ "$4" != "$5" ]; then
        read -r ratio spread < <(paste "$5" "$4" | awk '{ print $1 / $2 }' | quartiles)
    fi
    rss=$(awk -v k="$6" 'BEGIN { printf "%.1f MiB", k / 1024 }')
    printf '%-14s %-23s %5s %10s %10s %11s %10s\n' "$1" "$2" "$3" "$ms" "$ratio" "$spread" "$rss"
}

# Runs the competitors in turns, A B C A B C ..., after one untimed run each,
# then prints a row per competitor, keeping each one's ratio to mevo_prog in
# `ratios`. Arguments: scenario label, runs, then pairs of function and label;
# the first pair is mevo_prog.
scenario=
ratios=()
measure() {
    local label=$1 runs=$2 i j
    shift 2
    local fns=() labels=()
    while [ $# -gt 0 ]; do
        fns+=("$1")
        labels+=("$2")
        shift 2
    done
    for j in "${!fns[@]}"; do
        run_checked "${fns[$j]}"
        : >"$tmp/times.$j"
    done
    for ((i = 0; i < runs; i++)); do
        for j in "${!fns[@]}"; do
            run_checked "${fns[$j]}"
            echo "$took" >>"$tmp/times.$j"
        done
    done
    local rss
    ratios=()
    for j in "${!fns[@]}"; do
        rss=$(peak_rss "${fns[$j]}")
        row "$label" "${labels[$j]}" "$runs" "$tmp/times.$j" "$tmp/times.0" "$rss"
        ratios+=("$ratio $spread")
        label=
    done
}

# --- Scenarios --------------------------------------------------------------------
scenario=green
start_nginx green
measure green "$green_runs" c_mevo mevo_prog c_floor floor c_peer "curl peer"
instructions=()
if [ "$have_valgrind" = 1 ]; then
    for fn in c_mevo c_floor; do
        wrap=(valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$tmp/callgrind")
        run_checked "$fn"
        wrap=()
        instructions+=("$(awk '/Collected :/ { print $NF }' "$tmp/callgrind")")
    done
fi
stop_nginx

# The gzip rows' mevo/floor ratios, the figure that a faster inflater moves.
gzip_figures=()
for scenario in plain chunked gzip gzip_chunked; do
    start_nginx "$scenario"
    floor_label=floor
    case $scenario in
    plain) label="10MiB length" ;;
    chunked) label="10MiB chunked" ;;
    gzip) label="10MiB gz len" ;;
    gzip_chunked) label="10MiB gz chunk" ;;
    esac
    [[ $scenario = gzip* ]] && floor_label="zlib floor reader"
    measure "$label" "$big_runs" c_mevo mevo_prog c_floor "$floor_label" c_peer "curl peer"
    if [[ $scenario = gzip* ]]; then
        read -r gz_ratio gz_spread <<<"${ratios[1]}"
        gzip_figures+=("$(printf '  %-14s %s  (middle half %s)' "$label" "$gz_ratio" "$gz_spread")")
    fi
    if [ "$scenario" = gzip_chunked ]; then
        gz_chunked_size=$(curl -fsS --compressed -o /dev/null -w '%{size_download}' \
            http://127.0.0.1:8112/report.txt)
    fi
    stop_nginx
done

if [ -n "$test_program" ]; then
    scenario=tls
    start_nginx tls
    curl_tls=(--cacert "$tmp/ca.pem")
    measure "10MiB https" "$big_runs" c_mevo_tls mevo_prog_test_roots \
        c_peer "curl peer" c_https "curl https only"
    printf '%-14s %-23s %5s %10s %10s\n' "" floor - - n/a
    curl_tls=()
    stop_nginx
else
    printf '%-14s %s\n' "10MiB https" "skipped: no mevo_prog_test_roots next to $program"
fi

# --- What the numbers are ---------------------------------------------------------
echo
echo "gzip figure: mevo_prog's whole run / the zlib floor reader's (median of the turns;" \
    "the goal once a faster inflater is in: 0.50 or less)"
printf '%s\n' "${gzip_figures[@]}"
echo
echo "program: $program ($([ "$short" = 1 ] && echo short || echo full) mode)"
echo "median ms: wall time of one run, process start to exit, as the shell sees it"
echo "mevo/this: median over the turns of mevo_prog's time / this one's (< 1: mevo_prog faster);" \
    "its middle: the middle half of those ratios (first to third quartile)"
echo "peak RSS: GNU time's maximum resident set size of one run (for curl peer: its largest curl)"
echo "green: 8112, 8114 and 8113 answer small bodies with a length"
echo "10MiB: only 8112 (/report.txt) answers the $big_size-byte text body, ALIVE its last line;" \
    "8114 and 8113 answer their small bodies"
echo "  gz len: gzip -6 file with a length, $(stat -c %s "$tmp/www/big/report.txt.gz") bytes;" \
    "gz chunk: nginx gzip level 1, chunked, ${gz_chunked_size:-?} bytes; chunked: 32 KiB chunks"
if [ -n "$test_program" ]; then
    echo "  https: 8112 redirects to https://localhost:8443/report.txt (TLS, EC P-256 certificate);" \
        "curl https only: one curl -fsS --compressed -o /dev/null --cacert of that URL"
fi
echo "floor: bench/floor.c, static; each body read as the answer frames it (length or chunked)" \
    "and, when gzipped, inflated by zlib's gzip reader (CRC-32 and length checked), up to 10 MiB"
echo "zlib floor reader: that floor on the gzip rows"
if [ -n "$test_program" ]; then
    echo "  https: no floor (it speaks no TLS): compare mevo_prog_test_roots with curl only"
fi
echo "curl peer: curl -fsS --compressed -L URL | grep -qF MARKER, once per probe"
if [ "${#instructions[@]}" = 2 ]; then
    echo "instructions of one green run (callgrind): mevo_prog ${instructions[0]}," \
        "floor ${instructions[1]} ($(awk -v a="${instructions[0]}" -v b="${instructions[1]}" \
            'BEGIN { printf "%.2f", a / b }')x)"
else
    echo "instructions: skipped, no valgrind"
fi
finished=$EPOCHREALTIME
echo "took $(((${finished/./} - ${started/./}) / 1000000)) s"
