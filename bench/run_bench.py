#!/usr/bin/env python3
"""Download benchmark on loopback: kxget against curl and aria2c, same nginx, one run.

nginx serves one file on 127.0.0.1, .2 and .3 (port 8081 uncapped, 8082 capped per
connection with limit_rate, used for the resume runs). Every tool downloads the file in
alternating rounds; the script prints medians of throughput, CPU seconds per GiB and peak
RSS, the ratios against curl, the capped multi-source gain, and the resume waste after a
SIGKILL at about half, counted from nginx's access log. Nothing leaves 127.0.0.0/8.

The capped throughput runs against kxdevserver on the same three addresses (port 8083),
each address capped as a whole (--rate-limit): nginx's limit_rate caps one connection
and lets each request start with a burst, which rewards many short requests.

  bench/run_bench.py --kxget build/default/tools/kxget/kxget [--size-mib 1024] [--rounds 3]
"""
import argparse
import hashlib
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ADDRESSES = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]
PORT, CAPPED_PORT, DEVSERVER_PORT = 8081, 8082, 8083


def nginx_conf(work, cap):
    servers = []
    for port, rate in ((PORT, None), (CAPPED_PORT, cap)):
        for addr in ADDRESSES:
            servers.append(f"""
    server {{
        listen {addr}:{port};
        root {work}/www;
        sendfile on;
        tcp_nopush on;
        {f'limit_rate {rate};' if rate else ''}
        access_log {work}/access.log bench;
    }}""")
    return f"""
worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 256; }}
http {{
    log_format bench '$server_addr:$server_port $status $body_bytes_sent $http_range';
    keepalive_requests 100000;
    {''.join(servers)}
}}
"""


def make_file(path, size):
    block = hashlib.sha256(b"kxbench").digest() * 32768  # 1 MiB of fixed bytes
    md5 = hashlib.md5()
    with open(path, "wb") as f:
        written = 0
        counter = 0
        while written < size:
            chunk = bytearray(block[: min(len(block), size - written)])
            chunk[:8] = counter.to_bytes(8, "little")  # every MiB differs
            f.write(chunk)
            md5.update(chunk)
            written += len(chunk)
            counter += 1
    return md5.hexdigest()


def served_bytes(log):
    if not os.path.exists(log):
        return 0
    total = 0
    with open(log) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3:
                total += int(parts[2])
    return total


def run_timed(cmd, env=None):
    """Runs cmd under /usr/bin/time; returns (seconds, cpu seconds, peak RSS MiB, rc)."""
    out = tempfile.NamedTemporaryFile(delete=False)
    out.close()
    start = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", out.name] + cmd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    wall = time.monotonic() - start
    with open(out.name) as f:
        user, system, rss = f.read().split()[-3:]
    os.unlink(out.name)
    return wall, float(user) + float(system), int(rss) / 1024.0, proc.returncode


