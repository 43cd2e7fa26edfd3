// The PocketSphinx calls of the speech-to-text engine (a module of its own;
// see SphinxDecoder.h).
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/internal/SphinxDecoder.h"

#include <type_traits>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

namespace SphinxDecoder {

struct Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
};

namespace {

void Close(Decoder* decoder) {
  if (!decoder) return;
  if (decoder->decoder) ps_free(decoder->decoder);
  if (decoder->config) cmd_ln_free_r(decoder->config);
  delete decoder;
}

Decoder* Open(const std::string& hmm, const std::string& lm, const std::string& dict) {
  // The decoder's own chatter stays out of the program's log.
  err_set_logfp(nullptr);
  auto* decoder = new Decoder;
  // TRUE makes the parse strict, so an unknown option fails here; the closing nullptr ends the
  // variable argument list.
  decoder->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                "-dict", dict.c_str(), nullptr);
  if (decoder->config) decoder->decoder = ps_init(decoder->config);
  // Catches both failures: without a config the decoder was never made and is still null. Close
  // copes with such a half-built one.
  if (!decoder->decoder) {
    Close(decoder);
    return nullptr;
  }
  return decoder;
}

bool UseGrammar(Decoder* decoder, const std::string& grammar) {
  // Adding the grammar does not select it; ps_set_search does. If adding fails, the language model
  // search from Open stays active.
  return ps_set_jsgf_string(decoder->decoder, "commands", grammar.c_str()) >= 0 &&
         ps_set_search(decoder->decoder, "commands") >= 0;
}

bool Decode(Decoder* decoder, const int16_t* samples, size_t count, std::string& text) {
  ps_decoder_t* ps = decoder->decoder;
  // FALSE keeps the search on, and TRUE says that the samples are the whole utterance, so one call
  // takes them all.
  if (ps_start_utt(ps) < 0 || ps_process_raw(ps, samples, count, FALSE, TRUE) < 0 ||
      ps_end_utt(ps) < 0)
    return false;
  int32 score = 0;
  const char* hypothesis = ps_get_hyp(ps, &score);
  text = hypothesis ? hypothesis : "";
  return true;
}

}  // namespace

}  // namespace SphinxDecoder

extern "C" __attribute__((visibility("default"))) const SphinxDecoder::Calls*
VelmoraSphinxDecoder() {
  using namespace SphinxDecoder;
  static const Calls calls{&Open, &UseGrammar, &Decode, &Close};
  return &calls;
}

// A lookup by name checks no type, so a signature that drifts from ModuleEntry has to stop the
// build here.
static_assert(std::is_same_v<decltype(&VelmoraSphinxDecoder), SphinxDecoder::ModuleEntry>);
