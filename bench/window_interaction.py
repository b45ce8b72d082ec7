"""The mixer page's cost and responsiveness in the real window (bench/window_interaction.sh):
  cpu SECONDS     CPU of every process of the program with the window shown and nothing
                  loaded, then while the bench stems play, with the window shown, with
                  the window hidden (unmapped: the page is not drawn), and idle (paused,
                  shown), play measured SETTLE seconds (default 15)
                  after it starts; PROFILE=FILE also records perf call graphs of the
                  shown phase into FILE, PROFILE_IDLE=FILE those of the idle phase
  damage SECONDS  the window's X damage while the bench stems play, shown: rendering
                  updates a second, pixels repainted a second and the most common boxes
                  (what one update of the page repaints on the screen), then in the
                  first seconds after the window is hidden and shown again, then
                  paused (where nothing should repaint); DAMAGE_LAYOUT=FILE
                  also saves a picture of the window and lists the controls' boxes
  (cpu, damage and compare play from the song's start, or from START_AT, a share of the
  song, pressed on the first waveform)
  floor SECONDS   the same share for a bare WebKitGTK window whose page polls a handler
                  that answers at once (bench/tools/poll_floor_probe.c), twenty times a
                  second: no timer, a timer alone, one call a tick (the state poll), two
                  (the state and the levels), two and a short text changed: what the
                  page's polling costs on this machine before the mixer draws anything;
                  one call every 250 ms (the poll while paused); then eighteen bars
                  changed ten times a second without calls, side by side and spread
                  over the page: what the size of the one box that WebKit repaints
                  around an update's changes costs
  compare SECONDS ROUNDS
                  the cpu run and the floor's two-text pattern in turns, ROUNDS times
                  (default 3), with the medians and each round's ratio of the page's
                  share to the floor; with CORVANE_BUILD_B, that build's cpu run too in
                  every round (A B, then B A, ...), and the difference in the page's share
  latency ROUNDS  press on Play (the accessibility action) to the first sample at the null
                  sink, and release of a gain slider to the changed level heard, median and
                  worst, beside corvane-mix play's start to first sample
With SECTIONS=N, cpu and damage open the bench stems through Open Mix, from a mix holding
N sections spread evenly over the song (SECTIONS=0: the same mix without any), so that a
run with 99 sections can be set beside one without them. PRACTICE=on opens them from a mix
that loops the song's first 5 s with the count-in on (before Play, so not in the figures)
and the speed trainer on, from 90 % to 110 % by 1 % every pass: the page takes a speed from
the trainer's event and tells it at every seam, while the song plays at about its own pace
(the waveforms' marker moves about as fast); PRACTICE=off opens the same loop without
either, to set beside it."""
import collections
import ctypes
import ctypes.util
import json
import os
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

from corvane_e2e import dialogs, pointer, program as proc, screen, sound
from corvane_e2e import page as pg
from corvane_e2e.mixer import Strip
from corvane_e2e.stems import make_stems
from corvane_e2e.waiting import wait_for
from corvane_e2e.window import Window, corvane_mix_path

