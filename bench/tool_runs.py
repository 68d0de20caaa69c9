"""The downloaders under test: their command lines, timed runs and checks of what they wrote."""
import hashlib
import os
import signal
import subprocess
import tempfile
import time
from collections import namedtuple
from urllib.parse import urlsplit

# One timed run of a tool: wall and CPU seconds, peak RSS MiB (NaN when it was killed at the
# time-out), whether it ended with the right file, its exit code (None: timed out), and the
# last line it wrote to stderr.
Run = namedtuple("Run", "wall cpu rss ok rc timed_out said")


def make_file(path, size, seed=b"kxbench"):
    """Writes size fixed bytes to path (every MiB differs, another seed gives other bytes);
    returns their MD5."""
    block = hashlib.sha256(seed).digest() * 32768  # 1 MiB of fixed bytes
    md5 = hashlib.md5()
    with open(path, "wb") as f:
        written = 0
        counter = 0
        while written < size:
            chunk = bytearray(block[: min(len(block), size - written)])
            chunk[:8] = counter.to_bytes(8, "little")
            f.write(chunk)
            md5.update(chunk)
            written += len(chunk)
            counter += 1
    return md5.hexdigest()


def block_hashes_of(path):
    """Writes the block-hash file of the file at path beside it, in the format kxpublish writes
    (README, "Block hashes"); returns its path."""
    block_size = 1310720
    lines = ["kxblockhashes 1", f"block-size {block_size}", f"file-size {os.path.getsize(path)}"]
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(block_size), b""):
            lines.append(hashlib.sha256(block).hexdigest())
    hashes = path + ".blockhashes"
    with open(hashes, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    return hashes


def md5_of(path):
    if not os.path.exists(path):
        return None
    h = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def loopback_env():
    env = dict(os.environ, no_proxy="*", NO_PROXY="*")
    env.pop("http_proxy", None)
    env.pop("HTTP_PROXY", None)
    return env


class Tools:
    """Command lines of kxget, curl and aria2c writing to one output file."""

    def __init__(self, kxget, out):
        self.kxget = kxget
        self.out = out

    def clear_output(self):
        for leftover in (self.out, self.out + ".nvdt", self.out + ".nvdt.nvmt",
                         self.out + ".aria2"):
            if os.path.exists(leftover):
                os.unlink(leftover)

    def commands(self, urls, size, md5=None, block_hashes=None):
        """Every tool's command line for a file of size bytes at urls, urls[0] the main
        source; the others differ in the address only (kxget takes them as spare IPs). With
        md5, kxget verifies the file it finished; with block_hashes (a block-hash file), the
        "+ block hashes" commands of kxget check every block as it arrives."""
        n = len(urls)
        spare_ips = ";".join(urlsplit(u).hostname for u in urls[1:])
        kxget = [self.kxget, "--quiet", "--size", str(size)] + (["--md5", md5] if md5 else [])
        aria2c = ["aria2c", "-q", "--allow-overwrite=true", "--auto-file-renaming=false",
                  "-d", os.path.dirname(self.out), "-o", os.path.basename(self.out)]
        hashed = ["--block-hashes", block_hashes] if block_hashes else []
        return {
            "kxget": kxget + [urls[0], self.out],
            "kxget + block hashes": kxget + hashed + [urls[0], self.out],
            f"kxget {n} sources + block hashes": kxget + hashed + ["--spare-ips", spare_ips,
                                                                    urls[0], self.out],
            f"kxget {n} sources": kxget + ["--spare-ips", spare_ips, urls[0], self.out],
            "curl": ["curl", "-s", "-o", self.out, urls[0]],
            "curl -L": ["curl", "-s", "-L", "-o", self.out, urls[0]],
            "curl --retry 2": ["curl", "-s", "--retry", "2", "-o", self.out, urls[0]],
            "curl -C -": ["curl", "-s", "-C", "-", "-o", self.out, urls[0]],
            "aria2c -x1": aria2c + ["-x1", urls[0]],
            "aria2c -x1 --retry-wait=1": aria2c + ["-x1", "--retry-wait=1", urls[0]],
            f"aria2c -x{n} -s{n}": aria2c + [f"-x{n}", f"-s{n}"] + urls,
            f"aria2c -x{n} -s{n} -k1M": aria2c + [f"-x{n}", f"-s{n}", "-k1M"] + urls,
        }


def start_in_own_group(cmd, env, **kwargs):
    """Popen of cmd in a session of its own, so that killing the group ends its children too."""
    return subprocess.Popen(cmd, env=env, start_new_session=True, **kwargs)


def kill_group(proc):
    os.killpg(proc.pid, signal.SIGKILL)


def run_timed(cmd, env, timeout=None):
    """Runs cmd under /usr/bin/time, killed with its children after timeout seconds (None:
    never); returns (seconds, cpu seconds, peak RSS MiB, rc or None when timed out, the last
    line the tool wrote to stderr)."""
    out = tempfile.NamedTemporaryFile(delete=False)
    out.close()
    start = time.monotonic()
    proc = start_in_own_group(["/usr/bin/time", "-f", "%U %S %M", "-o", out.name] + cmd, env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        _, err = proc.communicate(timeout=timeout)
        rc = proc.returncode
    except subprocess.TimeoutExpired:
        kill_group(proc)
        _, err = proc.communicate()
        rc = None
    wall = time.monotonic() - start
    with open(out.name) as f:
        figures = f.read().split()[-3:]
    os.unlink(out.name)
    cpu, rss = float("nan"), float("nan")
    if rc is not None and len(figures) == 3:
        cpu, rss = float(figures[0]) + float(figures[1]), int(figures[2]) / 1024.0
    said = err.decode(errors="replace").strip().splitlines()
    return wall, cpu, rss, rc, said[-1] if said else ""


def measure(tools, commands, expected_md5, rounds, names, timeout=None, before_each=None):
    """Runs the named tools in alternating rounds; {name: [Run]}. A tool killed at the
    time-out is not run again: one time-out is its answer. before_each, when given, is called
    before every run (to start the servers afresh)."""
    env = loopback_env()
    results = {n: [] for n in names}
    for r in range(rounds):
        for n in names:
            if any(run.timed_out for run in results[n]):
                continue
            if before_each:
                before_each()
            tools.clear_output()
            wall, cpu, rss, rc, said = run_timed(commands[n], env, timeout)
            ok = rc == 0 and md5_of(tools.out) == expected_md5
            results[n].append(Run(wall, cpu, rss, ok, rc, rc is None, said))
            if rc is None:
                verdict = f"cpu and rss unknown, TIMED OUT {said}"
            else:
                verdict = f"cpu {cpu:5.2f}s rss {rss:6.1f} MiB " + (
                    f"FAILED (rc {rc}) {said}" if rc != 0 else "ok" if ok else "WRONG FILE")
            print(f"  round {r + 1} {n:26s} {wall:6.2f}s {verdict}", flush=True)
    return results
