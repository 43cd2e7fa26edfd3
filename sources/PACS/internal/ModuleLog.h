#pragma once
// Logging from the DICOM network module. The module holds no engine code:
// its lines go to the sink the engine hands it when it loads the module (the
// engine's log), or nowhere before that. A program that compiles the
// module's sources in (the PACS tests) sets the sink itself.
//
// Threads: any thread may log; the sink is set before the first call that
// can log and must accept calls from several threads.

namespace PACS {

// One finished log line (no newline) at one of the engine's log levels.
using ModuleLogSink = void (*)(int level, const char* line);

void SetModuleLogSink(ModuleLogSink sink);

// A printf-style line to the sink, if there is one.
void ModulePrint(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace PACS
