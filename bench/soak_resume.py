#!/usr/bin/env python3
"""Resume soak: kxget killed with SIGKILL at random points, again and again, then finished.

The script serves one file on 127.0.0.1, .2 and .3 itself (paced_source.py: each address
paced as a whole with no burst, every body byte counted). kxget downloads the file from the
three sources; after a random time (0.5-2 s by default, start-up included) it is killed with
SIGKILL, N times (fewer if it finishes first). In about one round in five (--cut-share) the
meta file is then cut to a random length, as a crash in the middle of writing it would leave
it without the rename. A last run finishes the download and the script checks the MD5.
Printed: kills, runs that resumed, cut meta files, bytes served in all against the file size.
Nothing leaves 127.0.0.0/8. Not part of the test suite.

  bench/soak_resume.py --kxget build/asan/tools/kxget/kxget [--kills 50] [--size-mib 256]
"""
import argparse
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile

from paced_source import ByteCounter, start_sources

ADDRESSES = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]
PORT = 8095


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
    counter = ByteCounter()
    sources = start_sources(ADDRESSES, PORT, data, [args.rate_mib * (1 << 20)] * len(ADDRESSES),
                            counter)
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
