// libFuzzer entry: the GUI document parser over arbitrary XML. Without a GL
// context the loader's program, buffer and texture requests fail quietly
// (the GL dispatch has no current context); what is fuzzed is the document
// grammar, the widget building, layout and cloning.
#include "FuzzBodies.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::GUIDocumentOneInput(data, size);
  return 0;
}
