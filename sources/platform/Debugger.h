#pragma once
// Whether a debugger is attached, and a break into it.

namespace SB::Platform {

bool IsDebuggerAttached();
// Stops in the attached debugger; does nothing when none is attached (a
// breakpoint trap without a debugger would end the process).
void BreakIntoDebugger();

}  // namespace SB::Platform
