#pragma once
// PocketSphinx behind a plain interface: its decoder is made, given a
// grammar and run in SphinxDecoder.cpp alone, which is a module of its own
// (libVelmoraSpeechModule.so) loaded on the first transcription. PocketSphinx
// brings its own libraries and LAPACK with it, which most processes that
// link the engine never use and should not load and relocate before main.
//
// A decoder is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

namespace SphinxDecoder {

struct Decoder;

// The module's calls, as its entry point returns them.
struct Calls {
  // A decoder of the acoustic model folder `hmm`, the language model `lm`
  // and the dictionary `dict`; null when the models cannot be loaded.
  Decoder* (*open)(const std::string& hmm, const std::string& lm, const std::string& dict);
  // Listens only for the grammar's phrases (JSGF text); false when the
  // decoder refused it.
  bool (*useGrammar)(Decoder* decoder, const std::string& grammar);
  // One utterance of 16 kHz samples; false when it could not be decoded,
  // else `text` is the hypothesis (empty when nothing was heard).
  bool (*decode)(Decoder* decoder, const int16_t* samples, size_t count, std::string& text);
  void (*close)(Decoder* decoder);
};

inline constexpr const char* kModuleFile = "libVelmoraSpeechModule.so";
inline constexpr const char* kModuleEntry = "VelmoraSphinxDecoder";
using ModuleEntry = const Calls* (*)();

}  // namespace SphinxDecoder
