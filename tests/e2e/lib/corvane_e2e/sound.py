"""What the null sink heard, and how it compares with a rendered file: recording the sink's
monitor with parec, reading WAV data, and lining the two up sample for sample."""
import os
import signal
import struct
import subprocess
import sys
import tempfile

from .waiting import wait_for

FRAME_BYTES = 4  # stereo, signed 16-bit


def wav_data(path):
    """(sample rate, the bytes of the data chunk) of a PCM WAV file."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise AssertionError(f"{path} is no RIFF/WAVE file")
    offset, rate = 12, None
    while offset + 8 <= len(blob):
        chunk, size = blob[offset:offset + 4], struct.unpack_from("<I", blob, offset + 4)[0]
        body = blob[offset + 8:offset + 8 + size]
        if chunk == b"fmt ":
            rate = struct.unpack_from("<I", body, 4)[0]
        elif chunk == b"data":
            return rate, body
        offset += 8 + size + (size & 1)
    raise AssertionError(f"{path} has no data chunk")


class Recorder:
    """Records the monitor of `sink` (raw s16le stereo at `rate`) into a file."""

    def __init__(self, sink, rate):
        self.sink, self.rate = sink, rate
        handle, self.path = tempfile.mkstemp(prefix="corvane-heard-", suffix=".raw")
        os.close(handle)
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            ["parec", "-d", f"{self.sink}.monitor", "--format=s16le", f"--rate={self.rate}",
             "--channels=2", "--raw", "--latency-msec=20", self.path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Recording has begun once the monitor's stream shows up.
        wait_for(lambda: self.process.poll() is None and self._recording(), 30,
                 "parec to start recording")
        return self

    def _recording(self):
        listing = subprocess.run(["pactl", "list", "short", "source-outputs"],
                                 capture_output=True, text=True).stdout
        return bool(listing.strip())

    def size(self):
        return os.path.getsize(self.path)

    def stop(self):
        """Stops recording and returns the bytes heard."""
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        with open(self.path, "rb") as f:
            heard = f.read()
        os.unlink(self.path)
        return heard

    def wait_quiet(self, seconds=0.5, timeout=60.0):
        """Waits until the last `seconds` recorded are silence: what was still on its way
        to the sink (late on a loaded machine) has been recorded."""
        span = int(seconds * self.rate) * FRAME_BYTES

        def quiet():
            size = self.size() // FRAME_BYTES * FRAME_BYTES
            if size < span:
                return False
            with open(self.path, "rb") as f:
                f.seek(size - span)
                return f.read(span) == bytes(span)
        wait_for(quiet, timeout, f"{seconds} s of silence at the end of the recording")

    def wait_heard(self, frames, timeout=60.0):
        """Waits until the recording holds at least `frames` frames."""
        wait_for(lambda: self.size() >= frames * FRAME_BYTES, timeout,
                 f"{frames} recorded frames")


def first_silence(data, start=0, frames=2400):
    """The first frame from `start` that begins `frames` frames of silence, or None."""
    run = bytes(frames * FRAME_BYTES)
    at = data.find(run, start * FRAME_BYTES)
    while at >= 0 and at % FRAME_BYTES:
        at = data.find(run, at + 1)
    return None if at < 0 else at // FRAME_BYTES


def first_sound(data, threshold=0, start=0):
    """The first frame from `start` whose either sample's magnitude exceeds `threshold`,
    or None."""
    for frame in range(start, len(data) // FRAME_BYTES):
        left, right = struct.unpack_from("<hh", data, frame * FRAME_BYTES)
        if abs(left) > threshold or abs(right) > threshold:
            return frame
    return None


def align(heard, reference, probe_frame=None, probe_frames=256):
    """The frame of `heard` at which frame 0 of `reference` lies, found by an exact search
    for a stretch of the reference (bit-exact playback makes it appear verbatim)."""
    total = len(reference) // FRAME_BYTES
    start = probe_frame if probe_frame is not None else min(total // 3, total - probe_frames)
    probe = reference[start * FRAME_BYTES:(start + probe_frames) * FRAME_BYTES]
    at = heard.find(probe)
    while at >= 0 and at % FRAME_BYTES:
        at = heard.find(probe, at + 1)
    if at < 0:
        return None
    return at // FRAME_BYTES - start


def keep_for_review(name, data):
    """Writes `data` into $CORVANE_E2E_ARTIFACTS (when set) so a failure can be looked at."""
    folder = os.environ.get("CORVANE_E2E_ARTIFACTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


SILENT_FRAME = bytes(FRAME_BYTES)


class Heard:
    """How a rendered mix was found in a recording: where its first compared frame lies,
    the silent gaps an overloaded machine let into playback (underruns: the sound server
    plays silence until data comes, then goes on with the very next sample), and the first
    frame that was neither the mix nor such silence."""

    def __init__(self, start, gaps, mismatch):
        self.start, self.gaps, self.mismatch = start, gaps, mismatch

    def gap_frames(self):
        return sum(length for _, length in self.gaps)

    def song_frame(self, heard_frame):
        """The frame of the mix that was sounding at frame `heard_frame` of the recording
        (inside a gap: the frame the gap waited for)."""
        frame = heard_frame - self.start
        for at, length in self.gaps:
            if frame <= at:
                break
            frame = max(at, frame - length)
        return frame

    def __repr__(self):
        return (f"Heard(start={self.start}, gaps={len(self.gaps)} of {self.gap_frames()} "
                f"frames, mismatch={self.mismatch!r})")


def compare_heard(heard, reference, first=500, last=None):
    """Checks that frames [first, last) of `reference` (default: all but the last 500)
    were heard sample for sample and in order; between them only silent gaps may appear."""
    frames = len(reference) // FRAME_BYTES
    last = frames - 500 if last is None else last
    start = align(heard, reference, probe_frame=first)
    if start is None:
        return Heard(None, [], "no stretch of the mix appears verbatim in what was heard")
    position = start + first  # the heard frame that should hold reference frame `first`
    gaps, frame = [], first
    heard_frames = len(heard) // FRAME_BYTES
    while frame < last:
        # Compare the longest stretch that matches at once, then look at what breaks it.
        run = _matching_run(heard, position, reference, frame, last - frame)
        frame += run
        position += run
        if frame >= last:
            break
        gap = 0
        while (position < heard_frames and
               heard[position * FRAME_BYTES:(position + 1) * FRAME_BYTES] == SILENT_FRAME and
               reference[frame * FRAME_BYTES:(frame + 1) * FRAME_BYTES] != SILENT_FRAME):
            gap += 1
            position += 1
        if gap:
            gaps.append((frame, gap))
            continue
        if position >= heard_frames:
            return Heard(start, gaps, f"the recording ends before frame {frame} of the mix")
        got = struct.unpack_from("<hh", heard, position * FRAME_BYTES)
        want = struct.unpack_from("<hh", reference, frame * FRAME_BYTES)
        return Heard(start, gaps, f"frame {frame}: heard {got}, rendered {want}")
    return Heard(start, gaps, None)


def _matching_run(heard, position, reference, frame, limit):
    """How many frames from `frame` of the reference equal those from `position` heard."""
    low, high = 0, limit
    a, b = position * FRAME_BYTES, frame * FRAME_BYTES
    while low < high:  # the longest prefix that matches, by halving
        middle = (low + high + 1) // 2
        if heard[a:a + middle * FRAME_BYTES] == reference[b:b + middle * FRAME_BYTES]:
            low = middle
        else:
            high = middle - 1
    return low


def pactl(*args):
    return subprocess.run(["pactl", *args], capture_output=True, text=True, check=True).stdout


def add_null_sink(name, rate):
    """A null sink at `rate` made the default output; returns its module index."""
    index = pactl("load-module", "module-null-sink", f"sink_name={name}", f"rate={rate}",
                  "norewinds=1").strip()
    pactl("set-default-sink", name)
    return index


# The engine ends playback as soon as it has mixed the last chunk and drops what is still
# queued (its ring and the player's buffer, under 11000 frames), so the song's last moment
# is never heard.
UNHEARD_END_FRAMES = 11000


def compare_whole_song(heard, rendered, review_name, unheard_end=UNHEARD_END_FRAMES):
    """compare_heard over the whole song as a playback to the end lets it be heard (all but
    its last `unheard_end` frames); on a mismatch or underruns both are kept for review as
    `review_name`-heard.raw and -rendered.raw, and underruns are noted on standard error."""
    found = compare_heard(heard, rendered,
                          last=len(rendered) // FRAME_BYTES - unheard_end)
    if found.mismatch or found.gaps:
        keep_for_review(f"{review_name}-heard.raw", heard)
        keep_for_review(f"{review_name}-rendered.raw", rendered)
    if found.gaps:
        print(f"\nnote: playback had {len(found.gaps)} underruns "
              f"({found.gap_frames()} silent frames let in)", file=sys.stderr)
    return found
