"""Spectral centroid and 85 % roll-off of a mono 16-bit WAV, measured with numpy alone.

Hann frames of 4096 points (fewer, a power of two, for a shorter file), hop half a frame, over the
signal padded with half a frame of zeros at both ends; the plain mean of the frames' power
spectra; centroid = power-weighted mean bin frequency, roll-off = frequency of the first bin where
the running power reaches 85 % of the total. Prints "centroid_hz rolloff_hz".
"""
import sys
import wave

import numpy as np


def main(path):
    with wave.open(path, "rb") as w:
        rate = w.getframerate()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    n = len(data)
    size = min(4096, 1 << max(1, (n - 1).bit_length()))
    hop = size // 2
    padded = np.concatenate([np.zeros(hop), data, np.zeros(size)])
    window = 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(size) / size)
    starts = range(0, n + hop, hop)
    power = np.mean([np.abs(np.fft.rfft(padded[s:s + size] * window)) ** 2 for s in starts], axis=0)
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    centroid = float(np.sum(power * freqs) / np.sum(power))
    cumulative = np.cumsum(power)
    rolloff = float(freqs[np.searchsorted(cumulative, 0.85 * cumulative[-1])])
    print(f"{centroid:.3f} {rolloff:.3f}")


if __name__ == "__main__":
    main(sys.argv[1])
