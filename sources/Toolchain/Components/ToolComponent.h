#pragma once
// A part of a tool's behaviour. Each kind has its own type number, taken
// from one program-wide counter the first time the kind's GetTypeID() is
// asked for; a tool keeps its components indexed by that number.

class ToolComponent {
 public:
  explicit ToolComponent(int typeId) : m_typeId(typeId) {}
  virtual ~ToolComponent() = default;
  ToolComponent(const ToolComponent&) = delete;
  ToolComponent& operator=(const ToolComponent&) = delete;

  int GetComponentTypeID() const { return m_typeId; }
  // True when the tool cannot be used with the current project or session
  // (its name is then greyed in the tool lists).
  virtual bool IsRestricted() const { return false; }

 protected:
  // The next value of the program-wide component-type counter.
  static int NextTypeID();

 private:
  int m_typeId;
};
