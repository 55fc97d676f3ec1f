#!/usr/bin/env python3
"""Writes the app's sound effects as WAV files, so that no recorded audio lives in the repo.

The app names its sounds as the phone builds ship them ("sound/other/clickButton.mp3"); the
desktop build plays a WAV of the same stem, which this script writes:

    make_sounds.py OUTPUT_FOLDER

creates OUTPUT_FOLDER/sound/other/clickButton.wav and the other sounds listed below.
"""
import math
import os
import struct
import sys
import wave

RATE = 44100


def click():
    """A short, soft 'pop': a falling tone with a fast decay, like a bubble button."""
    samples = []
    length = int(RATE * 0.09)
    phase = 0.0
    for i in range(length):
        t = i / RATE
        freq = 1400.0 - 800.0 * (i / length)
        phase += 2 * math.pi * freq / RATE
        attack = min(1.0, t / 0.003)
        decay = math.exp(-t * 45.0)
        samples.append(0.55 * attack * decay * math.sin(phase))
    return samples


SOUNDS = {
    "sound/other/clickButton.wav": click,
}


def write(path, samples):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        frames = b"".join(
            struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples)
        out.writeframes(frames)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_sounds.py OUTPUT_FOLDER")
    for name, make in SOUNDS.items():
        write(os.path.join(sys.argv[1], name), make())


if __name__ == "__main__":
    main()
