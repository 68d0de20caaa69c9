"""The delta set: what an update costs a client that holds an older package, against zsync.

The packages (delta_packages.py: 512 MiB of random bytes and the new packages and seeds made
from it) are served by nginx on 127.0.0.1, which logs the bytes it sends for every request.
Per row (a new package and the seed a client holds):

  zsync     zsyncmake writes the new package's .zsync beside it; the zsync client, given the
            seed (-i), fetches the .zsync and the ranges it lacks. Its bytes are what nginx
            sent (headers and multipart boundaries included), its time the client's wall time,
            uncapped (medians of the rounds) and with nginx capping each connection at
            --delta-cap-mb (one round; 0 leaves it out).
  curl      the whole new package, for the time a download without a seed takes.
  ours      what `kxpublish delta SEED NEW` predicts a client fetches: the chunk map's head,
            the entries it needs, the data (HTTP headers not counted). The download engine
            does not seed yet: the run of the real client (marked below) is still to come.

Beside the rows: the CPU time of chunking the old package as a client chunks a seed
(kxchunkbench speed), against its target of 1 s.
"""
import os
import re
import subprocess

from bench_tables import correct_runs, med, print_table
from delta_packages import ROWS, make_packages
from tool_runs import loopback_env, md5_of, run_timed

PORT = 8087
MIB = 1 << 20
CHUNKING_TARGET_SECONDS = 1.0


class ServedBytes:
    """The bytes nginx sent since the last reset, from its access log."""

    def __init__(self, path):
        self.path = path

    def reset(self):
        open(self.path, "w").close()

    def total(self):
        with open(self.path) as f:
            return sum(int(line.split()[0]) for line in f if line.strip())


def zsync_run(seed, url, out, served, timeout):
    """One zsync client run: (wall seconds, bytes served, it said it succeeded, its last
    line on stderr)."""
    for leftover in (out, out + ".part", out + ".zs-old"):
        if os.path.exists(leftover):
            os.unlink(leftover)
    served.reset()
    wall, _, _, rc, said = run_timed(["zsync", "-q", "-i", seed, "-o", out, url], loopback_env(),
                                     timeout)
    return wall, served.total(), rc == 0, said


def predicted(kxpublish, seed, target):
    """(bytes, the line kxpublish delta printed) for a client holding seed."""
    out = subprocess.run([kxpublish, "delta", seed, target], capture_output=True, text=True,
                         check=True).stdout
    match = re.search(r"^fetched: (\d+) bytes.*$", out, re.M)
    return int(match.group(1)), match.group(0)


def seeded_client_run(seed, target_url):
    """THE REAL CLIENT RUN GOES HERE: kxget --seed SEED --chunk-map <target_url>.chunkmap
    <target_url> OUT, its bytes counted by nginx and its time taken as zsync's are. Until the
    download engine seeds, there is nothing to run: None."""
    return None


def chunking_speed(kxchunkbench, path):
    out = subprocess.run([kxchunkbench, "speed", path], capture_output=True, text=True,
                         check=True).stdout
    seconds = float(re.search(r"read from the file: ([\d.]+) s CPU", out).group(1))
    return seconds, out.strip()


def run_rows(bench, folder, rounds, rate):
    """{row: {"zsync": [runs], "curl": [runs]}} with nginx capping each connection at rate
    (bytes a second, 0: no cap)."""
    served = ServedBytes(f"{bench.work}/delta-access.log")
    url = f"http://127.0.0.1:{PORT}"
    if not bench.servers.start_nginx(["127.0.0.1"], PORT, f"{url}/old.bin", served.path, rate):
        raise SystemExit("nginx does not serve the delta packages")
    out = f"{bench.work}/out/delta.bin"
    results = {}
    try:
        for target, seed, name in ROWS:
            md5 = md5_of(os.path.join(folder, target))
            runs = {"zsync": [], "curl": []}
            for r in range(rounds):
                wall, sent, ok, said = zsync_run(os.path.join(folder, seed),
                                                 f"{url}/{target}.zsync", out, served,
                                                 bench.args.delta_timeout)
                ok = ok and md5_of(out) == md5
                # Runs as bench_tables takes them: (time, bytes, -, the right file).
                runs["zsync"].append((wall, sent, None, ok))
                served.reset()
                curl_wall, _, _, rc, _ = run_timed(["curl", "-s", "-o", out, f"{url}/{target}"],
                                                   loopback_env(), bench.args.delta_timeout)
                runs["curl"].append((curl_wall, served.total(), None,
                                     rc == 0 and md5_of(out) == md5))
                print(f"  round {r + 1} {name}: zsync {wall:.2f} s {sent} bytes "
                      f"{'ok' if ok else 'WRONG FILE ' + said}, curl {curl_wall:.2f} s",
                      flush=True)
            results[name] = runs
    finally:
        bench.servers.stop()
    return results


def run_delta(bench):
    args = bench.args
    size = args.delta_mib * MIB
    folder = make_packages(f"{bench.work}/www", size)
    for target in sorted({row[0] for row in ROWS}):
        if not os.path.exists(f"{folder}/{target}.zsync"):
            subprocess.run(["zsyncmake", "-u", target, "-o", f"{target}.zsync", target],
                           cwd=folder, check=True, stdout=subprocess.DEVNULL)
    seconds, speed_text = chunking_speed(args.kxchunkbench, f"{folder}/old.bin")
    print(speed_text, flush=True)
    print(f"{args.delta_mib} MiB packages, nginx on 127.0.0.1, {args.delta_rounds} rounds",
          flush=True)
    uncapped = run_rows(bench, folder, args.delta_rounds, 0)
    capped = run_rows(bench, folder, 1, round(args.delta_cap_mb * 1e6)) if args.delta_cap_mb else {}
    rows = []
    for target, seed, name in ROWS:
        target_size = os.path.getsize(f"{folder}/{target}")
        ours, _ = predicted(args.kxpublish, f"{folder}/{seed}", f"{folder}/{target}")
        zsync_bytes = med(uncapped[name]["zsync"], 1)
        client = seeded_client_run(f"{folder}/{seed}", f"http://127.0.0.1:{PORT}/{target}")
        rows.append((
            name,
            f"{zsync_bytes:,.0f} = {100 * zsync_bytes / target_size:.2f} %",
            f"{med(uncapped[name]['zsync'], 0):.2f}",
            f"{med(capped[name]['zsync'], 0):.2f}" if capped else "-",
            f"{med(uncapped[name]['curl'], 0):.2f}",
            f"{med(capped[name]['curl'], 0):.2f}" if capped else "-",
            f"{ours:,} = {100 * ours / target_size:.2f} %",
            f"{ours / zsync_bytes:.2f}",
            "not yet (the engine does not seed)" if client is None else client,
            correct_runs(uncapped[name]["zsync"] + capped.get(name, {}).get("zsync", [])),
        ))
    cap = f"{args.delta_cap_mb:g} MB/s" if capped else "capped"
    print_table(("row", "zsync bytes (nginx)", "zsync s", f"zsync s at {cap}", "curl s",
                 f"curl s at {cap}", "ours: kxpublish delta predicts", "x zsync bytes",
                 "our client", "zsync correct runs"), rows)
    print(f"chunking the {args.delta_mib} MiB old package: {seconds:.2f} s CPU; at most "
          f"{CHUNKING_TARGET_SECONDS:g} s: {'yes' if seconds <= CHUNKING_TARGET_SECONDS else 'NO'}",
          flush=True)