SINK = os.environ.get("CORVANE_E2E_SINK", "corvane_e2e")
STEMS = os.environ["STEMS"]
RATE = 48000
TICK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """User and system ticks of `pid`; None once it has gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) + int(fields[12])


def measure(pids, seconds):
    """Share of one core per process over `seconds` (0 for one that went meanwhile: on a
    shared machine another session's accessibility bus may come and go)."""
    before = {p: cpu_ticks(p) for p in pids}
    time.sleep(seconds)
    after = {p: cpu_ticks(p) for p in pids}
    return {p: (after[p] - before[p]) / TICK / seconds * 100 if before[p] is not None and after[p] is not None else 0.0
            for p in pids}


def accessibility_bus_pids():
    """The accessibility bus's daemon and registry: the processes that carry what the page
    tells assistive technology (the bench drives the window through them)."""
    found = []
    for pid in map(int, filter(str.isdigit, os.listdir("/proc"))):
        name = proc.command_name(pid)
        if name.startswith("at-spi2-registr") or name.startswith("at-spi-bus-laun"):
            found.append(pid)
            if name.startswith("at-spi-bus-laun"):
                found.extend(proc.descendants(pid))
    return found


def profile_start(pids, variable="PROFILE"):
    """With PROFILE (PROFILE_IDLE) set to a file name, records call graphs of every process
    of the program with perf while it plays (stands paused) shown (see `perf report -i FILE`)."""
    if not os.environ.get(variable):
        return None
    return subprocess.Popen(["perf", "record", "-q", "-g", "-F", "499", "-o", os.environ[variable],
                             "-p", ",".join(map(str, pids))], stdout=subprocess.DEVNULL)


def profile_stop(profiler):
    if profiler is not None:
        profiler.send_signal(2)
        profiler.wait()


SETTLE_SECONDS = float(os.environ.get("SETTLE", "15"))
# Where play starts, as a share of the song: the markers repaint their columns, so how much
# of the window a rendering update covers depends on where they stand.
START_AT = float(os.environ.get("START_AT", "0"))
SHOWN_AGAIN_SECONDS = 5.0


PRACTICE_LOOP_SECONDS = 5


def write_sections_mix(folder, count, practice):
    """A mix of the bench stems (in name order, as Load Stems takes them) with `count`
    sections spread evenly over the song, written into `folder`; with `practice` ("on" or
    "off") looping the song's start, with or without the count-in and the trainer."""
    stems = sorted(os.path.join(STEMS, n) for n in os.listdir(STEMS) if n.endswith(".wav"))
    state = json.loads(subprocess.run([corvane_mix_path(), "info", *stems], check=True,
                                      capture_output=True, text=True).stdout.splitlines()[0])
    frames = state["frames"]
    mix = {"format": "corvane-mix", "version": 1, "sampleRate": state["sampleRate"],
           "frames": frames, "tracks": [{"path": p} for p in stems]}
    if count:
        mix.update(version=2, speed=1, key=0, sections=[
            {"name": f"Section {i + 1}", "start": i * frames // count} for i in range(count)])
    if practice is not None:
        end = PRACTICE_LOOP_SECONDS * state["sampleRate"]
        mix.update(loop={"start": 0, "end": end, "looping": True})
    if practice == "on":
        mix.update(version=2, speed=1, key=0,
                   countIn={"on": True, "beats": 4, "everyPass": False, "inExport": False},
                   trainer={"on": True, "from": 90, "to": 110, "step": 1, "every": 1})
    with open(os.path.join(folder, "bench.corvane-mix.json"), "w") as f:
        json.dump(mix, f)


def load_bench_stems(app):
    """The bench stems loaded with Load Stems or, with SECTIONS or PRACTICE set, with Open
    Mix."""
    count = os.environ.get("SECTIONS")
    practice = os.environ.get("PRACTICE")
    if count is None and practice is None:
        app.load_folder(STEMS)
    else:
        folder = tempfile.mkdtemp(prefix="corvane-bench-mix-")
        try:
            write_sections_mix(folder, int(count or 0), practice)
            app.page.press("Open Mix")
            dialogs.choose_folder_files(app.page.app, folder, title="Open mix", timeout=600)
        finally:
            shutil.rmtree(folder, True)
    app.page.wait_text(lambda t: t.startswith("48000 Hz • "), 600)


EMPTY_SETTLE_SECONDS = 5.0


def play(app):
    """Starts the bench stems playing from START_AT (a press on the first strip's waveform
    there), and waits until the page shows them playing."""
    if START_AT > 0:
        x, y, width, height = pg.extents(Strip(app.page, "stem0").waveform())
        pointer.press(x + width * START_AT, y + height / 2)
        pointer.release()
        time.sleep(1)
    app.page.press("Play")
    app.page.button("Pause")


def program_cpu(seconds):
    """The shares of every process of the program (and of the accessibility bus while it
    plays shown) in each phase: the window shown with nothing loaded, the bench stems
    playing shown and hidden, then paused shown. Returns the phases and the processes'
    names."""
    with Window(criticals_fail=False) as app:
        pids = [app.program.pid, *proc.descendants(app.program.pid)]
        names = {p: proc.command_name(p) for p in pids}
        phases = {}
        # The same window before anything is loaded: what standing paused is held against.
        time.sleep(EMPTY_SETTLE_SECONDS)
        phases["empty, shown"] = measure(pids, seconds)
        load_bench_stems(app)
        bus = accessibility_bus_pids()
        names.update({p: proc.command_name(p) for p in bus})
        play(app)
        # Measured once the page has settled into play: its script engine spends the
        # first seconds compiling the polling and drawing code, a one-off cost.
        time.sleep(SETTLE_SECONDS)
        profiler = profile_start(pids)
        phases["playing, shown"] = measure(pids + bus, seconds)
        profile_stop(profiler)
        subprocess.run(["xdotool", "windowunmap", "--sync", str(app.window)], check=True)
        time.sleep(2)
        phases["playing, hidden"] = measure(pids, seconds)
        subprocess.run(["xdotool", "windowmap", "--sync", str(app.window)], check=True)
        time.sleep(2)
        app.page.press("Pause")
        app.page.button("Play")
        time.sleep(2)
        profiler = profile_start(pids, "PROFILE_IDLE")
        phases["idle, shown"] = measure(pids, seconds)
        profile_stop(profiler)
        app.close()
    phases["playing, shown, outside the program"] = {p: phases["playing, shown"].pop(p) for p in bus}
    return phases, names


def page_share(phases):
    """The page's share while playing: shown minus hidden."""
    return sum(phases["playing, shown"].values()) - sum(phases["playing, hidden"].values())


def paused_over_empty(phases):
    """What standing paused with the stems loaded costs over the window with nothing loaded."""
    return sum(phases["idle, shown"].values()) - sum(phases["empty, shown"].values())


def report_cpu(phases, names, label=""):
    for phase, shares in phases.items():
        detail = ", ".join(f"{names[p]} {v:.1f}%" for p, v in shares.items())
        if phase.endswith("outside the program"):
            print(f"cpu{label} {phase}: the accessibility bus ({detail})")
        else:
            print(f"cpu{label} {phase}: total {sum(shares.values()):.1f}% of one core ({detail})")
    print(f"cpu{label} the page's share while playing (shown minus hidden): {page_share(phases):.1f}% of one core")
    print(f"cpu{label} paused over the empty window: {paused_over_empty(phases):+.1f}% of one core")


def cpu(seconds):
    phases, names = program_cpu(seconds)
    report_cpu(phases, names)


FLOOR_PATTERNS = ("still", "timer", "one", "two", "two-text", "one-idle", "bars-near", "bars-far")


def floor_share(pattern, seconds):
    """The probe's CPU (its process and its web process) for `pattern`."""
    probe = os.path.join(os.environ["BENCH_TOOLS"], "poll_floor_probe")
    with subprocess.Popen([probe, pattern], stderr=subprocess.DEVNULL) as running:
        try:
            web = wait_for(lambda: [p for p in proc.descendants(running.pid)
                                    if proc.command_name(p).startswith("WebKitWebProces")], 30)
            time.sleep(SETTLE_SECONDS / 2)
            return sum(measure([running.pid, *web], seconds).values())
        finally:
            running.terminate()


def floor(seconds, rounds=2):
    """The probe's CPU for each pattern, in turns."""
    shares = collections.defaultdict(list)
    for _ in range(rounds):
        for pattern in FLOOR_PATTERNS:
            shares[pattern].append(floor_share(pattern, seconds))
    for pattern in FLOOR_PATTERNS:
        values = ", ".join(f"{v:.1f}%" for v in shares[pattern])
        print(f"floor {pattern}: {values} of one core (the probe and its web process)")


def compare(seconds, rounds):
    """The page's cost beside the floor's two-text pattern in the same run, and, with
    CORVANE_BUILD_B, a second build in alternated turns (A B, then B A, ...): each round
    measures both builds and the floor, so that a machine that grows busier or quieter
    meanwhile moves all three alike. Medians at the end, and each round's ratios."""
    builds = {"A": os.environ["CORVANE_BUILD"]}
    for label in ("B", "C"):
        if os.environ.get(f"CORVANE_BUILD_{label}"):
            builds[label] = os.environ[f"CORVANE_BUILD_{label}"]
    runs = collections.defaultdict(list)
    floors = []
    for round_ in range(rounds):
        order = list(builds) if round_ % 2 == 0 else list(reversed(builds))
        for label in order:
            os.environ["CORVANE_BUILD"] = builds[label]
            phases, names = program_cpu(seconds)
            report_cpu(phases, names, f" {label} (round {round_ + 1})")
            runs[label].append((phases, names))
        floors.append(floor_share("two-text", seconds))
        print(f"floor two-text (round {round_ + 1}): {floors[-1]:.1f}% of one core")
        sys.stdout.flush()
    os.environ["CORVANE_BUILD"] = builds["A"]

    def column(label, figure):
        return [figure(p) for p, _ in runs[label]]

    def median_line(values):
        return f"median {statistics.median(values):.1f} ({', '.join(f'{v:.1f}' for v in values)})"

    figures = {
        "playing, shown, total": lambda p: sum(p["playing, shown"].values()),
        "playing, hidden, total": lambda p: sum(p["playing, hidden"].values()),
        "the page's share": page_share,
        "paused, shown, total": lambda p: sum(p["idle, shown"].values()),
        "empty, shown, total": lambda p: sum(p["empty, shown"].values()),
        "paused over empty": paused_over_empty,
    }
    print(f"summary over {rounds} rounds, {seconds:.0f} s each phase:")
    print(f"  floor two-text: {median_line(floors)}")
    for label, build in builds.items():
        print(f"  build {label} ({build}):")
        for name, figure in figures.items():
            print(f"    {name}: {median_line(column(label, figure))}")
        for kind in ("playing, shown", "playing, hidden", "idle, shown"):
            by_name = collections.defaultdict(list)
            for p, names in runs[label]:
                per = collections.defaultdict(float)
                for pid, v in p[kind].items():
                    per[names[pid]] += v
                for k, v in per.items():
                    by_name[k].append(v)
            print(f"    {kind}, by process: "
                  + "; ".join(f"{k} {median_line(v)}" for k, v in by_name.items() if max(v) >= 0.05))
        ratios = [page_share(p) / f for (p, _), f in zip(runs[label], floors) if f > 0]
        print(f"    the page's share / the floor's two-text, round by round: {median_line(ratios)}")
    for label in builds:
        if label == "A":
            continue
        pairs = [(page_share(a), page_share(b)) for (a, _), (b, _) in zip(runs["A"], runs[label])]
        print(f"  the page's share, A - {label} round by round: "
              + median_line([a - b for a, b in pairs]))


# The window's X damage (XDamage, raw rectangles, read through libX11): what each update of
# the page repaints on the screen, as the UI process draws it.
x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
xd = ctypes.CDLL(ctypes.util.find_library("Xdamage"))


class Rect(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class DamageNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong),
                ("area", Rect), ("geometry", Rect)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", DamageNotify), ("pad", ctypes.c_long * 24)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xd.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
xd.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
xd.XDamageCreate.restype = ctypes.c_ulong


def record(window, seconds, gap=0.004):
    """Damage rectangles (x, y, width, height) of `window` for `seconds`, grouped into
    updates: the rectangles of one update arrive together, within `gap` seconds."""
    dpy = x11.XOpenDisplay(None)
    base, err = ctypes.c_int(), ctypes.c_int()
    xd.XDamageQueryExtension(dpy, ctypes.byref(base), ctypes.byref(err))
    xd.XDamageCreate(dpy, window, 0)  # raw rectangles
    x11.XFlush(dpy)
    fd = x11.XConnectionNumber(dpy)
    updates, current, last = [], [], 0.0
    end = time.monotonic() + seconds
    ev = Event()
    while time.monotonic() < end:
        if not x11.XPending(dpy):
            select.select([fd], [], [], 0.05)
            continue
        x11.XNextEvent(dpy, ctypes.byref(ev))
        if ev.type != base.value:
            continue
        now = time.monotonic()
        a = ev.damage.area
        if current and now - last > gap:
            updates.append(current)
            current = []
        current.append((a.x, a.y, a.width, a.height))
        last = now
    if current:
        updates.append(current)
    x11.XCloseDisplay(dpy)
    return updates


def bounds(rects):
    """The box (x, y, width, height) around `rects`."""
    x0 = min(r[0] for r in rects); y0 = min(r[1] for r in rects)
    x1 = max(r[0] + r[2] for r in rects); y1 = max(r[1] + r[3] for r in rects)
    return x0, y0, x1 - x0, y1 - y0


def pixels(updates):
    """The pixels that `updates` repainted, counted once per rectangle."""
    return sum(r[2] * r[3] for u in updates for r in u)


def damage(seconds):
    """The window's X damage while the bench stems play, shown: how many updates a second
    and the boxes they repaint (the page's rendering updates as the UI process draws them)."""
    with Window(criticals_fail=False) as app:
        load_bench_stems(app)
        play(app)
        time.sleep(SETTLE_SECONDS)
        updates = record(app.window, seconds)
        if os.environ.get("DAMAGE_LAYOUT"):
            screen.save_png(app.window, os.environ["DAMAGE_LAYOUT"])
            wx, wy = pg.extents(app.page.document)[:2]
            for node in pg.walk(app.page.document):
                if node.name and node.getRoleName() in ("meter", "timer", "push button", "slider", "toggle button"):
                    x, y, w, h = pg.extents(node)
                    print(f"  {node.getRoleName()} {node.name!r}: {w}x{h} at {x - wx},{y - wy}")
        # Shown again after a while hidden (a window restored from the taskbar): the page
        # repaints itself once, and then nothing more than while it played before.
        subprocess.run(["xdotool", "windowunmap", "--sync", str(app.window)], check=True)
        time.sleep(SHOWN_AGAIN_SECONDS)
        subprocess.run(["xdotool", "windowmap", "--sync", str(app.window)], check=True)
        again = record(app.window, SHOWN_AGAIN_SECONDS)
        app.page.press("Pause")
        app.page.button("Play")
        time.sleep(2)
        # Paused, nothing on the page moves: every update here is a cost with nothing to show.
        idle = record(app.window, seconds)
        app.close()
    boxes = collections.Counter(bounds(u)[2:] for u in updates)
    area = pixels(updates)
    print(f"damage playing, shown: {len(updates) / seconds:.1f} updates a second, "
          f"{area / seconds / 1000:.0f} kpx a second; most common boxes (w x h: count): "
          + ", ".join(f"{w}x{h}: {n}" for (w, h), n in boxes.most_common(8)))
    for u in updates[len(updates) // 2:len(updates) // 2 + 12]:
        x, y, w, h = bounds(u)
        print(f"  an update: box {w}x{h} at {x},{y}; rectangles "
              + " ".join(f"{rw}x{rh}@{rx},{ry}" for rx, ry, rw, rh in u[:12]))
    again_boxes = collections.Counter(bounds(u) for u in again)
    again_area = pixels(again)
    print(f"damage playing, shown again after {SHOWN_AGAIN_SECONDS:.0f} s hidden, its first {SHOWN_AGAIN_SECONDS:.0f} s: "
          f"{len(again) / SHOWN_AGAIN_SECONDS:.1f} updates a second, {again_area / SHOWN_AGAIN_SECONDS / 1000:.0f} kpx a second; "
          "boxes (x, y, w, h: count): " + ", ".join(f"{b}: {n}" for b, n in again_boxes.most_common(6)))
    idle_boxes = collections.Counter(bounds(u) for u in idle)
    print(f"damage idle (paused), shown: {len(idle) / seconds:.1f} updates a second; boxes (x, y, w, h: count): "
          + ", ".join(f"{b}: {n}" for b, n in idle_boxes.most_common(8)))


def first_sound_after(recorder, start, timeout=30.0):
    def found():
        with open(recorder.path, "rb") as f:
            data = f.read()
        return sound.first_sound(data, threshold=64, start=start)
    return wait_for(found, timeout, "the first sound", interval=0.002)


def peak(data, frame, frames):
    block = data[frame * 4:(frame + frames) * 4]
    values = struct.unpack(f"<{len(block) // 2}h", block)
    return max((abs(v) for v in values), default=0)


def level_change_after(recorder, start, quiet, timeout=30.0):
    """The first 240-frame block from `start` whose peak is below 1 % of full level
    (`quiet`) or above half of it (not `quiet`)."""
    def found():
        with open(recorder.path, "rb") as f:
            data = f.read()
        for frame in range(start, len(data) // 4 - 240, 240):
            p = peak(data, frame, 240)
            if (quiet and p < 300) or (not quiet and p > 8000):
                return frame
        return None
    return wait_for(found, timeout, "the level to change", interval=0.005)


def summary(name, values):
    ms = [v * 1000 / RATE for v in values]
    print(f"latency {name}: median {statistics.median(ms):.0f} ms, worst {max(ms):.0f} ms "
          f"({', '.join(f'{v:.0f}' for v in ms)})")


def latency(rounds):
    folder = tempfile.mkdtemp(prefix="corvane-latency-")
    stems = make_stems(os.path.join(folder, "stems"), count=8, seconds=20)
    tone = os.path.join(folder, "tone")
    os.makedirs(tone)
    subprocess.run(["sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "16", "-t", "wavpcm",
                    os.path.join(tone, "tone.wav"), "synth", "600", "sine", "440", "gain", "-3"],
                   check=True)
    recorder = sound.Recorder(SINK, RATE).start()
    try:
        play, gain = [], []
        with Window(criticals_fail=False) as app:
            app.load_folder(os.path.join(folder, "stems"))
            app.page.wait_text("48000 Hz • 8 stems", 120)
            for _ in range(rounds):
                start = recorder.size() // 4
                app.page.press("Play")
                play.append(first_sound_after(recorder, start) - start)
                app.page.button("Pause")
                time.sleep(0.5)
                app.page.press("Stop")
                wait_for(lambda: not app.page.has_button("Stop") and app.page.has_button("Play"),
                         30, "stopped")
                recorder.wait_quiet(0.3)

            summary("window: Play press to first sample (8 stems of 20 s)", play)

            # One steady tone, long enough to outlast the rounds (each one reads the page
            # through the accessibility bus, which takes seconds on a busy machine); the
            # slider dragged to 0 and back, timed from each release.
            app.load_folder(tone)
            app.page.wait_text("48000 Hz • 1 stems", 120)
            strip = Strip(app.page, "tone")
            app.page.press("Play")
            app.page.button("Pause")
            recorder.wait_heard(recorder.size() // 4 + RATE, 30)
            x, y, width, height = pg.extents(strip.gain_slider())
            middle, row = x + width / 2, y + height / 2
            for i in range(rounds):
                to_zero = i % 2 == 0
                pointer.press(*((middle, row) if to_zero else (x + 1, row)))
                pointer.move(*((x + 1, row) if to_zero else (middle, row)))
                start = recorder.size() // 4
                pointer.release()
                wait_for(lambda: (pg.value(strip.gain_slider()) < 0.05) == to_zero, 10,
                         "the slider to follow the drag")
                try:
                    gain.append(level_change_after(recorder, start, quiet=to_zero) - start)
                except AssertionError:
                    # A release the level never follows is a fault of its own: say so and
                    # keep the figures measured so far.
                    picture = os.path.join(folder, "window.png")
                    screen.save_png(app.window, picture)
                    print(f"latency gain: release {i + 1} (to {0 if to_zero else 1}) was not "
                          f"followed by the level within 30 s; the window: {picture}; the "
                          f"page says {app.page.paragraphs()!r}; slider at {(x, y, width, height)} then, "
                          f"{pg.extents(strip.gain_slider())} now, waveform at "
                          f"{pg.extents(strip.waveform())}; gain so far {gain}", file=sys.stderr)
                    break
                time.sleep(0.5)
            if app.page.has_button("Pause"):
                app.page.press("Pause")
            app.close()

        mix = []
        for _ in range(rounds):
            start = recorder.size() // 4
            player = subprocess.Popen([corvane_mix_path(), "play", *stems],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            mix.append(first_sound_after(recorder, start) - start)
            player.terminate()
            player.wait()
            recorder.wait_quiet(0.3)
    finally:
        recorder.stop()
    summary("corvane-mix play: start to first sample (same stems, loading included)", mix)
    if gain:
        summary("window: gain slider release to the changed level (one tone)", gain)


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else "all"
    figure = float(sys.argv[2]) if len(sys.argv) > 2 else None
    if what in ("cpu", "all"):
        cpu(figure or 20)
    if what == "damage":
        damage(figure or 10)
    if what == "floor":
        floor(figure or 20)
    if what == "compare":
        compare(figure or 20, int(sys.argv[3]) if len(sys.argv) > 3 else 3)
    if what in ("latency", "all"):
        latency(int(figure or 10))


if __name__ == "__main__":
    main()
