#pragma once
// A part of a tool's behaviour. Each kind has its own type number, by which
// a tool's component list is searched.

class ToolComponent {
 public:
  explicit ToolComponent(int typeId) : m_typeId(typeId) {}
  virtual ~ToolComponent() = default;
  ToolComponent(const ToolComponent&) = delete;
  ToolComponent& operator=(const ToolComponent&) = delete;

  int GetComponentTypeID() const { return m_typeId; }

 private:
  int m_typeId;
};
