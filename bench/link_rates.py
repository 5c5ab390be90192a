#!/usr/bin/env python3
"""Rate against link: one camera-size photo sent by the real vantego-send to the real
vantego-headless (protocol pauses on) through a relay on loopback that holds every chunk for
half a round trip and its size at the link's bandwidth, in each direction. The protocol is stop
and wait, so one message is in flight at a time and the relay's holds add up as a real link's
would. The relay's own cost (a few tens of microseconds per chunk on a loaded machine) comes on
top and is part of the figures.

Usage: bench/link_rates.py [BUILD_DIR] [PHOTO_MB]   (default build, 5)
Prints one Markdown table: seconds from the sender's start to its exit, or the outcome when
the station gave up on the photo (its 90-second transfer limit).
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

LINKS = [("wired LAN", 0.0003, 1e9 / 8), ("Wi-Fi", 0.003, 100e6 / 8)]  # round trip, bytes/s
RATES = [64, 1024, 65536, 1048576]


def relay(listener, target_port, rtt, bandwidth, stop):
    def pump(src, dst):
        try:
            while True:
                data = src.recv(1 << 20)
                if not data:
                    break
                time.sleep(rtt / 2 + len(data) / bandwidth)
                dst.sendall(data)
        except OSError:
            pass
        for s in (dst,):
            try:
                s.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    listener.settimeout(0.2)
    while not stop.is_set():
        try:
            client, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            return  # closed at the end of the run
        server = socket.create_connection(("127.0.0.1", target_port))
        for s in (client, server):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=pump, args=(client, server), daemon=True).start()
        threading.Thread(target=pump, args=(server, client), daemon=True).start()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    hex_port = ":%04X" % port
    with open("/proc/net/tcp") as table:
        return any(f[1].endswith(hex_port) and f[3] == "0A"
                   for f in (line.split() for line in table) if len(f) > 3)


def run(build, photo, rate, rtt, bandwidth):
    with tempfile.TemporaryDirectory() as root:
        station_dir = os.path.join(root, "station")
        save = os.path.join(root, "photos")
        os.makedirs(station_dir)
        os.makedirs(save)
        port = free_port()
        station = subprocess.Popen(
            [os.path.join(build, "vantego-headless"), "--dir", station_dir, "--save-folder", save,
             "--port", str(port), "--rate", str(rate)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        stop = threading.Event()
        threading.Thread(target=relay, args=(listener, port, rtt, bandwidth, stop),
                         daemon=True).start()
        try:
            deadline = time.time() + 10
            while not listening(port) and time.time() < deadline:
                time.sleep(0.05)
            start = time.monotonic()
            sent = subprocess.run(
                [os.path.join(build, "vantego-send"), "--port", str(listener.getsockname()[1]),
                 "--rate", str(rate), "--timeout", "200", "127.0.0.1", photo],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            seconds = time.monotonic() - start
            saved = os.path.exists(os.path.join(save, os.path.basename(photo)))
            return seconds, sent.returncode == 0 and saved
        finally:
            stop.set()
            station.terminate()
            station.wait()
            listener.close()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory() as root:
        photo = os.path.join(root, "IMG_0001.JPG")
        with open(photo, "wb") as f:
            # Photo data do not matter to the transfer: the station moves any bytes.
            f.write(b"\xff\xd8" + os.urandom(int(megabytes * 1e6) - 4) + b"\xff\xd9")
        names = " | ".join("%s (round trip %.1f ms, %d Mbit/s)" % (n, r * 1e3, b * 8 / 1e6)
                           for n, r, b in LINKS)
        print("| rate (bytes) | messages | %s |" % names)
        print("|---|---|" + "---|" * len(LINKS))
        for rate in RATES:
            cells = []
            for _, rtt, bandwidth in LINKS:
                seconds, ok = run(build, photo, rate, rtt, bandwidth)
                cells.append("%.1f s" % seconds if ok else "failed after %.0f s" % seconds)
            messages = -(-int(megabytes * 1e6) // rate)
            print("| %d | %d | %s |" % (rate, messages, " | ".join(cells)), flush=True)


if __name__ == "__main__":
    main()
