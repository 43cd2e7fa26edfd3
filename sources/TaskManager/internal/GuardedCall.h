#pragma once
// Runs one queued callable so that an exception escaping it is logged instead
// of ending the thread (a worker) or skipping the rest of a drain (Update).

#include <exception>
#include <string>

#include "SBFramework/SBAssert.h"

namespace SB::Detail {

// Returns true when the callable returned normally. `what` names the kind of
// callable ("Task", "Main-thread function", ...); `name` may be empty.
template <class Callable>
bool GuardedCall(const char* what, const std::string& name, Callable&& callable) {
  // The subject text is built only on failure: the normal path allocates nothing.
  auto subject = [&] {
    return name.empty() ? std::string(what) : std::string(what) + " \"" + name + "\"";
  };
  try {
    callable();
    return true;
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "%s failed with an exception: %s", subject().c_str(), e.what());
  } catch (...) {
    Print(LOG_ERROR, "%s failed with an unknown exception", subject().c_str());
  }
  return false;
}

}  // namespace SB::Detail
