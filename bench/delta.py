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
  kxget     our client (seeded_client_run): kxget --seed SEED with the new package's chunk map
            and block hashes fetched from nginx (kxpublish script wrote them beside it), from
            one source and from three mirrors (127.0.0.1-3, --spare-ips; zsync can use only
            one); its bytes are what nginx sent, the map, the hashes and all headers included.
            For the unrelated seed also kxget without a seed, the download it is held against.
  predicted what `kxpublish delta SEED NEW` predicts a client fetches: the chunk map's head,
            the entries it needs, the data (HTTP headers not counted).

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


def publish_maps(kxpublish, work, folder):
    """Writes beside every target its chunk map and block hashes (<target>.chunkmap,
    <target>.blockhashes), as kxpublish script writes them for a release (with a key of the
    bench's own; the script itself is not used)."""
    keys = f"{work}/keys"
    if not os.path.exists(f"{keys}/script-private-key.pem"):
        subprocess.run([kxpublish, "keygen", keys], check=True, stdout=subprocess.DEVNULL)
    for target in sorted({row[0] for row in ROWS}):
        if os.path.exists(f"{folder}/{target}.chunkmap"):
            continue
        subprocess.run([kxpublish, "script", "--package", f"{folder}/{target}", "--version", "1",
                        "--url", f"http://127.0.0.1:{PORT}/{target}", "--key",
                        f"{keys}/script-private-key.pem", f"{work}/script-{target}.txt"],
                       check=True, stdout=subprocess.DEVNULL)


def seeded_client_run(kxget, seed, url, size, out, served, timeout, mirrors):
    """Our client: kxget --seed SEED with the target's chunk map and block hashes fetched from
    nginx (bytes counted by nginx, the map and the hashes included), from one source or three
    mirrors (--spare-ips). (wall seconds, bytes served, cpu seconds, its exit status, its last
    line on stderr)."""
    for leftover in (out, out + ".nvdt", out + ".nvdt.nvmt"):
        if os.path.exists(leftover):
            os.unlink(leftover)
    served.reset()
    spare = ["--spare-ips", "127.0.0.2;127.0.0.3"] if mirrors else []
    wall, cpu, _, rc, said = run_timed(
        [kxget, "--quiet", "--size", str(size), "--block-hashes", f"{url}.blockhashes",
         "--chunk-map", f"{url}.chunkmap", "--seed", seed] + spare + [url, out],
        loopback_env(), timeout)
    return wall, served.total(), cpu, rc == 0, said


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
    addresses = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]
    if not bench.servers.start_nginx(addresses, PORT, f"{url}/old.bin", served.path, rate):
        raise SystemExit("nginx does not serve the delta packages")
    out = f"{bench.work}/out/delta.bin"
    results = {}
    try:
        for target, seed, name in ROWS:
            md5 = md5_of(os.path.join(folder, target))
            runs = {"zsync": [], "curl": [], "ours": [], "ours3": []}
            size = os.path.getsize(os.path.join(folder, target))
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
                said = {}
                for key, mirrors in (("ours", False), ("ours3", True)):
                    w, b, cpu, ok_run, said[key] = seeded_client_run(
                        bench.args.kxget, os.path.join(folder, seed), f"{url}/{target}", size, out,
                        served, bench.args.delta_timeout, mirrors)
                    runs[key].append((w, b, cpu, ok_run and md5_of(out) == md5))
                if seed == "unrelated.bin":
                    # The download without a seed the unrelated one is held against.
                    w, _, cpu, rc, _ = run_timed(
                        [bench.args.kxget, "--quiet", "--size", str(size), "--block-hashes",
                         f"{url}/{target}.blockhashes", f"{url}/{target}", out + ".plain"],
                        loopback_env(), bench.args.delta_timeout)
                    runs.setdefault("plain", []).append((w, None, cpu, rc == 0))
                    os.unlink(out + ".plain")
                ours, ours3 = runs["ours"][-1], runs["ours3"][-1]
                print(f"  round {r + 1} {name}: kxget {ours[0]:.2f} s {ours[1]} bytes "
                      f"{ours[2]:.2f} CPU s {'ok' if ours[3] else 'WRONG FILE ' + said['ours']}, "
                      f"3 mirrors {ours3[0]:.2f} s {ours3[1]} bytes "
                      f"{'ok' if ours3[3] else 'WRONG FILE ' + said['ours3']}", flush=True)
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
    publish_maps(args.kxpublish, bench.work, folder)
    seconds, speed_text = chunking_speed(args.kxchunkbench, f"{folder}/old.bin")
    print(speed_text, flush=True)
    print(f"{args.delta_mib} MiB packages, nginx on 127.0.0.1, {args.delta_rounds} rounds",
          flush=True)
    uncapped = run_rows(bench, folder, args.delta_rounds, 0)
    capped = run_rows(bench, folder, 1, round(args.delta_cap_mb * 1e6)) if args.delta_cap_mb else {}
    rows = []
    for target, seed, name in ROWS:
        target_size = os.path.getsize(f"{folder}/{target}")
        predicted_bytes, _ = predicted(args.kxpublish, f"{folder}/{seed}", f"{folder}/{target}")
        zsync_bytes = med(uncapped[name]["zsync"], 1)
        ours_bytes = med(uncapped[name]["ours"], 1)

        def times(key):
            up = med(uncapped[name][key], 0)
            at_cap = med(capped[name][key], 0) if capped else float("nan")
            return f"{up:.2f} / {at_cap:.2f}"

        plain = ""
        if "plain" in uncapped[name]:
            plain = (f"; {med(uncapped[name]['ours'], 0) / med(uncapped[name]['plain'], 0):.3f} x "
                     f"kxget without a seed")
            if capped:
                plain += f" ({med(capped[name]['ours'], 0) / med(capped[name]['plain'], 0):.3f} capped)"
        every = [run for runs in (uncapped[name], capped.get(name, {}))
                 for key in ("ours", "ours3") for run in runs.get(key, [])]
        rows.append((
            name,
            f"{zsync_bytes:,.0f} = {100 * zsync_bytes / target_size:.2f} %",
            f"{ours_bytes:,.0f} = {100 * ours_bytes / target_size:.2f} % "
            f"({ours_bytes / zsync_bytes:.2f} x zsync{plain})",
            f"{predicted_bytes:,} = {100 * predicted_bytes / target_size:.2f} %",
            times("zsync"), times("ours"), times("ours3"), times("curl"),
            f"{med(uncapped[name]['ours'], 2):.2f}",
            correct_runs(every),
        ))
    cap = f"{args.delta_cap_mb:g} MB/s" if capped else "capped"
    print_table(("row", "zsync bytes (nginx)", "kxget bytes (nginx, map and hashes included)",
                 "kxpublish delta predicts", f"zsync s (uncapped / {cap})", "kxget s",
                 "kxget 3 mirrors s", "curl s (no seed)", "kxget CPU s", "kxget right files"),
                rows)
    print(f"chunking the {args.delta_mib} MiB old package: {seconds:.2f} s CPU; at most "
          f"{CHUNKING_TARGET_SECONDS:g} s: {'yes' if seconds <= CHUNKING_TARGET_SECONDS else 'NO'}",
          flush=True)
