#pragma once
// The presenter podium. For now only its shown flag, which the wrist menu
// toggles and follows; the podium's model, slides and close button come with
// the presenter studio.
//
// Engine thread only.

class Podium {
 public:
  bool GetIsVisible() const { return m_isVisible; }
  void SetIsVisible(bool visible) { m_isVisible = visible; }

 private:
  bool m_isVisible = false;
};
