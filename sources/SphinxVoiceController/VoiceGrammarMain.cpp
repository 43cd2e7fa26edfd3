// Writes the recogniser's JSGF grammar of the voice-command phrases to the
// file named by the one argument; exits non-zero, leaving no file, when it
// cannot.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "SphinxVoiceController/VoiceCommandVocabulary.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: velmora-voice-grammar OUTPUT.gram\n";
    return 2;
  }
  const std::string grammar = VoiceCmd::MakeCommandGrammar(VoiceCmd::GetCommandPhrases());
  const std::string partial = std::string(argv[1]) + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << grammar;
    if (!out.flush()) {
      std::cerr << "velmora-voice-grammar: cannot write " << partial << "\n";
      std::remove(partial.c_str());
      return 1;
    }
  }
  if (std::rename(partial.c_str(), argv[1]) != 0) {
    std::cerr << "velmora-voice-grammar: cannot write " << argv[1] << "\n";
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}
