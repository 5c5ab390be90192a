#!/usr/bin/env bash
# Two window-less stations watched by Debian's Prometheus: each station runs in a folder of its
# own with its web console on a port of its own, Prometheus scrapes both every second with
# their access keys as bearer tokens, vantego-send sends 3 photos to one and 2 to the other, and
# Prometheus's query API must then report vantego_photos_saved_total 3 and 2. Everything
# listens on 127.0.0.1 or is only reached there, every wait is bounded, and every process the
# script starts is ended when it ends.
#
# Usage: tests/prometheus-two-stations.sh [BUILD_DIR]     (default: build)
# Exit status: 0 both counts read back, 1 failure, 77 skipped (prometheus not installed, or a
# vantego-headless without its web console).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
headless=$build/vantego-headless
send=$build/vantego-send
started=$SECONDS

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v prometheus >/dev/null || skip "prometheus is not installed (apt-get install prometheus)"
command -v curl >/dev/null || fail "curl is needed"
[ -x "$headless" ] && [ -x "$send" ] || fail "build vantego-headless and vantego-send first"
"$headless" --help | grep -q -- '--http-port' \
    || skip "vantego-headless has no --http-port: this build has no web console"

work=$(mktemp -d "$build/prometheus-two-stations.XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# A loopback port that was free a moment ago; a start that finds it taken tries other ones.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Runs "$@" every 0.2 s until it succeeds or $1 seconds have passed.
within() {
    local seconds=$1 end
    shift
    end=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.2
    done
}

metrics_answer() { # dir port
    curl -fsS -o /dev/null --max-time 2 -H "Authorization: Bearer $(cat "$1/Config/ConsoleKey.txt")" \
        "http://127.0.0.1:$2/metrics" 2>/dev/null
}

alive() { kill -0 "$1" 2>/dev/null; }

# start_station NAME: a station in $work/NAME; sets its ports in $work/NAME/ports.
start_station() {
    local dir=$work/$1 attempt port http pid
    mkdir -p "$dir/save"
    for attempt in 1 2 3; do
        port=$(free_port)
        http=$(free_port)
        "$headless" --dir "$dir" --save-folder "$dir/save" --port "$port" --http-port "$http" \
            >"$dir/output.log" 2>&1 &
        pid=$!
        pids+=("$pid")
        if within 20 eval "! alive $pid || { [ -s '$dir/Config/ConsoleKey.txt' ] && metrics_answer '$dir' $http; }" \
            && alive "$pid"; then
            echo "$port $http" >"$dir/ports"
            return 0
        fi
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        echo "station $1 did not start on ports $port/$http (attempt $attempt):" >&2
        tail -n 5 "$dir/output.log" >&2 || true
    done
    fail "station $1 did not start"
}

start_station a
start_station b
read -r port_a http_a <"$work/a/ports"
read -r port_b http_b <"$work/b/ports"

# One job per station: each has a key of its own, which Prometheus reads from the station's
# own key file.
write_config() {
    cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
YAML
    local name http
    for name in a b; do
        http=$([ $name = a ] && echo "$http_a" || echo "$http_b")
        cat >>"$work/prometheus.yml" <<YAML
  - job_name: vantego-$name
    authorization:
      type: Bearer
      credentials_file: $work/$name/Config/ConsoleKey.txt
    static_configs:
      - targets: ['127.0.0.1:$http']
        labels:
          station: $name
YAML
    done
}
write_config

prometheus_port=
for attempt in 1 2 3; do
    p=$(free_port)
    prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
        --web.listen-address="127.0.0.1:$p" --log.level=warn >"$work/prometheus.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    if within 30 eval "! alive $pid || curl -fs -o /dev/null --max-time 2 http://127.0.0.1:$p/-/ready" \
        && alive "$pid"; then
        prometheus_port=$p
        break
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    tail -n 5 "$work/prometheus.log" >&2 || true
done
[ -n "$prometheus_port" ] || fail "prometheus did not start"

# Real JPEG photos (8 x 8, grey), named as a camera would.
jpeg='/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAAIAAgDASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREAAgECBAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5OkNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4uPk5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwAooooA/9k='
mkdir -p "$work/photos"
for n in 1 2 3; do echo "$jpeg" | base64 -d >"$work/photos/IMG_000$n.JPG"; done
# Both at once: each photo takes the protocol's pauses, about 2.5 s.
(cd "$work/photos" && exec timeout 60 "$send" --port "$port_a" --timeout 20 127.0.0.1 \
    IMG_0001.JPG IMG_0002.JPG IMG_0003.JPG) >"$work/send-a.log" 2>&1 &
send_a=$!
(cd "$work/photos" && exec timeout 60 "$send" --port "$port_b" --timeout 20 127.0.0.1 \
    IMG_0001.JPG IMG_0002.JPG) >"$work/send-b.log" 2>&1 &
send_b=$!
wait "$send_a" || { cat "$work/send-a.log" >&2; fail "vantego-send to station a"; }
wait "$send_b" || { cat "$work/send-b.log" >&2; fail "vantego-send to station b"; }

# What Prometheus reports, "a=3 b=2" once both stations are scraped after their photos.
counts() {
    curl -fsS --max-time 2 --get --data-urlencode 'query=vantego_photos_saved_total' \
        "http://127.0.0.1:$prometheus_port/api/v1/query" | python3 -c '
import json, sys
result = json.load(sys.stdin)["data"]["result"]
print(" ".join(sorted("%s=%s" % (r["metric"].get("station"), r["value"][1]) for r in result)))'
}
reported() { [ "$(counts 2>/dev/null)" = "a=3 b=2" ]; }
if ! within 30 reported; then
    echo "Prometheus reports: $(counts 2>&1 || true)" >&2
    curl -fsS --max-time 2 "http://127.0.0.1:$prometheus_port/api/v1/targets" >&2 || true
    fail "Prometheus did not report both stations' counts within 30 s"
fi
echo "Prometheus reports vantego_photos_saved_total: $(counts) ($((SECONDS - started)) s)"
