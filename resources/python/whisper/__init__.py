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

A grammar search always ends on some phrase, whatever was said, so a
command's answer also carries "confidence" (0..1), from two more searches of
the same audio. A free loop of the model's phones stands for anything that
can be said: a phrase that really was said scores about as well as the
loop, while a sentence, a cough or a hum forced into the nearest phrase
scores far worse per frame. And the grammar without every phrase of the
heard one's action gives the best rival: a phrase only a little better than
a different action ("increase" against "decrease") is a guess. When the
rival scores better than the first answer (the first search pruned it), the
rival is the answer. The engine runs no command below its threshold.
"""

import math
import os
import re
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


# The model's phones: one word each in the free phone loop.
PHONES = ("AA AE AH AO AW AY B CH D DH EH ER EY F G HH IH IY JH K L M N NG OW OY P R S SH "
          "T TH UH UW V W Y Z ZH SIL").split()
PHONE_WORD = "phoneloop%s"

# Words that make the same action in the engine's command patterns: a rival
# phrase must differ in more than these to be a different command.
_SAME_ACTION = [
    (r"\bmaximum projection\b", "max projection"),
    (r"\b(?:remove|delete|reset) the (?:cuts|cut planes)\b", "reset cuts"),
    (r"\bexit the project\b", "close the project"),
    (r"\bshow all (?:the )?commands\b|\bwhat can i say\b", "help"),
    (r"\bcelebrate\b", "confetti"),
    (r"\bturn on\b|\bshow\b|\benable\b|\buse\b", "on"),
    (r"\bturn off\b|\bhide\b|\bdisable\b", "off"),
    (r"\bthe\b", " "),
    (r"\s+", " "),
]

# How the per-frame scores map to a confidence: at these differences it is
# one half, and each scale more multiplies its odds by e. The score
# difference to the phone loop is per 10 ms frame in the decoder's units;
# the margin over the rival likewise.
LOOP_CENTRE, LOOP_SCALE = -8.0, 2.0
RIVAL_CENTRE, RIVAL_SCALE = 1.5, 1.0


def action_of(phrase):
    """The phrase with the words that make no different command folded."""
    text = " " + phrase + " "
    for pattern, replacement in _SAME_ACTION:
        text = re.sub(pattern, replacement, text)
    return text.strip()


def confidence_of(loop_difference, rival_margin):
    """0..1 from the two per-frame differences; the weaker one decides."""
    s = min((loop_difference - LOOP_CENTRE) / LOOP_SCALE,
            (rival_margin - RIVAL_CENTRE) / RIVAL_SCALE)
    s = max(-50.0, min(50.0, s))
    return 1.0 / (1.0 + math.exp(-s))


class _Grammar:
    """The phrases of the public rule of a grammar made by the engine's
    build, and the rest of its text (the rules the phrases use)."""

    def __init__(self, text):
        head, rest = text.split("public <command> =", 1)
        body, self.tail = rest.split(";", 1)
        self.head = head
        self.phrases = [p.strip() for p in body.split("|") if p.strip()]
        self.patterns = []
        for phrase in self.phrases:
            parts = [re.escape(w) if not w.startswith("<") else ".+"
                     for w in phrase.split()]
            self.patterns.append(re.compile("^" + " ".join(parts) + "$"))

    def phrase_of(self, text):
        for phrase, pattern in zip(self.phrases, self.patterns):
            if pattern.match(text):
                return phrase
        return None

    def without(self, action):
        others = [p for p in self.phrases if action_of(p) != action]
        if not others:
            return None
        return self.head + "public <command> = " + " | ".join(others) + ";" + self.tail


class PocketSphinxModel:
    """One decoder with its searches: the command grammar, the general
    language model, the free phone loop and, made as they are first needed,
    the rival grammars of each action."""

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
        self._grammar = None
        self._rivals = {}
        if grammar_file and os.path.isfile(grammar_file):
            self._decoder.set_jsgf_file("commands", grammar_file)
            self._commands = "commands"
            with open(grammar_file, encoding="utf-8") as f:
                self._grammar = _Grammar(f.read())
            for i, phone in enumerate(PHONES):
                self._decoder.add_word(PHONE_WORD % phone.lower(), phone, i == len(PHONES) - 1)
            loop = ("#JSGF V1.0;\ngrammar loop;\npublic <loop> = ( " +
                    " | ".join(PHONE_WORD % p.lower() for p in PHONES) + " )+;\n")
            self._decoder.set_jsgf_string("phoneloop", loop)

    def _search_for(self, audio):
        source = os.path.splitext(os.path.basename(getattr(audio, "source", "")))[0]
        if source == COMMAND_RECORDING and self._commands:
            return self._commands
        return self._general

    def _decode(self, search, pcm):
        """The text and total score of the search on the samples ("" and
        None when it reached no end)."""
        decoder = self._decoder
        decoder.set_search(search)
        decoder.start_utt()
        decoder.process_raw(pcm, False, True)
        decoder.end_utt()
        hypothesis = decoder.hyp()
        if hypothesis is None or not hypothesis.hypstr:
            return "", None
        return hypothesis.hypstr, hypothesis.best_score

    def _rival_search(self, text):
        """The search of every phrase that is another action than the
        text's; None when the text is no phrase of the grammar."""
        phrase = self._grammar.phrase_of(text)
        if phrase is None:
            return None
        action = action_of(phrase)
        if action not in self._rivals:
            grammar = self._grammar.without(action)
            name = None
            if grammar is not None:
                name = "rival%d" % len(self._rivals)
                self._decoder.set_jsgf_string(name, grammar)
            self._rivals[action] = name
        return self._rivals[action]

    def _command(self, pcm):
        text, score = self._decode(self._commands, pcm)
        if not text:
            return {"text": "", "segments": [], "language": "en", "confidence": 0.0}
        frames = max(1, self._decoder.n_frames())
        _, loop = self._decode("phoneloop", pcm)
        rival_search = self._rival_search(text)
        rival, rival_score = ("", None)
        if rival_search is not None:
            rival, rival_score = self._decode(rival_search, pcm)
        if rival_score is not None and rival_score > score:
            text, score, rival_score = rival, rival_score, score
        loop_difference = (score - loop) / frames if loop is not None else 0.0
        rival_margin = (score - rival_score) / frames if rival_score is not None else 100.0
        return {"text": text, "segments": [], "language": "en",
                "confidence": confidence_of(loop_difference, rival_margin)}

    def transcribe(self, audio, **_ignored):
        x = np.clip(np.asarray(audio, dtype=np.float32).ravel(), -1.0, 1.0)
        x = _trim_silence(x)
        pcm = (x * 32767.0).astype("<i2").tobytes()
        search = self._search_for(audio)
        if search == self._commands and self._grammar is not None:
            return self._command(pcm)
        text, _ = self._decode(search, pcm)
        return {"text": text, "segments": [], "language": "en"}


def load_model(name="base.en", download_root=None, **_ignored):
    return PocketSphinxModel()
