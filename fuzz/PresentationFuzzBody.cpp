/*
 * Feeds bytes from memory to the presentation body reader and to the learning-module reader, then
 * writes whatever was read into an in-memory file. A std::runtime_error from either step counts as
 * an ordinary refusal, while an exception not derived from it escapes and ends the run.
 */
#include "PresentationFuzzBody.h"

#include <stdexcept>

#include "Foundation/LearningModules/LearningModule.h"
#include "Presentations/PresentationFile.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"

namespace VelmoraFuzz {

void PresentationBodyOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  SB::FileHandle file(new SB::MemoryFileCopy(reinterpret_cast<const char*>(data + 1), size - 1),
                      "body");
  PresentationFile presentation;
  // The version must be set before ReadBody gets the presentation; a first byte of 9 gives 9 % 7 =
  // 2.
  presentation.header.formatVersion = static_cast<uint16_t>(data[0] % 7);
  try {
    SB::StreamReader reader(file);
    PresentationFile::ReadBody(reader, presentation);
    // What was read must write back.
    SB::FileHandle out(new SB::MemoryFileAppenable(), "out");
    SB::StreamWriter writer(out);
    PresentationFile::WriteBody(writer, presentation);
  } catch (const std::runtime_error&) {
  }
}

void LearningModuleOneInput(const uint8_t* data, size_t size) {
  SB::FileHandle file(new SB::MemoryFileCopy(reinterpret_cast<const char*>(data), size), "vla");
  LearningModule module;
  try {
    LearningModule::Read(file, module);
    SB::FileHandle out(new SB::MemoryFileAppenable(), "out");
    LearningModule::Write(out, module);
  } catch (const std::runtime_error&) {
  }
}

}  // namespace VelmoraFuzz
