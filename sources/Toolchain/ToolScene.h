#pragma once
// What a tool shows of itself in the hands: the controller models it uses.

#include <string>

#include "Toolchain/Components/ToolComponent.h"

class ToolScene : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  ToolScene() : ToolComponent(GetTypeID()) {}

  // The model drawn for the left Oculus controller.
  void SetLeftOculusModelName(const std::string& name) { m_leftOculusModel = name; }
  const std::string& GetLeftOculusModelName() const { return m_leftOculusModel; }
  // The left Oculus model is a trace model (its name contains "trace"):
  // its buttons sit lower, and the labels on them move with them.
  bool UsesTraceModel() const { return m_leftOculusModel.find("trace") != std::string::npos; }

 private:
  std::string m_leftOculusModel;
};
