#!/usr/bin/env python3
"""Writes the app's sounds as WAV files, so that no recorded audio lives in the repo.

The app names its sounds as the phone builds ship them ("sound/other/clickButton.mp3"); the
desktop build plays a WAV of the same stem, which this script writes:

    make_sounds.py OUTPUT_FOLDER

creates OUTPUT_FOLDER/sound/other/clickButton.wav and the other sounds listed below. Every
sound is synthesized from the notes and envelopes here; the output is the same on every run.
"""
import math
import os
import struct
import sys
import wave

RATE = 44100
# The longer sounds are mono at half the rate: they carry no high partials worth the bytes.
LOW_RATE = 22050


def note(name):
    """The frequency of a note such as "C5" or "G#4" (A4 = 440 Hz)."""
    steps = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}
    semitone = steps[name[0]]
    rest = name[1:]
    if rest.startswith("#"):
        semitone += 1
        rest = rest[1:]
    return 440.0 * 2 ** ((semitone + 12 * (int(rest) - 4)) / 12)


def add_tone(buffer, rate, start, length, freq, volume, decay, harmonics=(1.0,), attack=0.004,
             glide=0.0):
    """Mixes one note into `buffer`: a sum of harmonics under a quick attack and an
    exponential decay, faded to silence by its end so that nothing clicks.

    `glide` bends the pitch by that many semitones over the note."""
    first = int(start * rate)
    count = int(length * rate)
    fade = max(1, int(0.012 * rate))
    phase = 0.0
    for i in range(count):
        at = first + i
        if at >= len(buffer):
            break
        t = i / rate
        f = freq * 2 ** (glide * (i / count) / 12)
        phase += 2 * math.pi * f / rate
        envelope = min(1.0, t / attack) * math.exp(-t * decay)
        if i > count - fade:
            envelope *= (count - i) / fade
        value = sum(level * math.sin(phase * (k + 1)) for k, level in enumerate(harmonics))
        buffer[at] += volume * envelope * value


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
    return RATE, samples


# The lobby loop: two bars of 4/4 at 120 beats a minute, a C major pentatonic tune in
# eighth notes over a soft bass on the beats. Every note ends inside its own slot and the
# length is exactly the two bars, so the end runs into the start without a seam.
LOOP_BEAT = 0.5
LOOP_MELODY = [
    "E5", "G5", "A5", "G5", "E5", "D5", "C5", "D5",
    "E5", "G5", "C6", "A5", "G5", "E5", "D5", None,
]
LOOP_BASS = ["C3", "C3", "A2", "A2", "F2", "F2", "G2", "G2"]


def lobby_loop():
    rate = LOW_RATE
    eighth = LOOP_BEAT / 2
    buffer = [0.0] * int(round(len(LOOP_MELODY) * eighth * rate))
    for i, name in enumerate(LOOP_MELODY):
        if name:
            add_tone(buffer, rate, i * eighth, eighth, note(name), 0.26, 7.0,
                     harmonics=(1.0, 0.25, 0.08))
    for i, name in enumerate(LOOP_BASS):
        add_tone(buffer, rate, i * LOOP_BEAT, LOOP_BEAT, note(name), 0.30, 3.5,
                 harmonics=(1.0, 0.35), attack=0.01)
    # A light tick on the off-beats keeps it bouncing.
    for i in range(len(LOOP_BASS)):
        add_tone(buffer, rate, i * LOOP_BEAT + eighth, 0.04, 2600.0, 0.04, 80.0)
    return rate, buffer


def coin():
    """The arcade coin: a short high blip jumping up a fourth."""
    rate = LOW_RATE
    buffer = [0.0] * int(0.42 * rate)
    add_tone(buffer, rate, 0.0, 0.08, note("B5"), 0.35, 6.0, harmonics=(1.0, 0.0, 0.3, 0.0, 0.12))
    add_tone(buffer, rate, 0.07, 0.35, note("E6"), 0.35, 8.0, harmonics=(1.0, 0.0, 0.3, 0.0, 0.12))
    return rate, buffer


def win_fanfare():
    """A rising major arpeggio that lands on a held, bright chord."""
    rate = LOW_RATE
    buffer = [0.0] * int(1.7 * rate)
    bright = (1.0, 0.45, 0.25, 0.12)
    for i, name in enumerate(["C5", "E5", "G5"]):
        add_tone(buffer, rate, i * 0.11, 0.13, note(name), 0.28, 5.0, harmonics=bright)
    add_tone(buffer, rate, 0.33, 0.12, note("C6"), 0.28, 5.0, harmonics=bright)
    add_tone(buffer, rate, 0.45, 0.10, note("G5"), 0.24, 5.0, harmonics=bright)
    for name in ["C5", "E5", "G5", "C6"]:
        add_tone(buffer, rate, 0.56, 1.12, note(name), 0.15, 2.2, harmonics=bright, attack=0.01)
    add_tone(buffer, rate, 0.56, 1.12, note("C3"), 0.25, 2.0, harmonics=(1.0, 0.3), attack=0.01)
    return rate, buffer


def lose():
    """A 'wah wah wah' falling by semitones, the last note sagging further down."""
    rate = LOW_RATE
    buffer = [0.0] * int(1.45 * rate)
    soft = (1.0, 0.5, 0.2)
    for i, name in enumerate(["G4", "F#4", "F4"]):
        add_tone(buffer, rate, i * 0.28, 0.26, note(name), 0.3, 3.0, harmonics=soft, attack=0.03)
    add_tone(buffer, rate, 0.84, 0.6, note("E4"), 0.3, 2.5, harmonics=soft, attack=0.03,
             glide=-2.0)
    return rate, buffer


SOUNDS = {
    "sound/other/clickButton.wav": click,
    "sound/other/coin.wav": coin,
    "sound/other/win.wav": win_fanfare,
    "sound/other/lose.wav": lose,
    "sound/music/lobby.wav": lobby_loop,
}


def write(path, rate, samples):
    # Stacked notes may add up past full scale; such a sound is turned down, never clipped.
    peak = max((abs(s) for s in samples), default=0.0)
    if peak > 0.9:
        samples = [s * 0.9 / peak for s in samples]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        frames = b"".join(
            struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples)
        out.writeframes(frames)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_sounds.py OUTPUT_FOLDER")
    for name, make in SOUNDS.items():
        rate, samples = make()
        write(os.path.join(sys.argv[1], name), rate, samples)


if __name__ == "__main__":
    main()
