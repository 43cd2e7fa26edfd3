"""Voice-activity detection for the engine's microphone audio.

The engine calls three functions: load_silero_vad() for a model,
read_audio(path) for the samples of a 16-bit PCM WAV file, and
get_speech_timestamps(audio, model, min_speech_duration_ms=...) for the
stretches of speech in them, a list of {"start": ..., "end": ...} in samples.

The model is an energy and zero-crossing detector: speech is louder than a
quiet room, and voiced speech crosses zero far less often than hiss does.
The files are short (a few tenths of a second), often speech throughout, so
the level is absolute rather than relative to the file. It needs numpy only.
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


def get_speech_timestamps(audio, model, min_speech_duration_ms=250,
                          sampling_rate=SAMPLING_RATE, **_ignored):
    x = np.asarray(audio, dtype=np.float32).ravel()
    frame = max(1, int(sampling_rate * model.frame_ms / 1000))
    count = len(x) // frame
    if count == 0:
        return []
    frames = x[: count * frame].reshape(count, frame)
    rms = np.sqrt(np.mean(frames.astype(np.float64) ** 2, axis=1))
    signs = np.signbit(frames)
    zcr = np.mean(signs[:, 1:] != signs[:, :-1], axis=1)
    speech = (rms > model.min_rms) & (zcr < model.max_zero_crossing_rate)

    min_frames = max(1, int(np.ceil(min_speech_duration_ms / model.frame_ms)))
    result = []
    start = None
    for i, on in enumerate(np.append(speech, False)):
        if on and start is None:
            start = i
        elif not on and start is not None:
            if i - start >= min_frames:
                result.append({"start": start * frame, "end": i * frame})
            start = None
    return result
