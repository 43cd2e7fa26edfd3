#pragma once
// The guided tutorial: steps read from "Tutorial.xml", the current step's
// text floating in front of the viewer, named switches the tool code asks
// for, and the step's end by its duration or by the event the tool code
// reports.
//
// Engine thread only (the per-frame update and the tool callbacks); no locks.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Core;

struct TutorialStep {
  std::string name;
  std::string text;
  std::string endEvent;
  // Milliseconds; 0 means the step has no time limit.
  int32_t duration = 0;
  // A name given twice keeps the later value.
  std::map<std::string, bool> switches;
};

class Tutorial {
 public:
  static constexpr const char* kFile = "Tutorial.xml";

  // The engine uses the process-wide object; tests may make their own.
  Tutorial() = default;
  static Tutorial& GetInstance();

  // Keeps the core (not owned) for drawing, then Load.
  void Init(Core* core);
  // Forgets the core before the application deletes it.
  void ReleaseCore() { m_core = nullptr; }
  // Reads "Tutorial.xml" at the resources location. A missing file is logged
  // and leaves the steps as they were; otherwise the steps are replaced and
  // the current step is 0 (a file without a tutorial element gives none).
  void Load();
  // The same from the text of the file; `source` names it in messages.
  // Steps that cannot be run as written (a negative duration, an element the
  // tutorial does not know) are left out with a message naming them.
  void LoadFromText(const std::string& text, const std::string& source = kFile);

  // Begins a run at the first step. Nothing in the engine starts one by
  // itself; the host or a script does.
  void Start();
  bool IsActive() const { return m_active; }

  // One frame of `seconds`: advances the clock (also while inactive), shows
  // the current step's text and ends a timed step once more than its
  // duration has passed.
  void Update(float seconds);
  // Ends the current step when `name` is its end event (exact match).
  void TriggerEvent(const std::string& name);
  // The current step's switch; false when inactive or when the step lacks it.
  bool GetStepEventFlag(const std::string& name) const;

  const std::vector<TutorialStep>& GetSteps() const { return m_steps; }
  int32_t GetCurrentStep() const { return m_currentStep; }
  int32_t GetElapsed() const { return m_elapsed; }

 private:
  void ShowText(const std::string& text);
  bool PastLastStep() const;

  std::vector<TutorialStep> m_steps;
  int32_t m_currentStep = 0;
  bool m_active = false;
  Core* m_core = nullptr;
  int32_t m_elapsed = 0;
};
