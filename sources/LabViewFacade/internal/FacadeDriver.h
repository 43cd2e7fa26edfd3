#pragma once
// The facade's engine driver, for the code and tests that sit beside it.

class ExecutionDriver;

namespace LabViewFacade {

// The process-wide driver the exported functions run (made on first use).
ExecutionDriver& Driver();
// Whether LabViewFacade_Init has started it.
bool IsInitialized();

}  // namespace LabViewFacade
