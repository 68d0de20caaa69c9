#!/usr/bin/env python3
"""Resume soak: kxget killed with SIGKILL at random points, again and again, then finished.

The script serves one file on 127.0.0.1, .2 and .3 itself: single ranges, each address
paced as a whole with no burst (nginx's per-request limit_rate lets a 1.25 MiB block through
at full speed), counting every body byte it sends. kxget downloads the file from the three
sources; after a random time (0.5-2 s by default, start-up included) it is killed with
SIGKILL, N times (fewer if it finishes first). In about one round in five (--cut-share) the
meta file is then cut to a random length, as a crash in the middle of writing it would leave it without
the rename. A last run finishes the download and the script checks the MD5. Printed: kills,
runs that resumed, cut meta files, bytes served in all against the file size. Nothing
leaves 127.0.0.0/8. Not part of the test suite.

  bench/soak_resume.py --kxget build/asan/tools/kxget/kxget [--kills 50] [--size-mib 256]
"""
import argparse
import hashlib
import http.server
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ADDRESSES = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]
PORT = 8095
CHUNK = 64 * 1024


class Source(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, data, rate, counter):
        self.data, self.rate, self.counter = data, rate, counter
        self.lock = threading.Lock()
        self.next_free = 0.0
        super().__init__((address, PORT), RangeHandler)

    def handle_error(self, request, client_address):
        # A killed kxget resets its connections: expected here, not worth a trace.
        if not isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            super().handle_error(request, client_address)

    def pace(self, n):
        # A virtual clock of when the address's wire is free again: the cap holds for all
        # its connections together, from the first byte.
        with self.lock:
            self.next_free = max(self.next_free, time.monotonic()) + n / self.rate
            until = self.next_free
        time.sleep(max(0.0, until - time.monotonic()))


class RangeHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        data = self.server.data
        first, last = 0, len(data) - 1
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if m:
            first = int(m.group(1))
            last = min(int(m.group(2)) if m.group(2) else last, len(data) - 1)
            if first > last:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{len(data)}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {first}-{last}/{len(data)}")
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(last - first + 1))
        self.end_headers()
        try:
            position = first
            while position <= last:
                n = min(CHUNK, last + 1 - position)
                self.server.pace(n)
                self.wfile.write(data[position:position + n])
                self.server.counter.add(n)
                position += n
        except (BrokenPipeError, ConnectionResetError):
            pass


class Counter:
    def __init__(self):
        self.lock = threading.Lock()
        self.total = 0

    def add(self, n):
        with self.lock:
            self.total += n


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kxget", required=True)
    p.add_argument("--kills", type=int, default=50)
    p.add_argument("--size-mib", type=int, default=256)
    p.add_argument("--min-s", type=float, default=0.5, help="shortest run before a kill")
    p.add_argument("--max-s", type=float, default=2.0, help="longest run before a kill")
    p.add_argument("--rate-mib", type=float, default=1.5, help="cap of each address, MiB/s")
    p.add_argument("--cut-share", type=float, default=0.2, help="rounds that cut the meta file")
    p.add_argument("--seed", type=int, default=None)
    args = p.parse_args()
    rng = random.Random(args.seed)
    size = args.size_mib << 20
    data = bytes(rng.getrandbits(8) for _ in range(1 << 16)) * (size >> 16)
    md5 = hashlib.md5(data).hexdigest()
    counter = Counter()
    sources = [Source(a, data, args.rate_mib * (1 << 20), counter) for a in ADDRESSES]
    for s in sources:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    work = tempfile.mkdtemp(prefix="kxsoak-")
    out = f"{work}/f.bin"
    meta = out + ".nvdt.nvmt"
    cmd = [os.path.abspath(args.kxget), "--quiet", "--size", str(size), "--spare-ips",
           ";".join(ADDRESSES[1:]), f"http://{ADDRESSES[0]}:{PORT}/f.bin", out]
    env = dict(os.environ, no_proxy="*", NO_PROXY="*")
    env.pop("http_proxy", None)
    env.pop("HTTP_PROXY", None)
    try:
        kills = cuts = resumed = 0
        finished_early = False
        while kills < args.kills:
            resumed += os.path.exists(meta)
            proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    env=env)
            try:
                rc = proc.wait(timeout=rng.uniform(args.min_s, args.max_s))
                if rc != 0:
                    sys.exit(f"kxget failed before the kill (rc {rc})")
                finished_early = True
                break
            except subprocess.TimeoutExpired:
                proc.send_signal(signal.SIGKILL)
                proc.wait()
                kills += 1
            if os.path.exists(meta) and rng.random() < args.cut_share:
                with open(meta, "r+b") as f:
                    f.truncate(rng.randrange(0, max(1, os.path.getsize(meta))))
                cuts += 1
        last = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        with open(out, "rb") as f:
            correct = last.returncode == 0 and hashlib.md5(f.read()).hexdigest() == md5
        early = " (finished before the last planned kill)" if finished_early else ""
        print(f"kills: {kills}{early}")
        print(f"runs that found a meta file: {resumed}; meta files cut: {cuts}")
        print(f"file: {size} bytes ({args.size_mib} MiB), MD5 {'right' if correct else 'WRONG'}")
        print(f"served in all: {counter.total} bytes = {counter.total / size:.3f} x the file, "
              f"{(counter.total - size) / 2**20:.2f} MiB more than the file "
              f"({(counter.total - size) / max(1, kills) / 2**20:.2f} MiB per kill)")
        if not correct:
            print(f"last run rc {last.returncode}: {last.stderr.decode(errors='replace')}")
            return 1
        return 0
    finally:
        for s in sources:
            s.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
