"""The window's benchmarks, run by bench/window_bench.sh on a virtual display:
  startup ROUNDS      exec to the page's first paint, the program beside a bare WebKitGTK
                      window showing a static page (the floor), alternating in one run
  bridge ROUNDS       GetState round trips from a page with the bench stems loaded, beside
                      an echo of the same payload over the same bridge
  memory              resident size of the program's processes, idle with the bench stems
                      loaded, beside the decoded size of those stems"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from corvane_e2e import program as proc
from corvane_e2e import screen
from corvane_e2e.waiting import wait_for
from corvane_e2e.window import Window, build_folder

TOOLS = os.path.join(build_folder(), "bench-tools")
STEMS = os.environ.get("STEMS", os.path.join(build_folder(), "bench-stems"))


def stems():
    return sorted(os.path.join(STEMS, f) for f in os.listdir(STEMS) if f.endswith(".wav"))


def first_paint(title, command):
    """Milliseconds from exec to first paint; the program is closed again afterwards."""
    # The program keeps the probe's standard error (where its pid goes): a file, not a
    # pipe, so that reading the probe's figure does not wait for the program to end.
    with tempfile.TemporaryFile("w+") as err:
        done = subprocess.run([os.path.join(TOOLS, "first_paint_probe"), title, "18", "22",
                               "30", "120", "--", *command], stdout=subprocess.PIPE,
                              stderr=err, text=True)
        err.seek(0)
        messages = err.read()
    pid = int(messages.split()[0])
    try:
        if done.returncode != 0:
            raise SystemExit(f"{title}: {messages.strip()}")
        return float(done.stdout)
    finally:
        helpers = proc.descendants(pid)
        try:
            screen.request_close(screen.window_of(pid, title, 30))
            wait_for(lambda: not proc.alive(pid), 60, f"{title} to end")
        finally:
            for p in [pid, *helpers]:
                if proc.alive(p):
                    os.kill(p, 9)
        wait_for(lambda: not any(proc.alive(p) for p in helpers), 30, "the helpers to end")


def startup(rounds):
    corvane = os.path.join(build_folder(), "src", "app", "corvane")
    contenders = {"bare": ("Bare", [os.path.join(TOOLS, "bare_webview")]),
                  "corvane": ("Corvane", [corvane])}
    for title, command in contenders.values():  # warm the file cache; not counted
        first_paint(title, command)
    times = {name: [] for name in contenders}
    for _ in range(rounds):
        for name, (title, command) in contenders.items():
            times[name].append(first_paint(title, command))
    for name, values in times.items():
        print(f"startup {name}: median {statistics.median(values):.0f} ms, "
              f"min {min(values):.0f} ms, max {max(values):.0f} ms "
              f"({', '.join(f'{v:.0f}' for v in values)})")
    ratio = statistics.median(times["corvane"]) / statistics.median(times["bare"])
    print(f"startup ratio corvane/bare (medians): {ratio:.2f}")


def bridge(rounds):
    done = subprocess.run([os.path.join(TOOLS, "bridge_bench"), str(rounds), *stems()],
                          capture_output=True, text=True, timeout=1800)
    if done.returncode != 0:
        raise SystemExit(f"bridge_bench failed: {done.stderr.strip()}")
    figures = {}
    for line in done.stdout.splitlines():
        name, *fields = line.split()
        figures[name] = dict(f.split("=") for f in fields)
        print(f"bridge {line}")
    for key in ("median_ms", "p99_ms"):
        echo = float(figures["Echo"][key])
        if echo == 0:  # a handful of rounds can leave both below the figures' resolution
            print(f"bridge GetState/Echo {key}: no ratio (the echo's figure rounds to 0 ms)")
            continue
        print(f"bridge GetState/Echo {key}: {float(figures['GetState'][key]) / echo:.2f}")


def memory_of(pid):
    """(rss, pss) in KiB."""
    rss = pss = 0
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Pss:"):
                pss = int(line.split()[1])
    return rss, pss


def decoded_bytes(paths):
    """What the loader holds: interleaved stereo doubles for every frame of every stem."""
    total = 0
    for path in paths:
        info = subprocess.run(["soxi", "-s", path], capture_output=True, text=True, check=True)
        total += int(info.stdout) * 2 * 8
    return total


def memory(settle_seconds=10):
    paths = stems()
    with Window(criticals_fail=False) as app:
        app.load_folder(STEMS)
        app.page.wait_text(f"48000 Hz • {len(paths)} stems", 600)
        time.sleep(settle_seconds)  # idle: let the page's first polls and caches settle
        total_rss = total_pss = 0
        for pid in [app.program.pid, *proc.descendants(app.program.pid)]:
            rss, pss = memory_of(pid)
            total_rss += rss
            total_pss += pss
            print(f"memory {proc.command_name(pid)} (pid {pid}): rss {rss / 1024:.0f} MiB, "
                  f"pss {pss / 1024:.0f} MiB")
        print(f"memory all processes: rss {total_rss / 1024:.0f} MiB, pss {total_pss / 1024:.0f} MiB")
        print(f"memory decoded stems ({len(paths)}): {decoded_bytes(paths) / 2**20:.0f} MiB")
        app.close()


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else "all"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else None
    if what in ("startup", "all"):
        startup(rounds or 7)
    if what in ("bridge", "all"):
        bridge(rounds or 1000)
    if what in ("memory", "all"):
        memory()


if __name__ == "__main__":
    main()
