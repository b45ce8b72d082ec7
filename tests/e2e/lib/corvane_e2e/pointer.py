"""The real pointer, for what has no accessible action: a press at a point of a waveform,
a drag of a slider or of a node on the curve graph."""
import subprocess


def _xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True)


def click(x, y):
    _xdotool("mousemove", "--sync", round(x), round(y), "click", 1)


def press(x, y):
    _xdotool("mousemove", "--sync", round(x), round(y), "mousedown", 1)


def move(x, y):
    _xdotool("mousemove", "--sync", round(x), round(y))


def release():
    _xdotool("mouseup", 1)


def drag(x0, y0, x1, y1, steps=8):
    """Presses at (x0, y0), moves in steps to (x1, y1) and releases there."""
    press(x0, y0)
    for i in range(1, steps + 1):
        move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)
    release()
