"""The downloaders under test: their command lines, timed runs and checks of what they wrote."""
import hashlib
import os
import subprocess
import tempfile
import time
from urllib.parse import urlsplit


def make_file(path, size):
    """Writes size fixed bytes to path (every MiB differs); returns their MD5."""
    block = hashlib.sha256(b"kxbench").digest() * 32768  # 1 MiB of fixed bytes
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

    def commands(self, urls, size):
        """Every tool's command line for a file of size bytes at urls, urls[0] the main
        source; the others differ in the address only (kxget takes them as spare IPs)."""
        n = len(urls)
        spare_ips = ";".join(urlsplit(u).hostname for u in urls[1:])
        kxget = [self.kxget, "--quiet", "--size", str(size)]
        aria2c = ["aria2c", "-q", "--allow-overwrite=true", "--auto-file-renaming=false",
                  "-d", os.path.dirname(self.out), "-o", os.path.basename(self.out)]
        return {
            "kxget": kxget + [urls[0], self.out],
            f"kxget {n} sources": kxget + ["--spare-ips", spare_ips, urls[0], self.out],
            "curl": ["curl", "-s", "-o", self.out, urls[0]],
            "aria2c -x1": aria2c + ["-x1", urls[0]],
            f"aria2c -x{n} -s{n}": aria2c + [f"-x{n}", f"-s{n}"] + urls,
            f"aria2c -x{n} -s{n} -k1M": aria2c + [f"-x{n}", f"-s{n}", "-k1M"] + urls,
        }


def run_timed(cmd, env):
    """Runs cmd under /usr/bin/time; returns (seconds, cpu seconds, peak RSS MiB, rc, the
    last line the tool wrote to stderr)."""
    out = tempfile.NamedTemporaryFile(delete=False)
    out.close()
    start = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", out.name] + cmd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    wall = time.monotonic() - start
    with open(out.name) as f:
        user, system, rss = f.read().split()[-3:]
    os.unlink(out.name)
    said = proc.stderr.decode(errors="replace").strip().splitlines()
    return (wall, float(user) + float(system), int(rss) / 1024.0, proc.returncode,
            said[-1] if said else "")


def measure(tools, commands, expected_md5, rounds, names):
    """Runs the named tools in alternating rounds; {name: [(wall, cpu, rss, correct)]}."""
    env = loopback_env()
    results = {n: [] for n in names}
    for r in range(rounds):
        for n in names:
            tools.clear_output()
            wall, cpu, rss, rc, said = run_timed(commands[n], env)
            ok = rc == 0 and md5_of(tools.out) == expected_md5
            results[n].append((wall, cpu, rss, ok))
            failure = f"FAILED (rc {rc}) {said}" if rc != 0 else "WRONG FILE"
            print(f"  round {r + 1} {n:24s} {wall:6.2f}s cpu {cpu:5.2f}s rss {rss:6.1f} MiB"
                  f" {'ok' if ok else failure}", flush=True)
    return results
