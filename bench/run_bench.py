#!/usr/bin/env python3
"""Download benchmark on loopback: kxget against curl and aria2c, same servers, one run.

Scenario sets (--only picks some; all by default), each with the tools in alternating rounds:

  uncapped  nginx (sendfile) serves one file on 127.0.0.1, .2 and .3: medians of throughput,
            CPU seconds per GiB and peak RSS, the ratios against curl.
  capped    kxdevserver serves a file on the same three addresses, each address capped as a
            whole (--rate-limit: all its connections share the cap, with no burst; nginx's
            limit_rate caps one connection and starts each request with a burst, which
            rewards many short requests): the gain of three sources against one.
  resume    a three-source download killed with SIGKILL at about half and started again,
            each address paced as a whole: the bytes served in all against the file size.
  latency   one source capped at 24 MB/s that holds every response 50 ms before its status
            line (a round trip): kxget, curl and aria2c -x1 against curl and against the
            ideal time, size / cap.
  unequal   three addresses capped at 2, 8 and 24 MB/s, no latency: kxget with three sources
            and aria2c with the three URLs against the ideal time, size / sum of the caps.
  mirrors   three mirrors capped at 8 MB/s, one misbehaving per row (a trickle, silence,
            Range ignored, 503 with Retry-After, a file changed between a kill and the resume,
            a redirect): each tool's time against what the good mirrors alone need, with a
            hard time-out per run (see mirrors.py).
  delta     what an update costs a client holding an older package (512 MiB, five rows):
            zsync's bytes (counted by nginx) and times, a download's time with curl, our
            client (kxget --seed with the chunk map and block hashes, one source and three
            mirrors) and the bytes kxpublish delta predicts for it (see delta.py).
  limit-rate  kxget's own cap (--limit-rate) against nginx on the three addresses, with one
            source and with three sharing the cap: the rate achieved against the cap, and the
            CPU seconds per GiB against kxget uncapped on the same server; beside them a bare
            read-and-write loop (paced_reader.c) unpaced and paced as kxget's cap paces, to
            show what the pauses cost without any engine around them.

Nothing leaves 127.0.0.0/8.

  bench/run_bench.py --kxget build/default/tools/kxget/kxget [--only latency,unequal]
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from bench_servers import Servers
from bench_tables import correct_runs, med, print_table
from delta import run_delta
from mirrors import run_mirrors
from paced_source import ByteCounter, start_sources
from tool_runs import Tools, block_hashes_of, loopback_env, make_file, md5_of, measure

ADDRESSES = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]
UNCAPPED_PORT, RESUME_PORT, CAPPED_PORT, LATENCY_PORT, UNEQUAL_PORT = 8081, 8082, 8083, 8084, 8085
SCENARIOS = ("uncapped", "capped", "resume", "latency", "unequal", "mirrors", "limit-rate",
             "delta")
MIB = 1 << 20


class Bench:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        kxget = os.path.abspath(args.kxget)
        kxdevserver = os.path.abspath(args.kxdevserver or os.path.join(
            os.path.dirname(kxget), "..", "kxdevserver", "kxdevserver"))
        self.servers = Servers(work, kxdevserver)
        self.tools = Tools(kxget, f"{work}/out/file")
        self.md5s = {}

    def test_file(self, size, variant=""):
        """(path, URL path, MD5) of a test file of size bytes, made on first use; another
        variant has other bytes of the same size."""
        name = f"{size}{'-' + variant if variant else ''}.bin"
        path = f"{self.work}/www/{name}"
        if name not in self.md5s:
            print(f"making a {size / MIB:g} MiB test file...", flush=True)
            self.md5s[name] = make_file(path, size, b"kxbench" + variant.encode())
        return path, "/" + name, self.md5s[name]


def run_uncapped(bench):
    args = bench.args
    size = args.size_mib * MIB
    path, url_path, md5 = bench.test_file(size)
    urls = [f"http://{a}:{UNCAPPED_PORT}{url_path}" for a in ADDRESSES]
    if not bench.servers.start_nginx(ADDRESSES, UNCAPPED_PORT, urls[0]):
        sys.exit("nginx does not serve the test file")
    names = ["kxget", "kxget + block hashes", "kxget 3 sources",
             "kxget 3 sources + block hashes", "curl", "aria2c -x1", "aria2c -x3 -s3 -k1M"]
    print(f"uncapped, {args.size_mib} MiB, {args.rounds} rounds", flush=True)
    commands = bench.tools.commands(urls, size, block_hashes=block_hashes_of(path))
    res = measure(bench.tools, commands, md5, args.rounds, names)
    gib = size / (1 << 30)
    curl_speed = size / med(res["curl"], 0)
    rows = []
    for n in names:
        speed = size / med(res[n], 0)
        rows.append((n, f"{speed / 1e6:.0f}", f"{speed / curl_speed:.2f}",
                     f"{med(res[n], 1) / gib:.2f}", f"{med(res[n], 2):.1f}",
                     correct_runs(res[n])))
    print_table(("tool", "MB/s", "x curl", "CPU s/GiB", "peak RSS MiB", "correct runs"), rows)


def run_capped(bench):
    args = bench.args
    size = args.capped_mib * MIB
    path, url_path, md5 = bench.test_file(size)
    if not bench.servers.start_devserver(path, url_path, ADDRESSES, CAPPED_PORT,
                                         args.cap_mib * MIB):
        sys.exit("kxdevserver did not start")
    urls = [f"http://{a}:{CAPPED_PORT}{url_path}" for a in ADDRESSES]
    names = ["kxget", "kxget 3 sources", "aria2c -x1", "aria2c -x3 -s3 -k1M"]
    print(f"each address capped at {args.cap_mib} MiB/s, {args.capped_mib} MiB, "
          f"{args.capped_rounds} rounds", flush=True)
    res = measure(bench.tools, bench.tools.commands(urls, size), md5, args.capped_rounds, names)
    one = size / med(res["kxget"], 0)
    rows = [(n, f"{size / med(res[n], 0) / 1e6:.1f}", f"{size / med(res[n], 0) / one:.2f}",
             correct_runs(res[n])) for n in names]
    print_table((f"each address capped at {args.cap_mib} MiB/s", "MB/s", "x one capped source",
                 "correct runs"), rows)


def kill_at_half_and_resume(bench, command, size, md5, counter):
    """Starts command, kills it with SIGKILL once the sources have sent half the file, runs it
    again to the end; returns (served before the kill, served after, killed, correct).

    The kill watches the bytes the sources have handed to their sockets, whatever the length
    of the requests: a streaming engine may fetch half the file in one request, which a server
    log would show only when the request ends.
    """
    env = loopback_env()
    bench.tools.clear_output()
    start = counter.total
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=env)
    while counter.total - start < size // 2 and proc.poll() is None:
        time.sleep(0.01)
    killed = proc.poll() is None
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    time.sleep(0.5)  # the sources see the dead connections; chunks sent until then count
    before = counter.total - start
    rc = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        env=env).returncode
    time.sleep(0.5)
    served = counter.total - start
    return before, served - before, killed, rc == 0 and md5_of(bench.tools.out) == md5


def run_resume(bench):
    args = bench.args
    size = args.capped_mib * MIB
    path, url_path, md5 = bench.test_file(size)
    with open(path, "rb") as f:
        data = f.read()
    counter = ByteCounter()
    sources = start_sources(ADDRESSES, RESUME_PORT, data, [args.cap_mib * MIB] * len(ADDRESSES),
                            counter)
    urls = [f"http://{a}:{RESUME_PORT}{url_path}" for a in ADDRESSES]
    commands = bench.tools.commands(urls, size, block_hashes=block_hashes_of(path))
    print(f"resume after SIGKILL at about half, {args.capped_mib} MiB, each address paced at "
          f"{args.cap_mib} MiB/s", flush=True)
    rows = []
    try:
        for n in ("kxget 3 sources", "kxget 3 sources + block hashes", "aria2c -x3 -s3 -k1M"):
            before, after, killed, ok = kill_at_half_and_resume(bench, commands[n], size, md5,
                                                                counter)
            # Waste is every byte served beyond one copy of the file: the bytes the sources had
            # put into the sockets but the killed process had not made its own (in the socket
            # buffers, in its memory, in blocks it had not finished and fetches again), any
            # chunk sent before a source saw the connection die, and whatever a tool fetches
            # twice by design. A chunk cut off by the reset is not counted (at most 64 KiB a
            # connection).
            rows.append((n if killed else n + " (finished before the kill)",
                         f"{before / MIB:.1f}", f"{after / MIB:.1f}",
                         f"{(before + after - size) / MIB:.2f}", ok))
    finally:
        for s in sources:
            s.shutdown()
            s.server_close()
    print_table(("tool", "served before kill MiB", "served after restart MiB",
                 "waste (served - size) MiB", "correct"), rows)


def run_latency(bench):
    args = bench.args
    size = args.latency_mib * MIB
    cap = round(args.latency_cap_mb * 1e6)
    path, url_path, md5 = bench.test_file(size)
    fault = f"{url_path}:delay={args.latency_ms},times=-1"
    if not bench.servers.start_devserver(path, url_path, ADDRESSES[:1], LATENCY_PORT, cap,
                                         [fault]):
        sys.exit("kxdevserver did not start")
    urls = [f"http://{ADDRESSES[0]}:{LATENCY_PORT}{url_path}"]
    names = ["kxget", "curl", "aria2c -x1"]
    print(f"one source capped at {args.latency_cap_mb:g} MB/s, {args.latency_ms} ms before each "
          f"response, {args.latency_mib} MiB, {args.latency_rounds} rounds", flush=True)
    res = measure(bench.tools, bench.tools.commands(urls, size), md5, args.latency_rounds, names)
    ideal = size / cap
    curl_time = med(res["curl"], 0)
    rows = []
    for n in names:
        t = med(res[n], 0)
        rows.append((n, f"{t:.2f}", f"{size / t / 1e6:.1f}", f"{curl_time / t:.2f}",
                     f"{ideal / t:.2f}", correct_runs(res[n])))
    print_table((f"{args.latency_cap_mb:g} MB/s, {args.latency_ms} ms per response", "time s",
                 "MB/s", "x curl", f"x ideal ({ideal:.2f} s)", "correct runs"), rows)


def run_unequal(bench):
    args = bench.args
    size = args.unequal_mib * MIB
    caps = [round(mb * 1e6) for mb in args.unequal_caps_mb]
    addresses = [f"127.0.0.{i + 1}" for i in range(len(caps))]
    path, url_path, md5 = bench.test_file(size)
    if not bench.servers.start_mirrors(path, url_path, UNEQUAL_PORT, dict(zip(addresses, caps))):
        sys.exit("kxdevserver did not start on every address")
    urls = [f"http://{a}:{UNEQUAL_PORT}{url_path}" for a in addresses]
    n = len(urls)
    names = [f"kxget {n} sources", f"aria2c -x{n} -s{n}", f"aria2c -x{n} -s{n} -k1M"]
    caps_text = ", ".join(f"{mb:g}" for mb in args.unequal_caps_mb)
    print(f"{n} addresses capped at {caps_text} MB/s, {args.unequal_mib} MiB, "
          f"{args.unequal_rounds} rounds", flush=True)
    res = measure(bench.tools, bench.tools.commands(urls, size), md5, args.unequal_rounds, names)
    ideal = size / sum(caps)
    rows = []
    for name in names:
        t = med(res[name], 0)
        rows.append((name, f"{t:.2f}", f"{size / t / 1e6:.1f}", f"{ideal / t:.2f}",
                     correct_runs(res[name])))
    print_table((f"sources capped at {caps_text} MB/s", "time s", "MB/s",
                 f"x ideal ({ideal:.2f} s)", "correct runs"), rows)


def compile_paced_reader(work):
    """bench/paced_reader.c built into the work folder; its path."""
    reader = f"{work}/paced_reader"
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "paced_reader.c")
    subprocess.run(["cc", "-O2", "-o", reader, source], check=True)
    return reader


def run_limit_rate(bench):
    args = bench.args
    size = args.limit_rate_file_mib * MIB
    cap = args.limit_rate_mib * MIB
    path, url_path, md5 = bench.test_file(size)
    urls = [f"http://{a}:{UNCAPPED_PORT}{url_path}" for a in ADDRESSES]
    if not bench.servers.start_nginx(ADDRESSES, UNCAPPED_PORT, urls[0]):
        sys.exit("nginx does not serve the test file")
    commands = bench.tools.commands(urls, size)
    limit = ["--limit-rate", f"{args.limit_rate_mib}M"]
    one = f"kxget --limit-rate {args.limit_rate_mib}M"
    three = f"kxget 3 sources --limit-rate {args.limit_rate_mib}M"
    commands[one] = commands["kxget"][:1] + limit + commands["kxget"][1:]
    commands[three] = commands["kxget 3 sources"][:1] + limit + commands["kxget 3 sources"][1:]
    reader = compile_paced_reader(bench.work)
    bare, bare_paced = "bare read loop", f"bare read loop paced {args.limit_rate_mib}M"
    for name, rate in ((bare, 0), (bare_paced, args.limit_rate_mib)):
        commands[name] = [reader, str(rate), ADDRESSES[0], str(UNCAPPED_PORT), url_path,
                          bench.tools.out]
    names = ["kxget", one, three, bare, bare_paced]
    print(f"kxget capped at {args.limit_rate_mib} MiB/s by itself, nginx uncapped, "
          f"{args.limit_rate_file_mib} MiB, {args.limit_rate_rounds} rounds", flush=True)
    res = measure(bench.tools, commands, md5, args.limit_rate_rounds, names)
    gib = size / (1 << 30)
    rows = []
    checks = []
    for n in names:
        unpaced = bare if n.startswith(bare) else "kxget"
        speed = size / med(res[n], 0)
        cpu = med(res[n], 1) / gib
        ratio = cpu / (med(res[unpaced], 1) / gib)
        rows.append((n, f"{speed / MIB:.1f}", "-" if n in (bare, "kxget") else f"{speed / cap:.3f}",
                     f"{cpu:.2f}", f"{ratio:.2f}", correct_runs(res[n])))
        if n in (one, three):
            checks.append(f"{n}: rate within 5 % of the cap: "
                          f"{'yes' if abs(speed / cap - 1) <= 0.05 else 'NO'}; CPU per GiB at "
                          f"most uncapped: {'yes' if ratio <= 1 else 'NO'}")
    print_table((f"cap {args.limit_rate_mib} MiB/s", "MiB/s", "x cap", "CPU s/GiB",
                 "x CPU unpaced (kxget / bare loop)", "correct runs"), rows)
    print("\n".join(checks), flush=True)


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--kxget", required=True)
    p.add_argument("--kxdevserver", help="default: beside kxget in the build tree")
    p.add_argument("--kxpublish", help="default: beside kxget in the build tree")
    p.add_argument("--kxchunkbench", help="default: bench/kxchunkbench of kxget's build tree")

    def scenario_list(text):
        names = text.split(",")
        unknown = [n for n in names if n not in SCENARIOS]
        if unknown:
            raise argparse.ArgumentTypeError(f"unknown scenario {', '.join(unknown)}; "
                                             f"choose from {','.join(SCENARIOS)}")
        return names

    def caps_list(text):
        caps = [float(c) for c in text.split(",")]
        if len(caps) < 2 or min(caps) <= 0:
            raise argparse.ArgumentTypeError("two or more positive caps, MB/s")
        return caps

    p.add_argument("--only", type=scenario_list, default=list(SCENARIOS),
                   help=f"scenario sets to run, comma-separated: {','.join(SCENARIOS)}")
    p.add_argument("--size-mib", type=int, default=1024, help="uncapped: file size")
    p.add_argument("--rounds", type=int, default=3, help="uncapped: rounds")
    p.add_argument("--cap-mib", type=int, default=20,
                   help="capped and resume: cap of each address, MiB/s")
    p.add_argument("--capped-mib", type=int, default=256, help="capped and resume: file size")
    p.add_argument("--capped-rounds", type=int, default=2)
    p.add_argument("--latency-mib", type=int, default=96, help="latency: file size")
    p.add_argument("--latency-cap-mb", type=float, default=24.0,
                   help="latency: cap of the source, MB/s (10^6 bytes)")
    p.add_argument("--latency-ms", type=int, default=50,
                   help="latency: delay before each response's status line")
    p.add_argument("--latency-rounds", type=int, default=5)
    p.add_argument("--unequal-mib", type=int, default=96, help="unequal: file size")
    p.add_argument("--unequal-caps-mb", type=caps_list, default=[2.0, 8.0, 24.0],
                   help="unequal: cap of 127.0.0.1, .2, ... in MB/s (10^6 bytes), "
                        "comma-separated (default 2,8,24)")
    p.add_argument("--unequal-rounds", type=int, default=5)
    p.add_argument("--mirrors-mib", type=int, default=24, help="mirrors: file size")
    p.add_argument("--mirrors-cap-mb", type=float, default=8.0,
                   help="mirrors: cap of each mirror, MB/s (10^6 bytes)")
    p.add_argument("--mirrors-rounds", type=int, default=3)
    p.add_argument("--mirrors-timeout", type=float, default=120.0,
                   help="mirrors: a run still going after this many seconds is killed")
    p.add_argument("--limit-rate-mib", type=int, default=64,
                   help="limit-rate: kxget's --limit-rate, MiB/s")
    p.add_argument("--limit-rate-file-mib", type=int, default=1024,
                   help="limit-rate: file size")
    p.add_argument("--limit-rate-rounds", type=int, default=3)
    p.add_argument("--delta-mib", type=int, default=512, help="delta: package size")
    p.add_argument("--delta-rounds", type=int, default=3, help="delta: uncapped rounds")
    p.add_argument("--delta-cap-mb", type=float, default=8.0,
                   help="delta: nginx's cap of each connection for the one capped round, MB/s "
                        "(10^6 bytes); 0: no capped round")
    p.add_argument("--delta-timeout", type=float, default=600.0,
                   help="delta: a run still going after this many seconds is killed")
    args = p.parse_args()
    build = os.path.join(os.path.dirname(os.path.abspath(args.kxget)), "..", "..")
    args.kxpublish = os.path.abspath(args.kxpublish or
                                     os.path.join(build, "tools", "kxpublish", "kxpublish"))
    args.kxchunkbench = os.path.abspath(args.kxchunkbench or
                                        os.path.join(build, "bench", "kxchunkbench"))
    return args


def main():
    args = parse_args()
    work = tempfile.mkdtemp(prefix="kxbench-")
    os.chmod(work, 0o755)  # nginx's workers run as another user
    os.makedirs(f"{work}/www")
    os.makedirs(f"{work}/out")
    bench = Bench(args, work)
    runners = {"uncapped": run_uncapped, "capped": run_capped, "resume": run_resume,
               "latency": run_latency, "unequal": run_unequal, "mirrors": run_mirrors,
               "limit-rate": run_limit_rate, "delta": run_delta}
    try:
        for name in SCENARIOS:
            if name in args.only:
                try:
                    runners[name](bench)
                finally:
                    bench.servers.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
