#!/usr/bin/env python3
"""A busy day for vantego-send --watch: photos land in a watched folder in two halves while the
station is killed (SIGKILL) and restarted every --kill-every seconds and the sender is killed
once and stopped once. Ends when every photo has been confirmed, then checks that the save folder
holds each photo exactly once and byte for byte, that the journal has one line per photo and
that nothing is left in the station's image folder. Loopback only; pauses on (real timing).

    bench/watch_kills.py [--photos 300] [--rate 65536] [--kill-every 100] [--build build]

Needs cjpeg (libjpeg-turbo-progs) to make the base picture. Prints the figures and exits 0 when
every check holds, 1 otherwise.
"""
import argparse
import hashlib
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    # Only a starting point: the station is restarted on the same port, which it reuses.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def base_picture(folder):
    """A 560 x 420 picture of noise as a JPEG (noise keeps it near the size of a phone photo)."""
    width, height = 560, 420
    ppm = os.path.join(folder, "noise.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        f.write(random.Random(7).randbytes(width * height * 3))
    jpeg = subprocess.run(["cjpeg", "-quality", "85", ppm], check=True, capture_output=True).stdout
    os.unlink(ppm)
    return jpeg


def photo(base, number):
    """The base picture with comment segments after its start marker: a number and 20-70 KB of
    noise, so that every photo differs and sizes spread."""
    rng = random.Random(number)
    segments = [b"photo %06d" % number]
    pad = rng.randint(20000, 70000)
    while pad > 0:
        take = min(pad, 60000)
        segments.append(rng.randbytes(take))
        pad -= take
    out = bytearray(base[:2])
    for seg in segments:
        out += b"\xff\xfe" + (len(seg) + 2).to_bytes(2, "big") + seg
    out += base[2:]
    return bytes(out)


def write_photo(folder, name, data):
    # Written in pieces with the file held open, as a camera download writes it: the sender must
    # wait until it is closed.
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        for start in range(0, len(data), 32768):
            f.write(data[start:start + 32768])
            f.flush()
            time.sleep(0.002)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--photos", type=int, default=300)
    parser.add_argument("--rate", type=int, default=65536)
    parser.add_argument("--kill-every", type=float, default=100.0)
    parser.add_argument("--build", default="build")
    parser.add_argument("--limit", type=float, default=3600.0, help="give up after this long")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="vantego-watch-kills-")
    station_dir = os.path.join(work, "station")
    save, cam, sent = (os.path.join(work, d) for d in ("save", "cam", "sent"))
    for d in (station_dir, save, cam, sent):
        os.makedirs(d)
    port = free_port()
    station_log = open(os.path.join(work, "station.log"), "ab")
    sender_log = open(os.path.join(work, "sender.log"), "ab")

    def start_station():
        return subprocess.Popen(
            [os.path.join(build, "vantego-headless"), "--dir", station_dir, "--save-folder", save,
             "--port", str(port), "--rate", str(args.rate), "--no-console"],
            stdout=station_log, stderr=subprocess.STDOUT)

    def start_sender():
        return subprocess.Popen(
            [os.path.join(build, "vantego-send"), "--watch", cam, "--move-sent", sent,
             "-r", str(args.rate), "-p", str(port), "127.0.0.1"],
            stdout=sender_log, stderr=subprocess.STDOUT)

    base = base_picture(work)
    originals = {}
    for n in range(args.photos):
        name = "IMG_%04d.JPG" % (n + 1)
        originals[name] = photo(base, n)
    names = sorted(originals)
    half = len(names) // 2

    begin = time.monotonic()
    station = start_station()
    sender = start_sender()
    station_kills = 0
    sender_events = []
    next_kill = begin + args.kill_every
    written = 0
    second_half_at = begin + args.kill_every * 4.5
    sender_killed = sender_stopped = False
    while True:
        now = time.monotonic()
        if written < half:
            for name in names[:half]:
                write_photo(cam, name, originals[name])
            written = half
        elif written < len(names) and now >= second_half_at:
            for name in names[half:]:
                write_photo(cam, name, originals[name])
            written = len(names)
        if now >= next_kill:
            station.send_signal(signal.SIGKILL)
            station.wait()
            station_kills += 1
            time.sleep(random.Random(station_kills).uniform(0.5, 5.0))
            station = start_station()
            next_kill = now + args.kill_every
        confirmed = len(os.listdir(sent))
        if not sender_killed and confirmed >= len(names) // 5:
            sender.send_signal(signal.SIGKILL)
            sender.wait()
            sender_events.append("SIGKILL at %d confirmed" % confirmed)
            sender = start_sender()
            sender_killed = True
        if not sender_stopped and confirmed >= len(names) * 3 // 5:
            sender.send_signal(signal.SIGTERM)
            sender.wait()
            sender_events.append("SIGTERM at %d confirmed" % confirmed)
            time.sleep(3)
            sender = start_sender()
            sender_stopped = True
        if written == len(names) and confirmed >= len(names):
            break
        if now - begin > args.limit:
            print("gave up after %.0f s with %d of %d confirmed" % (now - begin, confirmed,
                                                                   len(names)))
            break
        time.sleep(0.5)
    elapsed = time.monotonic() - begin
    sender.send_signal(signal.SIGTERM)
    sender.wait()
    station.send_signal(signal.SIGTERM)
    station.wait()

    saved = {f: open(os.path.join(save, f), "rb").read() for f in os.listdir(save)}
    missing = [n for n in names if n not in saved]
    extra = [f for f in saved if f not in originals]
    changed = [n for n in names if n in saved and saved[n] != originals[n]]
    journal_path = os.path.join(cam, ".vantego-send.journal")
    journal = [line for line in open(journal_path, encoding="utf-8", errors="replace")
               if line.strip()] if os.path.exists(journal_path) else []
    left_in_image = os.listdir(os.path.join(station_dir, "image"))
    replaced_dir = os.path.join(station_dir, "replaced")
    replaced = os.listdir(replaced_dir) if os.path.isdir(replaced_dir) else []
    log_text = open(os.path.join(work, "station.log"), "rb").read().decode("utf-8", "replace")
    saved_lines = log_text.count("成功移动新照片:")
    sizes = [len(d) for d in originals.values()]
    print("photos %d (%d-%d KB), rate %d, pauses on, %.0f s in all" % (
        len(names), min(sizes) // 1000, max(sizes) // 1000, args.rate, elapsed))
    print("station killed %d times; sender: %s" % (station_kills, "; ".join(sender_events)))
    print("save folder: %d photos, %d missing, %d extra, %d not byte-identical" % (
        len(saved), len(missing), len(extra), len(changed)))
    print("journal lines %d; in sent/ %d; left in image/ %d; kept in replaced/ %d" % (
        len(journal), len(os.listdir(sent)), len(left_in_image), len(replaced)))
    print("station's \"saved\" log lines %d (more than the photos: sent again after a kill "
          "between the save and pic_ok)" % saved_lines)
    ok = (not missing and not extra and not changed and len(journal) == len(names)
          and len(os.listdir(sent)) == len(names) and not left_in_image and not replaced)
    print("work folder:", work)
    if ok:
        shutil.rmtree(work)
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
