#pragma once
// A callback the host hands to the engine: the engine calls it to report
// progress, open and close a progress bar or pass a cancel action. The host
// implements it (the command-line host prints on standard error; a managed
// host forwards to its delegates). The engine never owns a callback: the host
// keeps it alive for as long as it is registered.
//
// Called on the engine thread only.

#include <string>

class CSharpCallback {
 public:
  CSharpCallback() = default;
  virtual ~CSharpCallback();
  CSharpCallback(const CSharpCallback&) = delete;
  CSharpCallback& operator=(const CSharpCallback&) = delete;

  virtual void PerformVoidCallback() = 0;
  virtual void PerformVoidCallbackStringArg(const std::string& text) = 0;
  virtual void PerformVoidCallbackIntArg(int value) = 0;
  virtual void PerformVoidCallbackFloatArg(float value) = 0;
  // The host withdraws the callback: no further call reaches it.
  virtual void CancelCallback() = 0;
};
