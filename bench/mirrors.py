"""The mirrors set: how long a download takes when one mirror misbehaves.

Every mirror is a kxdevserver of its own on 127.0.0.1, .2 or .3, all on one port, each capped
as a whole at 8 MB/s, started afresh before every run so that faults counted per request
(the two 503s) meet every tool alike. One row per behaviour, the tools side by side; a row's
times are also given against a reference: with three mirrors, the time the two good mirrors
alone need (the faster tool of the baseline row); with one mirror, the row's curl. Every run
has a hard time-out: a tool that reaches it is killed with its children, reported as timed
out and not run again in that row. Every run's file is checked by MD5.

The file-change row has no reference: each tool is killed with SIGKILL once about half the
file can have been served at the cap, the mirror is restarted with other bytes of the same
size (and a later modification time), the same command runs again, and the row tells which
file it left: the new one whole, the old one, or a mix of both.
"""
import os
import subprocess
import sys
from collections import namedtuple

from bench_tables import correct_runs, med, print_table
from tool_runs import (block_hashes_of, kill_group, loopback_env, md5_of, measure, run_timed,
                       start_in_own_group)

ADDRESSES = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]
PORT = 8086
MIB = 1 << 20
BASELINE = "the good mirrors alone"
# The time the file takes at the cap, for a row whose other tools never end.
IDEAL = "the cap alone"
# Right status, headers and length; 4 KiB from the middle of a kxget block inverted.
LIE = "{path}:flip-at=655360,flip-bytes=4096,times=-1"
COLUMNS = ("kxget", "curl", "aria2c")  # a tool's column is the first word of its name

# A mirror behaviour: the addresses that serve, their --fault texts ({path}: the file's URL
# path, {link}: the file's URL on the first mirror), the path asked for, the tools, and the
# reference of the time ratio: BASELINE, IDEAL, a tool of the row, or None for the file-change
# row.
Row = namedtuple("Row", "name addresses faults path tools reference")


def rows():
    """The behaviours, the baseline first."""
    a1, a2, a3 = ADDRESSES
    # aria2c splits no piece below 20 MiB by default, so it would fetch the 24 MiB file
    # from the first mirror alone: 1 MiB pieces let it use all of them.
    three = ["kxget 3 sources", "aria2c -x3 -s3 -k1M"]
    one = ["kxget", "curl", "aria2c -x1"]
    return [
        Row("baseline: the two good mirrors alone", [a1, a2], {}, "{path}",
            ["kxget 2 sources", "aria2c -x2 -s2 -k1M"], BASELINE),
        Row("one of three trickles (64 KiB, then 4,000 bytes/s)", ADDRESSES,
            {a3: ["{path}:pace-after=65536,rate=4000,times=-1"]}, "{path}", three, BASELINE),
        Row("one of three accepts and never answers (600 s)", ADDRESSES,
            {a3: ["{path}:delay=600000,times=-1"]}, "{path}", three, BASELINE),
        Row("the only mirror ignores Range", [a1], {a1: ["{path}:ignore-range,times=-1"]},
            "{path}", ["kxget", "curl", "aria2c -x1"], "curl"),
        Row("the only mirror says 503 with Retry-After: 1 twice", [a1],
            {a1: ["{path}:status=503,retry-after=1,times=2"]}, "{path}",
            ["kxget", "curl --retry 2", "aria2c -x1 --retry-wait=1"], "curl --retry 2"),
        Row("the file changes between a kill and the resume (no --md5)", [a1], {}, "{path}",
            ["kxget", "curl -C -"], None),
        Row("the link redirects (302) to the mirror", [a1],
            {a1: ["/link.bin:status=302,location={link},times=-1"]}, "/link.bin",
            ["kxget", "curl -L", "aria2c -x1"], "curl -L"),
        # curl and aria2c end with a file 1000 bytes short of right (their time is in their
        # cells): the reference is the time the cap allows.
        Row("the only mirror's Content-Length is 1000 bytes short", [a1],
            {a1: ["{path}:length-delta=-1000,times=-1"]}, "{path}", one, IDEAL),
        Row("the only mirror's Content-Range is 64 KiB on from the range asked", [a1],
            {a1: ["{path}:range-shift=65536,times=-1"]}, "{path}", one, "aria2c -x1"),
        Row("the only mirror's Content-Range is 64 KiB back from the range asked", [a1],
            {a1: ["{path}:range-shift=-65536,times=-1"]}, "{path}", one, "aria2c -x1"),
        # curl and aria2c wait for the close that never comes (aria2c -x1, by hand: exit 2
        # after 316 s), so only kxget runs, against the time the cap allows.
        Row("the only mirror sends no length and keeps the connection open", [a1],
            {a1: ["{path}:unsized-keep-open,times=-1"]}, "{path}", ["kxget"], IDEAL),
        Row("one of three ignores Range", ADDRESSES, {a3: ["{path}:ignore-range,times=-1"]},
            "{path}", three, BASELINE),
        Row("one of three lies (4 KiB inverted in every answer)", ADDRESSES, {a3: [LIE]},
            "{path}", three, BASELINE),
        Row("one of three lies, kxget given the block hashes", ADDRESSES, {a3: [LIE]},
            "{path}", ["kxget 3 sources + block hashes"], BASELINE),
    ]


