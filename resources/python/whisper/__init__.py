"""Speech to text for the engine, with the calls the engine makes.

load_model(name, download_root=None) gives a model, load_audio(path) the
samples of a 16-bit PCM WAV file (float32 in -1..1 at 16 kHz), and
model.transcribe(audio) a dictionary whose "text" is what was said.

The model is CMU PocketSphinx with its US English acoustic model. The
recording of a voice command (a file named "voiceCommand.wav") is decoded
with the grammar of the engine's command phrases, "commands.gram" beside
this file, which is made when the engine is built: a short command is heard
far more reliably among the phrases that can be said than among all of
English. Every other recording (dictation) is decoded with the model's
general language model. The model name and download root are accepted and
not used: the model files come with the system's pocketsphinx-en-us.
"""

import os
import wave

import numpy as np

SAMPLE_RATE = 16000
COMMAND_RECORDING = "voiceCommand"
GRAMMAR_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "commands.gram")


class Audio(np.ndarray):
    """Samples that remember the file they came from (`source`)."""

    def __new__(cls, samples, source=""):
        array = np.asarray(samples, dtype=np.float32).view(cls)
        array.source = source
        return array

    def __array_finalize__(self, obj):
        self.source = getattr(obj, "source", "")


def load_audio(path, sr=SAMPLE_RATE):
    """The file's channels averaged, as float32 in -1..1 at `sr` Hz."""
    with wave.open(str(path), "rb") as f:
        if f.getsampwidth() != 2 or f.getcomptype() != "NONE":
            raise ValueError("%s: only 16-bit PCM is read" % path)
        rate = f.getframerate()
        channels = f.getnchannels()
        data = f.readframes(f.getnframes())
    x = np.frombuffer(data, dtype="<i2").astype(np.float32) / 32768.0
    if channels > 1:
        x = x[: len(x) // channels * channels].reshape(-1, channels).mean(axis=1)
    if rate != sr and len(x) > 1:
        n = int(round(len(x) * sr / rate))
        t = np.arange(n, dtype=np.float64) * (rate / sr)
        x = np.interp(t, np.arange(len(x)), x).astype(np.float32)
    return Audio(x, str(path))


def _trim_silence(x, margin_seconds=0.05):
    """The samples from a little before the first sound to a little after the
    last: the grammar search has no filler words, so silence around a
    command would otherwise be heard as words."""
    if len(x) == 0:
        return x
    level = np.abs(x)
    loud = np.nonzero(level > max(0.02 * float(level.max()), 1e-4))[0]
    if len(loud) == 0:
        return x
    margin = int(margin_seconds * SAMPLE_RATE)
    return x[max(0, loud[0] - margin):loud[-1] + margin]


class PocketSphinxModel:
    """One decoder with two searches: the command grammar and the general
    language model."""

    def __init__(self, grammar_file=GRAMMAR_FILE):
        from pocketsphinx import Decoder, get_model_path

        model = get_model_path()
        config = Decoder.default_config()
        config.set_string("-hmm", os.path.join(model, "en-us"))
        config.set_string("-lm", os.path.join(model, "en-us.lm.bin"))
        config.set_string("-dict", os.path.join(model, "cmudict-en-us.dict"))
        # Without filler words between the phrase's words: fillers let the
        # grammar search lose short commands said slowly.
        config.set_boolean("-fsgusefiller", False)
        # The decoder's own chatter stays out of the engine's output.
        config.set_string("-logfn", os.devnull)
        self._decoder = Decoder(config)
        self._general = self._decoder.get_search()
        self._commands = None
        if grammar_file and os.path.isfile(grammar_file):
            self._decoder.set_jsgf_file("commands", grammar_file)
            self._commands = "commands"

    def _search_for(self, audio):
        source = os.path.splitext(os.path.basename(getattr(audio, "source", "")))[0]
        if source == COMMAND_RECORDING and self._commands:
            return self._commands
        return self._general

    def transcribe(self, audio, **_ignored):
        x = np.clip(np.asarray(audio, dtype=np.float32).ravel(), -1.0, 1.0)
        x = _trim_silence(x)
        pcm = (x * 32767.0).astype("<i2").tobytes()
        decoder = self._decoder
        decoder.set_search(self._search_for(audio))
        decoder.start_utt()
        decoder.process_raw(pcm, False, True)
        decoder.end_utt()
        hypothesis = decoder.hyp()
        text = hypothesis.hypstr if hypothesis is not None else ""
        return {"text": text, "segments": [], "language": "en"}


def load_model(name="base.en", download_root=None, **_ignored):
    return PocketSphinxModel()
