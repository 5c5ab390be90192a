#!/usr/bin/env python3
"""Loads a station's web console as many viewers would: each logs in with the key, keeps a
WebSocket open (reading every event it is sent) and asks for the snapshot and the newest photo's
thumbnail and preview every half second. Runs until killed or for --seconds; prints what it did.

    bench/console_load.py --port 6080 --key KEY --clients 50 [--seconds 60]
"""
import argparse
import base64
import http.client
import json
import os
import socket
import threading
import time

stop = threading.Event()
lock = threading.Lock()
counts = {"requests": 0, "failed": 0, "ws_bytes": 0, "logins": 0}


def count(key, by=1):
    with lock:
        counts[key] += by


def request(port, method, path, headers, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request(method, path, body=body, headers=headers)
        response = conn.getresponse()
        data = response.read()
        return response.status, response.getheader("Set-Cookie") or "", data
    finally:
        conn.close()


def websocket_reader(port, cookie):
    """A bare WebSocket client: the handshake, then every frame read and dropped."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:%d\r\n"
        "Cookie: %s\r\n\r\n" % (port, key, port, cookie)).encode())
    sock.settimeout(1)
    while not stop.is_set():
        try:
            data = sock.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            break
        if not data:
            break
        count("ws_bytes", len(data))
    sock.close()


def viewer(port, key):
    origin = "http://127.0.0.1:%d" % port
    status, set_cookie, data = request(port, "POST", "/api/login",
                                       {"Origin": origin, "Content-Type": "application/json"},
                                       json.dumps({"key": key}))
    if status != 200:
        count("failed")
        return
    count("logins")
    cookie = set_cookie.split(";")[0]
    headers = {"Cookie": cookie, "Origin": origin}
    threading.Thread(target=websocket_reader, args=(port, cookie), daemon=True).start()
    while not stop.is_set():
        try:
            status, _, data = request(port, "GET", "/api/snapshot", headers)
            count("requests")
            if status != 200:
                count("failed")
            photos = json.loads(data).get("photos", []) if status == 200 else []
            if photos:
                newest = photos[-1].get("id")
                for what in ("thumb", "preview"):
                    status, _, _ = request(port, "GET", "/api/photo/%s/%s" % (newest, what),
                                           headers)
                    count("requests")
                    if status != 200:
                        count("failed")
        except (OSError, ValueError):
            count("failed")
        stop.wait(0.5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--seconds", type=float, default=0)
    args = parser.parse_args()
    threads = [threading.Thread(target=viewer, args=(args.port, args.key), daemon=True)
               for _ in range(args.clients)]
    for thread in threads:
        thread.start()
    try:
        if args.seconds > 0:
            time.sleep(args.seconds)
        else:
            while True:
                time.sleep(1)
    except KeyboardInterrupt:
        pass
    finally:
        stop.set()
        print("console load: %(logins)d viewers logged in, %(requests)d requests, "
              "%(failed)d failed, %(ws_bytes)d WebSocket bytes" % counts, flush=True)


if __name__ == "__main__":
    main()
