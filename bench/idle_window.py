#!/usr/bin/env python3
"""The installer's window at rest: what the start page costs while nobody touches it.

Starts mini_downloader on an Xvfb of its own (in a folder of its own: no launcher installed,
so the start page shows at once and nothing is fetched), lets it settle, then for --seconds
(10 by default) measures:

  cpu       seconds on a CPU of all the program's threads (schedstat, nanoseconds)
  wakeups   context switches of all its threads, a second (how often it woke)
  redraws   how often the window's pixels were drawn (the X server's DAMAGE reports,
            counted by tests/gtk/xclient's kx_xclient from outside the program)

and prints a yes/no line for the target: at most 0.02 s of CPU and no redraw in 10 s.
Beside it, over the same seconds, runs bare_timer.c (GLib's loop with one 20 ms timeout that
does nothing): the window's timer keeps its period, so that is the least the window can cost
here, and "x bare" is the window's CPU against it. --rounds measurements (3 by default) of
the same running window; the target is judged on their median. --scale 2 runs it at
GDK_SCALE=2. Nothing leaves the machine: the window needs no network.

  cmake --build --preset default --target mini_downloader kx_xclient
  python3 bench/idle_window.py --program build/default/app/mini_downloader \\
      --xclient build/default/tests/gtk/kx_xclient
"""
import argparse
import configparser
import glob
import os
import statistics
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CPU_TARGET_S = 0.02
TARGET_SECONDS = 10.0


def window_title():
    settings = configparser.ConfigParser(interpolation=None, strict=False)
    settings.optionxform = str
    settings.read(os.path.join(ROOT, "config", "build-settings.ini"), encoding="utf-8-sig")
    return settings.get("Resources", "WindowTitle")


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as reader:
        number = reader.readline().strip()
    if not number:
        xvfb.kill()
        sys.exit("idle_window: Xvfb did not start")
    return xvfb, ":" + number


def thread_figures(pid):
    """CPU nanoseconds and context switches, summed over the process's threads."""
    cpu_ns = 0
    switches = 0
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(os.path.join(task, "schedstat")) as f:
                cpu_ns += int(f.read().split()[0])
            with open(os.path.join(task, "status")) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that ended meanwhile
    return cpu_ns, switches


def compile_bare_timer(work):
    """bench/bare_timer.c built into the work folder; its path."""
    timer = os.path.join(work, "bare_timer")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bare_timer.c")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "glib-2.0"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", timer, source, *flags], check=True)
    return timer


def measure(program_pid, timer_pid, xclient, display, title, seconds):
    """One measurement of both processes over the same seconds."""
    counter = subprocess.Popen([xclient, "damage", title, str(seconds)],
                               env=dict(os.environ, DISPLAY=display), stdout=subprocess.PIPE,
                               text=True)
    cpu_before, switches_before = thread_figures(program_pid)
    timer_before, _ = thread_figures(timer_pid)
    started = time.monotonic()
    out, _ = counter.communicate(timeout=seconds + 30)
    took = time.monotonic() - started
    cpu_after, switches_after = thread_figures(program_pid)
    timer_after, _ = thread_figures(timer_pid)
    if counter.returncode != 0:
        sys.exit(f"idle_window: kx_xclient damage failed ({counter.returncode})")
    return {
        "took": took,
        "cpu": (cpu_after - cpu_before) / 1e9,
        "wakeups": (switches_after - switches_before) / took,
        "redraws": int(out.strip()),
        "bare": (timer_after - timer_before) / 1e9,
    }


def wait_for_window(display, title, limit_s=30):
    env = dict(os.environ, DISPLAY=display)
    try:
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title],
                       env=env, stdout=subprocess.DEVNULL, timeout=limit_s, check=True)
        return True
    except (subprocess.TimeoutExpired, subprocess.CalledProcessError):
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(ROOT, "build/default/app/mini_downloader"))
    parser.add_argument("--xclient", default=os.path.join(ROOT, "build/default/tests/gtk/kx_xclient"))
    parser.add_argument("--seconds", type=float, default=TARGET_SECONDS)
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds between the window showing and the measurement")
    parser.add_argument("--scale", type=int, default=1, help="GDK_SCALE")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "cc", "pkg-config"):
        if shutil.which(tool) is None:
            sys.exit(f"idle_window: {tool} is not installed (scripts/setup)")

    title = window_title()
    work = tempfile.mkdtemp(prefix="kx-idle-")
    xvfb, display = start_xvfb()
    program = None
    timer = None
    rounds = []
    try:
        for sub in ("Installer", "c", "run", "home/.config", "home/.local/share"):
            os.makedirs(os.path.join(work, sub))
        exe = os.path.join(work, "Installer", "mini_downloader")
        shutil.copy(args.program, exe)
        env = dict(os.environ, DISPLAY=display, GDK_SCALE=str(args.scale),
                   KX_DRIVES=f"C={work}/c", HOME=f"{work}/home",
                   XDG_CONFIG_HOME=f"{work}/home/.config",
                   XDG_DATA_HOME=f"{work}/home/.local/share", XDG_RUNTIME_DIR=f"{work}/run")
        env.pop("WAYLAND_DISPLAY", None)
        timer = subprocess.Popen([compile_bare_timer(work)])
        program = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        if not wait_for_window(display, title):
            sys.exit("idle_window: the window did not show")
        time.sleep(args.settle)
        for _ in range(args.rounds):
            rounds.append(measure(program.pid, timer.pid, args.xclient, display, title,
                                  args.seconds))
        if program.poll() is not None:
            sys.exit(f"idle_window: the program ended ({program.returncode}) while measured")
    finally:
        for process in (program, timer):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"start page at rest, GDK_SCALE={args.scale}, {len(rounds)} x {args.seconds:.0f} s")
    print(f"{'round':>5} {'cpu s':>8} {'bare s':>8} {'x bare':>7} {'wakeups/s':>10} {'redraws':>8}")
    for number, r in enumerate(rounds, 1):
        print(f"{number:>5} {r['cpu']:>8.4f} {r['bare']:>8.4f} {r['cpu'] / r['bare']:>7.2f} "
              f"{r['wakeups']:>10.1f} {r['redraws']:>8}")
    cpu = statistics.median(r["cpu"] * TARGET_SECONDS / r["took"] for r in rounds)
    bare = statistics.median(r["bare"] * TARGET_SECONDS / r["took"] for r in rounds)
    redraws = max(r["redraws"] for r in rounds)
    print(f"median of {TARGET_SECONDS:.0f} s: cpu {cpu:.4f} s, bare 20 ms timer {bare:.4f} s; "
          f"most redraws in a round: {redraws}")
    met = cpu <= CPU_TARGET_S and redraws == 0
    print(f"target (at most {CPU_TARGET_S} s of CPU in {TARGET_SECONDS:.0f} s and no redraw): "
          f"{'met' if met else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
