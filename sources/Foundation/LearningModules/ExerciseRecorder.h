#pragma once
// Records one exercise in the headset: the recorder state creates it for an
// exercise type, feeds it frames and controller buttons, and takes the
// exercise it made once it is finished. A recorder ends either finished
// (with its exercise, or without one when there was nothing to record) or
// cancelled, through its Cancel button floating in front of the author.
// Engine thread only.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/LearningModules/IExercise.h"
#include "SBFramework/SBTexture/SBTexture.h"

class Core;
class InteractivePoint;
class Toolchain;

class ExerciseRecorder {
 public:
  // The object-scene group of the recorders' buttons.
  static constexpr const char* kButtonGroup = "ExerciseRecorderCancel";
  static constexpr glm::vec4 kCancelColour{0.235f, 0.235f, 0.235f, 0.275f};
  static constexpr glm::vec4 kCancelHighlightColour{1.0f, 0.0f, 0.0f, 0.275f};

  ExerciseRecorder() = default;
  ExerciseRecorder(const ExerciseRecorder&) = delete;
  ExerciseRecorder& operator=(const ExerciseRecorder&) = delete;
  virtual ~ExerciseRecorder();

  virtual void Update(float dt) = 0;
  // Keeps the core and makes the Cancel button.
  virtual void Init(Core* core);
  virtual bool OnPress(const IExercise::ControllerPtr& /*controller*/,
                       const IExercise::ControllerPtr& /*other*/, uint32_t /*button*/) {
    return false;
  }
  virtual bool OnUnpress(const IExercise::ControllerPtr& /*controller*/,
                         const IExercise::ControllerPtr& /*other*/, uint32_t /*button*/) {
    return false;
  }
  virtual void Start() { m_started = true; }
  // Both open the menu when none is open, mark the recorder state's menus
  // dirty and take the Cancel button away.
  virtual void Cancel();
  virtual void Finish();
  virtual bool GetIsStarted() const { return m_started; }
  virtual bool GetIsFinished() const { return m_finished; }
  virtual bool GetIsCancelled() const { return m_cancelled; }
  virtual bool RequiresVR() const { return true; }
  virtual IExercise::Types GetExerciseType() const = 0;
  // The tool the recording hand had, given back when recording ends.
  virtual void SetRestoreTool(const std::string& toolName, bool primary, int32_t slot);
  // The hand whose tool is given back.
  bool GetRestorePrimary() const { return m_primary; }

  void SetToolchain(std::shared_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }
  // The recorded exercise; empty until Finish made one.
  const IExercisePtr& GetExercise() const { return m_exercise; }
  const std::shared_ptr<InteractivePoint>& GetCancelButton() const { return m_cancelButton; }

  // Keeps a button at `offset` in front of the user: a new button (identity
  // rotation) takes the world rotation at once; later, in the headset, it
  // turns toward it by min(max(5 dt, 0), 1) per frame.
  void PlaceButton(InteractivePoint& button, const glm::vec3& offset, float dt);
  // The rotation a button placed with that world matrix gets (the rule of
  // PlaceButton, without the world transform).
  static glm::mat4 FollowRotation(const glm::mat4& current, const glm::mat4& world, float dt,
                                  bool smooth);
  // The current scene as a saved-scene entry: the shared world state reset
  // and filled from the open project (its settings, decorations, movie
  // frame, region of interest, surface opacities, mesh list and the slide
  // shown), with the project's strokes.
  NarrationFile::NarrationIndexEntry CaptureWorldState();

 protected:
  void InitCancelButton();
  void CreateButton(std::shared_ptr<InteractivePoint>& button, std::function<void()> press);
  void CreateLabelTexture(const std::string& text, SB::TexturePtr& texture, glm::ivec2& size);
  void ClearCancelButton();
  void UpdateCancelButton(float dt);
  void DrawButton(const InteractivePoint& button, const SB::TexturePtr& label,
                  const glm::ivec2& labelSize, const glm::vec4& colour,
                  const glm::vec4& highlightColour);
  void RestoreTool();
  void End();

  std::shared_ptr<InteractivePoint> m_cancelButton;
  SB::TexturePtr m_cancelLabel;
  glm::ivec2 m_cancelLabelSize{0, 0};
  Core* m_core = nullptr;
  bool m_started = false;
  bool m_finished = false;
  bool m_cancelled = false;
  IExercisePtr m_exercise;
  std::shared_ptr<Toolchain> m_toolchain;
  std::string m_toolName;
  bool m_primary = false;
  int32_t m_toolSlot = 0;
};

// Records a button combination: every button pressed since recording began,
// made into an exercise at the first release.
class ControllerExerciseRecorder : public ExerciseRecorder {
 public:
  static constexpr const char* kMessage = "Press a button or combination of buttons to record";

  void Update(float dt) override;
  bool OnPress(const IExercise::ControllerPtr& controller, const IExercise::ControllerPtr& other,
               uint32_t button) override;
  bool OnUnpress(const IExercise::ControllerPtr& controller, const IExercise::ControllerPtr& other,
                 uint32_t button) override;
  IExercise::Types GetExerciseType() const override { return IExercise::ControllerExercise; }
  const std::set<uint32_t>& GetPressedButtons() const { return m_pressed; }

 private:
  std::set<uint32_t> m_pressed;
};

// Records a label-dragging exercise from the labels the author places by
// hand on the open project: each placed label a target, the names left
// over distractors, with the scene as it is at Complete.
class LabelDraggingExerciseRecorder : public ExerciseRecorder {
 public:
  static constexpr const char* kNoProjectMessage = "A project is required for this exercise";
  static constexpr const char* kNoLabelsMessage = "The current project does not contain any labels";
  void Init(Core* core) override;
  void Start() override;
  void Update(float dt) override;
  void Cancel() override;
  void Finish() override;
  IExercise::Types GetExerciseType() const override { return IExercise::LabelDraggingExercise; }
  const std::shared_ptr<InteractivePoint>& GetCompleteButton() const { return m_completeButton; }

 private:
  void ReloadProjectLabels();

  std::shared_ptr<InteractivePoint> m_completeButton;
  SB::TexturePtr m_completeLabel;
  glm::ivec2 m_completeLabelSize{0, 0};
};

// Records a mesh-selection exercise from the surface the author selects on
// the open project, with the scene as it is at Complete.
class MeshSelectionExerciseRecorder : public ExerciseRecorder {
 public:
  static constexpr const char* kMessage = "Select a surface";
  static constexpr const char* kNoProjectMessage = "A project is required for this exercise";
  static constexpr const char* kNoSurfacesMessage =
      "A project with surfaces is required for this exercise";
  void Init(Core* core) override;
  void Start() override;
  void Update(float dt) override;
  void Cancel() override;
  void Finish() override;
  IExercise::Types GetExerciseType() const override { return IExercise::MeshSelectionExercise; }
  const std::shared_ptr<InteractivePoint>& GetCompleteButton() const { return m_completeButton; }

 private:
  std::shared_ptr<InteractivePoint> m_completeButton;
  SB::TexturePtr m_completeLabel;
  glm::ivec2 m_completeLabelSize{0, 0};
};
