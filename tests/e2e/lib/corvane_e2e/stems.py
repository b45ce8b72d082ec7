"""Stems made by sox, an encoder independent of the program: stereo 16-bit PCM WAV files of
one rate and one length, each with different content (noise, low tones, a pulsing square,
a bright chord...), quiet enough that their sum does not clip."""
import os
import subprocess

SYNTHS = [
    ("drums", ["pinknoise", "gain", "-16"]),
    ("bass", ["sine", "55", "sine", "110", "gain", "-11"]),
    ("keys", ["square", "330", "tremolo", "3", "gain", "-20"]),
    ("vocals", ["sine", "440", "sine", "660", "tremolo", "5", "gain", "-14"]),
    ("pad", ["brownnoise", "gain", "-18"]),
    ("lead", ["sawtooth", "880", "gain", "-22"]),
    ("perc", ["whitenoise", "tremolo", "8", "gain", "-24"]),
    ("sub", ["sine", "41", "gain", "-12"]),
]


def make_stems(folder, count=3, seconds=4, rate=48000):
    """Writes `count` stems named "1-drums.wav", "2-bass.wav"... (name order is load order)."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i, (name, synth) in enumerate(SYNTHS[:count]):
        path = os.path.join(folder, f"{i + 1}-{name}.wav")
        subprocess.run(["sox", "-D", "-n", "-r", str(rate), "-c", "2", "-b", "16", "-t", "wavpcm",
                        path, "synth", str(seconds), *synth], check=True, capture_output=True)
        paths.append(path)
    return paths