def md5_of(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kxget", required=True)
    p.add_argument("--size-mib", type=int, default=1024)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--kxdevserver", help="default: beside kxget in the build tree")
    p.add_argument("--cap-mib", type=int, default=20, help="cap of each source, MiB/s")
    p.add_argument("--capped-mib", type=int, default=256, help="file size for capped runs")
    p.add_argument("--capped-rounds", type=int, default=2)
    args = p.parse_args()
    kxget = os.path.abspath(args.kxget)
    kxdevserver = os.path.abspath(args.kxdevserver or os.path.join(
        os.path.dirname(kxget), "..", "kxdevserver", "kxdevserver"))
    work = tempfile.mkdtemp(prefix="kxbench-")
    os.chmod(work, 0o755)  # nginx's workers run as another user
    os.makedirs(f"{work}/www")
    os.makedirs(f"{work}/out")
    size = args.size_mib << 20
    print(f"making {args.size_mib} MiB test file...", flush=True)
    md5 = make_file(f"{work}/www/f.bin", size)
    capped_size = args.capped_mib << 20
    capped_md5 = make_file(f"{work}/www/c.bin", capped_size)
    with open(f"{work}/nginx.conf", "w") as f:
        f.write(nginx_conf(work, f"{args.cap_mib}m"))
    nginx = subprocess.Popen(["nginx", "-c", f"{work}/nginx.conf", "-p", work])
    time.sleep(1)
    probe = subprocess.run(["curl", "-s", "--noproxy", "*", "-o", "/dev/null", "-w", "%{http_code}",
                            f"http://{ADDRESSES[0]}:{PORT}/f.bin", "-r", "0-0"],
                           capture_output=True, text=True)
    if probe.stdout != "206":
        nginx.send_signal(signal.SIGQUIT)
        sys.exit(f"nginx does not serve the test file (status {probe.stdout})")
    devserver = subprocess.Popen(
        [kxdevserver, "--package", f"{work}/www/c.bin", "--package-path", "/c.bin",
         "--rate-limit", str(args.cap_mib << 20), "--ready-file", f"{work}/devserver.ready"]
        + [a for addr in ADDRESSES for a in ("--http", f"{addr}:{DEVSERVER_PORT}")],
        stdout=subprocess.DEVNULL)
    while not os.path.exists(f"{work}/devserver.ready") and devserver.poll() is None:
        time.sleep(0.1)
    if devserver.poll() is not None:
        nginx.send_signal(signal.SIGQUIT)
        sys.exit("kxdevserver did not start")
    env = dict(os.environ, no_proxy="*", NO_PROXY="*")
    env.pop("http_proxy", None)
    env.pop("HTTP_PROXY", None)
    try:
        url = lambda addr, port, name: f"http://{addr}:{port}/{name}"
        out = f"{work}/out/file"

        def tools(port, name):
            return {
                "kxget": [kxget, "--quiet", "--size", str(os.path.getsize(f"{work}/www/{name}")),
                          url(ADDRESSES[0], port, name), out],
                "kxget 3 sources": [kxget, "--quiet", "--spare-ips", ";".join(ADDRESSES[1:]),
                                    "--size", str(os.path.getsize(f"{work}/www/{name}")),
                                    url(ADDRESSES[0], port, name), out],
                "curl": ["curl", "-s", "-o", out, url(ADDRESSES[0], port, name)],
                "aria2c -x1": ["aria2c", "-q", "-x1", "--allow-overwrite=true",
                               "--auto-file-renaming=false", "-d", f"{work}/out", "-o", "file",
                               url(ADDRESSES[0], port, name)],
                "aria2c -x3 -s3 -k1M": ["aria2c", "-q", "-x3", "-s3", "-k1M",
                                        "--allow-overwrite=true", "--auto-file-renaming=false",
                                        "-d", f"{work}/out", "-o", "file"]
                + [url(a, port, name) for a in ADDRESSES],
            }

        def measure(port, name, expected_md5, rounds, names):
            results = {n: [] for n in names}
            for r in range(rounds):
                for n in names:
                    for leftover in (out, out + ".nvdt", out + ".nvdt.nvmt", out + ".aria2"):
                        if os.path.exists(leftover):
                            os.unlink(leftover)
                    wall, cpu, rss, rc = run_timed(tools(port, name)[n], env)
                    ok = rc == 0 and md5_of(out) == expected_md5
                    results[n].append((wall, cpu, rss, ok))
                    print(f"  round {r + 1} {n:22s} {wall:6.2f}s cpu {cpu:5.2f}s rss {rss:6.1f} MiB"
                          f" {'ok' if ok else 'WRONG/FAILED'}", flush=True)
            return results

        all_names = ["kxget", "kxget 3 sources", "curl", "aria2c -x1", "aria2c -x3 -s3 -k1M"]
        print(f"uncapped, {args.size_mib} MiB, {args.rounds} rounds", flush=True)
        un = measure(PORT, "f.bin", md5, args.rounds, all_names)
        print(f"each address capped at {args.cap_mib} MiB/s, {args.capped_mib} MiB, "
              f"{args.capped_rounds} rounds", flush=True)
        cap = measure(DEVSERVER_PORT, "c.bin", capped_md5, args.capped_rounds,
                      ["kxget", "kxget 3 sources", "aria2c -x1", "aria2c -x3 -s3 -k1M"])

        def med(rows, i):
            return statistics.median(row[i] for row in rows)

        gib = size / (1 << 30)
        curl_speed = size / med(un["curl"], 0)
        print("\n| tool | MB/s | x curl | CPU s/GiB | peak RSS MiB | all correct |")
        print("|---|---|---|---|---|---|")
        for n in all_names:
            speed = size / med(un[n], 0)
            print(f"| {n} | {speed / 1e6:.0f} | {speed / curl_speed:.2f} | "
                  f"{med(un[n], 1) / gib:.2f} | {med(un[n], 2):.1f} | "
                  f"{all(r[3] for r in un[n])} |")
        print(f"\n| each address capped at {args.cap_mib} MiB/s | MB/s | x one capped source |")
        print("|---|---|---|")
        one = capped_size / med(cap["kxget"], 0)
        for n in cap:
            speed = capped_size / med(cap[n], 0)
            print(f"| {n} | {speed / 1e6:.1f} | {speed / one:.2f} |")

        # Resume waste: SIGKILL at about half, start again, count what nginx served in all.
        print("\nresume after SIGKILL at about half (capped port, 3 sources for kxget, "
              "-x3 for aria2c)", flush=True)
        waste_rows = []
        for n in ("kxget 3 sources", "aria2c -x3 -s3 -k1M"):
            for leftover in (out, out + ".nvdt", out + ".nvdt.nvmt", out + ".aria2"):
                if os.path.exists(leftover):
                    os.unlink(leftover)
            open(f"{work}/access.log", "w").close()
            os.kill(nginx.pid, signal.SIGUSR1)  # reopen the log
            time.sleep(0.3)
            cmd = tools(CAPPED_PORT, "c.bin")[n]
            proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    env=env)
            while served_bytes(f"{work}/access.log") < capped_size // 2 and proc.poll() is None:
                time.sleep(0.05)
                # nginx logs a request when it ends; blocks of 1.25 MiB end often enough
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            time.sleep(0.5)
            before = served_bytes(f"{work}/access.log")
            rc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=env).returncode
            time.sleep(0.5)
            total = served_bytes(f"{work}/access.log")
            ok = rc == 0 and md5_of(out) == capped_md5
            waste_rows.append((n, before, total - before, total - capped_size, ok))
        print("| tool | served before kill MiB | served after restart MiB | "
              "waste (served - size) MiB | correct |")
        print("|---|---|---|---|---|")
        for n, before, after, waste, ok in waste_rows:
            print(f"| {n} | {before / 2**20:.1f} | {after / 2**20:.1f} | {waste / 2**20:.2f} | {ok} |")
    finally:
        devserver.send_signal(signal.SIGTERM)
        devserver.wait()
        nginx.send_signal(signal.SIGQUIT)
        nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
