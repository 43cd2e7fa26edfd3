"""Voice-activity detection for the engine's microphone audio.

The engine calls three functions: load_silero_vad() for a model,
read_audio(path) for the samples of a 16-bit PCM WAV file, and
get_speech_timestamps(audio, model, min_speech_duration_ms=...) for the
stretches of speech in them, a list of {"start": ..., "end": ...} in samples.

The model looks for voiced speech, not merely for sound: a frame counts when
it is louder than a quiet room, crosses zero seldom (hiss crosses it often),
has a spectrum far from flat (noise and clicks are flat), is not a few
spectral lines (a tone, with or without tremolo or vibrato, or a chord keeps
nearly all its energy in a few bins), and repeats at a pitch period (the glottis; brown noise and
rumble have no period once differenced). A stretch of such frames is speech
only when its spectrum keeps changing, as vowels and consonants follow each
other: a steady buzz, chord or organ note with a tremolo stays the same
shape. The files are short (a few tenths of a second), often speech
throughout, so the level is absolute rather than relative to the file. It
needs numpy only.
"""

import wave

import numpy as np

SAMPLING_RATE = 16000


class EnergyModel:
    """Thresholds of the detector (amplitudes on the -1..1 scale)."""

    def __init__(self):
        self.frame_ms = 20
        # Quieter than this (about -34 dBFS) is not speech.
        self.min_rms = 0.02
        # Voiced speech crosses zero in fewer than this share of samples.
        self.max_zero_crossing_rate = 0.25
        # Geometric over arithmetic mean of the 100-4000 Hz power spectrum:
        # white noise is near 0.56, pink noise 0.4, clicks 1; voiced speech
        # stays below 0.1 in most frames.
        self.max_flatness = 0.25
        # The share of that power within two bins of its three strongest
        # lines: a tone (with tremolo or vibrato) or a chord of three holds
        # all of it, voiced speech spreads it over more harmonics.
        self.max_line_share = 0.98
        # The differenced frame's highest normalised autocorrelation between
        # 2.5 and 16 ms (pitch 60-400 Hz).
        self.min_periodicity = 0.2
        # How much the magnitude spectrum of a voiced stretch (of at least
        # four frames) changes over 40 ms within it (one minus the cosine of
        # the spectra), on average.
        self.min_spectral_change = 0.1


def load_silero_vad():
    return EnergyModel()


def read_audio(path, sampling_rate=SAMPLING_RATE):
    """The file's first channel as float32 in -1..1, at `sampling_rate`."""
    with wave.open(str(path), "rb") as f:
        if f.getsampwidth() != 2:
            raise ValueError("%s: only 16-bit PCM is read" % path)
        rate = f.getframerate()
        channels = f.getnchannels()
        data = f.readframes(f.getnframes())
    x = np.frombuffer(data, dtype="<i2").astype(np.float32) / 32768.0
    if channels > 1:
        x = x[::channels]
    if rate != sampling_rate and len(x) > 1:
        n = int(round(len(x) * sampling_rate / rate))
        t = np.arange(n, dtype=np.float64) * (rate / sampling_rate)
        x = np.interp(t, np.arange(len(x)), x).astype(np.float32)
    return x


def _voiced_frames(frames, model, sampling_rate):
    """Per frame: whether it looks like voiced speech, and the change of its
    magnitude spectrum from two frames before."""
    count, size = frames.shape
    rms = np.sqrt(np.mean(frames ** 2, axis=1))
    signs = np.signbit(frames)
    zcr = np.mean(signs[:, 1:] != signs[:, :-1], axis=1)

    fft_size = 1 << int(np.ceil(np.log2(size)))
    power = np.abs(np.fft.rfft(frames * np.hanning(size), n=fft_size, axis=1)) ** 2
    freqs = np.fft.rfftfreq(fft_size, 1.0 / sampling_rate)
    band = power[:, (freqs >= 100) & (freqs <= 4000)] + 1e-12
    total = band.sum(axis=1)
    flatness = np.exp(np.mean(np.log(band), axis=1)) / np.mean(band, axis=1)
    rest = band.copy()
    rows = np.arange(count)
    lines = np.zeros(count)
    for _ in range(3):
        strongest = np.argmax(rest, axis=1)
        for k in range(-2, 3):
            at = np.clip(strongest + k, 0, rest.shape[1] - 1)
            lines += rest[rows, at]
            rest[rows, at] = 0.0
    line_share = lines / total

    lo = int(0.0025 * sampling_rate)
    hi = min(int(0.016 * sampling_rate), size - 2)
    periodicity = np.zeros(count)
    if hi > lo:
        d = np.diff(frames, axis=1)
        d = d - d.mean(axis=1, keepdims=True)
        energy = np.sum(d * d, axis=1)
        spectrum = np.fft.rfft(d, n=2 * fft_size, axis=1)
        autocorrelation = np.fft.irfft(np.abs(spectrum) ** 2, axis=1)[:, lo:hi]
        periodicity = np.where(energy > 0, autocorrelation.max(axis=1) / np.maximum(energy, 1e-20), 0.0)

    magnitude = np.sqrt(band)
    magnitude /= np.linalg.norm(magnitude, axis=1, keepdims=True)
    change = np.zeros(count)
    if count > 2:
        change[2:] = 1.0 - np.sum(magnitude[2:] * magnitude[:-2], axis=1)

    voiced = ((rms > model.min_rms) & (zcr < model.max_zero_crossing_rate) &
              (flatness < model.max_flatness) & (line_share < model.max_line_share) &
              (periodicity > model.min_periodicity))
    return voiced, change


def get_speech_timestamps(audio, model, min_speech_duration_ms=250,
                          sampling_rate=SAMPLING_RATE, **_ignored):
    x = np.asarray(audio, dtype=np.float64).ravel()
    frame = max(1, int(sampling_rate * model.frame_ms / 1000))
    count = len(x) // frame
    if count == 0:
        return []
    voiced, change = _voiced_frames(x[: count * frame].reshape(count, frame), model, sampling_rate)

    min_frames = max(1, int(np.ceil(min_speech_duration_ms / model.frame_ms)))
    result = []
    start = None
    for i, on in enumerate(np.append(voiced, False)):
        if on and start is None:
            start = i
        elif not on and start is not None:
            # The change within the stretch only: its first two frames
            # compare with what came before it (silence, another sound), and
            # every onset would look like speech.
            within = change[start + 2:i]
            if (i - start >= max(min_frames, 4) and
                    within.mean() >= model.min_spectral_change):
                result.append({"start": start * frame, "end": i * frame})
            start = None
    return result