def labelled(name, text):
    """text headed by what tells the tool's command from the others in its column ("3
    sources", "-x3 -s3"), if anything does."""
    words = name.split(" ", 1)
    return f"{words[1]}: {text}" if len(words) > 1 else text


def timed_cell(name, runs, reference, timeout):
    if any(run.timed_out for run in runs):
        text = f"timed out ({timeout:g} s)"
    elif any(run.ok for run in runs):
        t = med(runs, 0)
        text = f"{t:.2f} s = {t / reference:.2f} x"
    else:
        last = runs[-1]
        text = f"failed after {last.wall:.1f} s " + (f"(rc {last.rc}) {last.said[:60]}".strip()
                                                      if last.rc else "with a wrong file")
    return labelled(name, f"{text}, {correct_runs(runs)}")


def change_cell(bench, name, command, files, url_path, size, cap, timeout):
    """Runs command until about half the old file can have been served at the cap, kills it,
    serves the new file instead and runs command again; the cell naming the file it left."""
    (old, old_md5), (new, new_md5) = files
    env = loopback_env()

    def serve(path):
        bench.servers.stop()
        if not bench.servers.start_mirrors(path, url_path, PORT, {ADDRESSES[0]: cap}):
            sys.exit("kxdevserver did not start")

    serve(old)
    bench.tools.clear_output()
    proc = start_in_own_group(command, env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        proc.wait(timeout=size / 2 / cap)
        first = "ended before the kill, "
    except subprocess.TimeoutExpired:
        kill_group(proc)
        proc.wait()
        first = ""
    serve(new)
    wall, _, _, rc, said = run_timed(command, env, timeout)
    bench.servers.stop()
    left = {new_md5: "new file", old_md5: "old file", None: "no file"}.get(md5_of(bench.tools.out),
                                                                         "mixed")
    if rc is None:
        second = f"second run timed out ({timeout:g} s)"
    else:
        second = f"second run {wall:.2f} s" + (f" (rc {rc}) {said[:60]}" if rc else "")
    print(f"  {name:26s} {first}{left}, {second}", flush=True)
    return labelled(name, f"{first}{left}, {second}")


def run_mirrors(bench):
    args = bench.args
    size = args.mirrors_mib * MIB
    cap = round(args.mirrors_cap_mb * 1e6)
    path, url_path, md5 = bench.test_file(size)
    block_hashes = block_hashes_of(path)
    new_path, _, new_md5 = bench.test_file(size, "changed")
    # Last-Modified is the package file's time, in seconds: the new file is a minute younger.
    later = os.stat(path).st_mtime + 60
    os.utime(new_path, (later, later))
    link = f"http://{ADDRESSES[0]}:{PORT}{url_path}"
    print(f"mirrors capped at {args.mirrors_cap_mb:g} MB/s each, {args.mirrors_mib} MiB, "
          f"{args.mirrors_rounds} rounds, time-out {args.mirrors_timeout:g} s", flush=True)
    table = []
    baseline = float("nan")
    all_rows = rows()
    for row in all_rows:
        print(f" {row.name}", flush=True)
        asked = row.path.format(path=url_path)
        urls = [f"http://{a}:{PORT}{asked}" for a in row.addresses]
        commands = bench.tools.commands(urls, size, md5, block_hashes)
        cells = {}
        if row.reference is None:
            plain = bench.tools.commands(urls, size)
            for name in row.tools:
                cells[name.split()[0]] = change_cell(bench, name, plain[name],
                                                     ((path, md5), (new_path, new_md5)),
                                                     url_path, size, cap, args.mirrors_timeout)
            table.append((row.name, "-") + tuple(cells.get(c, "-") for c in COLUMNS))
            continue
        faults = {a: [f.format(path=url_path, link=link) for f in texts]
                  for a, texts in row.faults.items()}

        def restart():
            bench.servers.stop()
            if not bench.servers.start_mirrors(path, url_path, PORT,
                                               {a: cap for a in row.addresses}, faults):
                sys.exit("kxdevserver did not start on every mirror address")

        res = measure(bench.tools, commands, md5, args.mirrors_rounds, row.tools,
                      args.mirrors_timeout, restart)
        bench.servers.stop()
        if row.reference == BASELINE:
            if row is all_rows[0]:
                times = [t for t in (med(res[n], 0) for n in row.tools) if t == t]
                baseline = min(times, default=float("nan"))
            reference = baseline
        elif row.reference == IDEAL:
            reference = size / cap
        else:
            reference = med(res[row.reference], 0)
        for name in row.tools:
            cells[name.split()[0]] = timed_cell(name, res[name], reference,
                                                args.mirrors_timeout)
        table.append((row.name, f"{row.reference}: {reference:.2f} s") +
                     tuple(cells.get(c, "-") for c in COLUMNS))
    print_table(("mirror behaviour", "reference (x = time / reference)") + COLUMNS, table)
