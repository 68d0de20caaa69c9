#!/usr/bin/env python3
"""From the last byte of the package to the platform installer's start, in hidden mode.

Serves a package of --size-mib MiB (1024 by default: a small shell installer that puts a
launcher in place, followed by random bytes it never reads) with kxdevserver on 127.0.0.1,
signed with the development key, and runs `mini_downloader -h -p 'C:\\Games\\Norvo'` against
it --rounds times (3 by default), each time in a fresh drive C: of its own. From each run's
log (Log=2 keeps it; deciphered with kxelog) it takes the ticks of

  last byte   "download task completed": the last block closed, no gap left
  verified    "StartInstallExe begin": the digests matched, the installer is made executable
  started     "run installer": the installer is started from its descriptor

and prints, per round and as medians, the download's time (from the package's first request,
"CHttpDownloadFile::Start()"), last byte -> started, and how many bytes the digest follower
had hashed as they arrived. The target: the installer starts at most 0.3 s after the last
byte. Nothing leaves 127.0.0.0/8.

  cmake --build --preset default --target mini_downloader kxdevserver kxelog
  taskset -c 0-3 python3 bench/handoff.py --build build/default
  (--program another/mini_downloader: that one runs, against the same host and tools;
   --rate-mb N: the host capped at N MB/s, a download of a known speed)
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGET_S = 0.3

INSTALLER_HEAD = r"""#!/bin/sh
# The bench's platform installer: the launcher in place, nothing else. The bytes after the
# exit are never read.
for arg in "$@"; do
    case "$arg" in /unpack=*) folder=${arg#/unpack=} ;; esac
done
case "$folder" in
    /*) dir=$folder ;;
    *) dir=$(printf '%s\n' "$KX_DRIVES" | sed -n 's|^C=||p')/$(printf '%s' "${folder#?:\\}" | tr '\\' '/') ;;
esac
mkdir -p "$dir"
printf '#!/bin/sh\necho "$@" > "$(dirname "$0")/launched.txt"\n' > "$dir/NorvoLauncher.exe"
chmod 755 "$dir/NorvoLauncher.exe"
exit 0
"""


def make_package(path, size):
    head = INSTALLER_HEAD.encode()
    with open(path, "wb") as out:
        out.write(head)
        left = size - len(head)
        while left > 0:
            piece = min(left, 64 << 20)
            out.write(os.urandom(piece))
            left -= piece


def start_host(build, package, work, rate_mb):
    ready = os.path.join(work, "ready.json")
    cap = ["--rate-limit", str(rate_mb * 1000000)] if rate_mb else []
    host = subprocess.Popen(
        [os.path.join(build, "tools/kxdevserver/kxdevserver"), "--http", "127.0.0.1:0",
         "--package", package, "--sign-key",
         os.path.join(ROOT, "demo/development-script-private-key.pem"), "--ready-file", ready]
        + cap, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(600):
        if os.path.exists(ready) and os.path.getsize(ready) > 0:
            return host, json.load(open(ready))["http"][0]
        time.sleep(0.1)
    host.kill()
    sys.exit("handoff: kxdevserver did not start")


def tick(lines, text):
    for line in lines:
        if text in line:
            return int(re.search(r"\[tick:(\d+)\]", line).group(1))
    return None


def one_round(build, program_built, base, work, number):
    drive = os.path.join(work, "drive%d" % number)
    for sub in ("Installer", "run", "home/.config", "home/.local/share"):
        os.makedirs(os.path.join(drive, sub))
    program = os.path.join(drive, "Installer", "mini_downloader")
    shutil.copy(program_built, program)
    with open(os.path.join(drive, "Installer", "kxminiinstall.ini"), "w", newline="") as ini:
        ini.write("[Debug]\r\nLog=2\r\nBigServerUrl=%s/\r\nUpdateURL=%s/nvminiinstall.txt\r\n"
                  % (base, base))
    env = dict(os.environ, KX_DRIVES="C=" + drive, HOME=drive + "/home",
               XDG_RUNTIME_DIR=drive + "/run", XDG_CONFIG_HOME=drive + "/home/.config",
               XDG_DATA_HOME=drive + "/home/.local/share")
    env.pop("DISPLAY", None)
    status = subprocess.run([program, "-h", "-p", "C:\\Games\\Norvo"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            timeout=600).returncode
    lines = []
    for root, _, files in os.walk(os.path.join(drive, "Installer")):
        for name in sorted(files):
            if name.endswith(".kxelog"):
                text = subprocess.run([os.path.join(build, "tools/kxelog"),
                                       os.path.join(root, name)],
                                      capture_output=True, text=True, errors="replace").stdout
                lines += text.splitlines()
    first = tick(lines, "CHttpDownloadFile::Start()")
    last = tick(lines, "download task completed")
    started = tick(lines, "run installer:")
    follower = next((l for l in lines if "digest follower:" in l and "hashed as" in l), "")
    hashed = re.search(r"(\d+) of (\d+) bytes hashed", follower)
    shutil.rmtree(drive)
    if None in (first, last, started):
        return {"status": status, "error": "a tick is missing from the log"}
    return {"status": status, "download_s": (last - first) / 1000.0,
            "handoff_s": (started - last) / 1000.0,
            "hashed_early": int(hashed.group(1)) / int(hashed.group(2)) if hashed else None}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build/default"))
    parser.add_argument("--program", help="the mini_downloader to run (default: the build's)")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--rate-mb", type=int, default=0,
                        help="cap the host at this many MB/s (10^6 bytes); 0: no cap")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="kxhandoff-")
    host = None
    try:
        package = os.path.join(work, "nvinstaller.exe")
        make_package(package, args.size_mib << 20)
        host, base = start_host(args.build, package, work, args.rate_mb)
        rows = []
        for number in range(args.rounds):
            row = one_round(args.build, args.program or os.path.join(args.build, "app/mini_downloader"),
                            base, work, number)
            rows.append(row)
            print("round %d: %s" % (number + 1, row), flush=True)
        good = [r for r in rows if "handoff_s" in r and r["status"] == 0]
        if not good:
            sys.exit("handoff: no round installed")
        handoff = statistics.median(r["handoff_s"] for r in good)
        download = statistics.median(r["download_s"] for r in good)
        print("%d MiB, %d/%d rounds installed: download %.2f s, last byte -> installer started "
              "%.3f s (median)" % (args.size_mib, len(good), len(rows), download, handoff))
        print("target: at most %.1f s: %s" % (TARGET_S, "yes" if handoff <= TARGET_S else "no"))
    finally:
        if host:
            host.terminate()
            host.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
