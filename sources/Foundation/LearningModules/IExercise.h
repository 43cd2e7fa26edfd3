#pragma once
// One exercise of a learning module. The kinds of exercise (a button
// combination, a question, a surface to pick ...) derive from it and are
// owned through IExercisePtr. Besides the controller's buttons, an exercise
// carries its texts, its flags and its results, its JSON form (single
// exercises in the exercise library) and its binary body (learning-module
// records and presentations).
//
// The binary body of every kind starts with the object's own version, which
// decides the fields that follow: an exercise read from an older record keeps
// that version and is written back in the older form. Reads and writes use
// the engine's binary streams and throw their std::runtime_error on short or
// unwritable data. Engine thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Narration/NarrationFile.h"
#include "SBFramework/SBTexture/SBTexture.h"

namespace Json {
class Value;
}

class Core;
class CSharpCallback;
class InteractivePoint;
class MeshSet;
class SurfaceMesh;
class Toolchain;
namespace StateSync {
class WorldState;
}

namespace SB {
class StreamReader;
class StreamWriter;
}  // namespace SB

namespace SB::VR {
class IController;
}

// Record versions of the exercise kinds (the menu, tool-selection and survey
// exercises have none and start at 1).
inline constexpr int32_t k_learningModuleVersion = 1;
inline constexpr int32_t k_mutipleChoiceExerciseVersion = 2;
inline constexpr int32_t k_controllerButtonExerciseVersion = 1;
inline constexpr int32_t k_promptExerciseVersion = 1;
inline constexpr int32_t k_meshSelectionExerciseVersion = 3;
inline constexpr int32_t k_LabelDraggingExerciseVersion = 4;
inline constexpr int32_t k_voiceExerciseVersion = 1;

class IExercise {
 public:
  using ControllerPtr = std::shared_ptr<SB::VR::IController>;

  // Stored as an int32 in records.
  enum Types : int32_t {
    MenuExercise = 0,
    MultipleChoiceExercise = 1,
    ControllerExercise = 2,
    PromptExercise = 3,
    MeshSelectionExercise = 4,
    ToolSelectionExercise = 5,
    LabelDraggingExercise = 6,
    VoiceExercise = 7,
    SurveyExercise = 8,
    NumberOfExerciseTypes = 9,
    Invalid = 2048
  };

  struct Results {
    std::string explanation = "N/A";
    float elapsedTimeSeconds = 0.0f;
    int32_t earnedPoints = 0;
    int32_t possiblePoints = 1;
    std::string selectedAnswer = "N/A";
    std::string correctAnswer = "N/A";
  };

  IExercise() = default;
  IExercise(Core* core, std::string prompt, std::string explanation, int possiblePoints,
            std::string projectName);
  IExercise(const IExercise&) = default;
  IExercise& operator=(const IExercise&) = delete;
  virtual ~IExercise() = default;

  virtual void Update(float /*dt*/) {}
  // Stores the core; the kinds also prepare their results here.
  virtual void Init(Core* core) { m_core = core; }
  // A button of the pressing controller went down or up (the other hand's
  // controller may be empty). True: the exercise took the event, and the
  // tool's components further down the queue do not see it.
  virtual bool OnPress(const ControllerPtr& /*controller*/, const ControllerPtr& /*other*/,
                       uint32_t /*button*/) {
    return false;
  }
  virtual bool OnUnpress(const ControllerPtr& /*controller*/, const ControllerPtr& /*other*/,
                         uint32_t /*button*/) {
    return false;
  }
  virtual bool GetIsFailable() const { return false; }
  virtual void Start() { m_started = true; }
  // Both clear the head-up message at once.
  virtual void Stop();
  virtual void Complete();
  virtual bool GetIsStarted() const { return m_started; }
  virtual bool GetIsCompleted() const { return m_completed; }
  virtual std::string GetPrompt() const { return m_prompt; }
  virtual std::string GetExplanation() const { return m_explanation; }
  virtual Results GetResults() const { return m_results; }
  virtual bool RequiresVR() const { return true; }
  virtual bool RequiresProject() const { return false; }
  virtual bool ContainsWorldState() const { return false; }
  virtual std::string GetSupplementalFile() const { return std::string(); }
  virtual void SetCallback(std::function<void()> callback) { m_callback = std::move(callback); }
  virtual void SetCSharpCallback(CSharpCallback* callback) { m_cSharpCallback = callback; }
  virtual Types GetExerciseType() const { return Invalid; }
  // An object of "version" and the kind's members.
  virtual Json::Value GetAsJson() const;
  // False, changing nothing, when a required member is missing (absent,
  // null, or an empty array or object) or has a type it cannot be read as.
  virtual bool LoadFromJson(const Json::Value& /*json*/) { return false; }
  virtual std::string GetDetailedResultsHeader() { return std::string(); }
  virtual std::string GetDetailedResults(int /*questionNumber*/) { return std::string(); }

  // The binary body after the entry's version and type, beginning with the
  // object's own version. The base has none: a kind without a body writes
  // and reads nothing.
  virtual void WriteBody(SB::StreamWriter& /*s*/) const {}
  virtual void ReadBody(SB::StreamReader& /*s*/) {}
  // The object's own record version (0 for the base, which has none).
  virtual int32_t GetVersion() const { return 0; }

  void ElapseTime(float seconds) { m_results.elapsedTimeSeconds += seconds; }
  int GetPossiblePoints() const { return m_possiblePoints; }
  std::string GetProjectName() const { return m_projectName; }
  void SetProjectName(std::string name) { m_projectName = std::move(name); }
  void SetPrompt(std::string prompt) { m_prompt = std::move(prompt); }
  void SetToolchain(std::shared_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }
  void Reset() { m_started = m_completed = m_stopped = m_backPressed = false; }
  void SetIsBackPressed() { m_backPressed = true; }
  bool GetIsBackPressed() const { return m_backPressed; }

  // One CSV cell the RFC 4180 way. A text the exercise put in double quotes
  // keeps them with its inner quotes doubled; any other text holding a
  // comma, a double quote or a line break is quoted the same way; the rest
  // stays as it is.
  static std::string CsvField(const std::string& text);

  // ---- Scene helpers ----
  // The object-scene group of the exercises' buttons.
  static constexpr const char* kButtonGroup = "Exercise";
  // The continue buttons' looks: normal and highlighted colours and the
  // placement constants below the view.
  struct ContinueLook {
    glm::vec4 colour;
    glm::vec4 highlightColour;
    float k1, k2;
  };
  static constexpr ContinueLook kSceneContinue{
      {0.5f, 0.5f, 0.235f, 0.5f}, {0.0f, 1.0f, 0.0f, 0.275f}, 0.05f, 0.16f};
  static constexpr ContinueLook kPromptContinue{
      {0.235f, 0.235f, 0.235f, 0.275f}, {0.0f, 1.0f, 0.0f, 0.275f}, 0.1f, 0.125f};
  // Where a continue button stands for the head's anchor and the world
  // matrix: 2 translations ahead, 0.4 along the normalised view axis back,
  // k1 and k2 down the third and second columns.
  static glm::vec3 ContinuePosition(const glm::vec3& anchor, const glm::mat4& world, float k1,
                                    float k2);
  // The sphere's model matrix: scale 0.9 highlighted, 0.8 otherwise, at p.
  static glm::mat4 ContinueModel(const glm::vec3& position, bool highlighted);
  // The saved scene's mesh part: every mesh takes the transform of the
  // mesh-transform section (the identity when its name is absent) and,
  // when the opacity section holds any entry, its opacity (0 when absent).
  static void ApplyMeshWorldState(const std::vector<std::shared_ptr<SurfaceMesh>>& meshes,
                                  const StateSync::WorldState& state);
  // The two mesh sections of a saved scene, read whole.
  struct MeshWorldState {
    std::map<std::string, glm::mat4> transforms;
    std::map<std::string, float> opacities;
  };
  static void ReadMeshWorldState(const StateSync::WorldState& state, MeshWorldState& saved);
  static void ApplyMeshWorldState(const std::vector<std::shared_ptr<SurfaceMesh>>& meshes,
                                  const MeshWorldState& saved);

 protected:
  // The prompt on the head-up display for 500 ms, a little above the centre.
  void ShowPrompt();
  // The question as reported: the explanation, or the prompt without one;
  // in double quotes when `quoted`.
  std::string ReportedQuestion(bool quoted) const;

  // A pressable sphere button in `group`, with its press function.
  void CreateButton(std::shared_ptr<InteractivePoint>& button, std::function<void()> press,
                    const std::string& group = kButtonGroup);
  // The label texture of a text ("Medium" at 72 dpi) and its pixel size.
  void CreateLabelTexture(const std::string& text, SB::TexturePtr& texture, glm::ivec2& size);
  // Places and draws the continue button for this frame.
  void DrawContinueButton(InteractivePoint& button, const SB::TexturePtr& label,
                          const glm::ivec2& labelSize, const ContinueLook& look = kSceneContinue);
  // Removes every button of the group "Exercise".
  void ClearExerciseObjects();
  // Opens the exercise's project unless it is the open one (nothing
  // without a project name).
  void EnsureProjectOpen();
  // True when the exercise's project is the open one. Otherwise the
  // exercise waits; with `prompt` its prompt is shown meanwhile, and a
  // project the volume library does not hold is named under the prompt
  // either way (opening it can never succeed until it is added).
  bool WaitForProject(bool prompt);
  static std::string MissingProjectText(const std::string& projectName);
  // The cut plane in the second slots and the transformation tool in the
  // first slots of both hands, which end on slot 0.
  void ResetHandTools();
  // Restores a saved scene: the shared world state becomes a copy of the
  // entry's (with its changed flag clear, so the managers do not take it
  // over again on their next frame), and the project takes its render
  // settings, strokes,
  // decorations, movie frame, region of interest and surface opacities at
  // once, its view settings through the project's checked receiver; the
  // mesh part follows once the meshes have loaded (below). A section too
  // short for its contents throws the stream's error before anything
  // changes.
  void ApplyWorldState(const NarrationFile::NarrationIndexEntry& entry);
  // The mesh part of a saved scene (read from `state` at once, the shared
  // world state when none is given) waits until the mesh set has loaded its
  // meshes: UpdateMeshWorldState, once per frame on the engine thread,
  // applies it then (true that frame). Stop ends the wait.
  void BeginMeshWorldState(std::shared_ptr<MeshSet> meshes,
                           const StateSync::WorldState* state = nullptr);
  bool UpdateMeshWorldState();
  bool IsMeshWorldStatePending() const { return static_cast<bool>(m_pendingMeshes); }

  Core* m_core = nullptr;
  std::shared_ptr<Toolchain> m_toolchain;
  std::function<void()> m_callback;
  std::string m_prompt;
  std::string m_explanation;
  bool m_started = false;
  bool m_completed = false;
  bool m_stopped = false;
  bool m_backPressed = false;
  int32_t m_possiblePoints = 0;
  std::string m_projectName;
  Results m_results;
  CSharpCallback* m_cSharpCallback = nullptr;
  // The mesh set whose saved mesh state waits for its meshes.
  std::shared_ptr<MeshSet> m_pendingMeshes;
  MeshWorldState m_pendingMeshState;
};

using IExercisePtr = std::shared_ptr<IExercise>;

// What exercises and their recorders both put in the scene: a pressable
// sphere button in an object-scene group (core may be null: the button is
// made but not added), and the label texture of a text ("Medium" at 72 dpi)
// with its pixel size (nothing without the core's label factory).
namespace ExerciseScene {
void CreateButton(Core* core, std::shared_ptr<InteractivePoint>& button,
                  std::function<void()> press, const std::string& group);
void CreateLabelTexture(Core* core, const std::string& text, SB::TexturePtr& texture,
                        glm::ivec2& size);
}  // namespace ExerciseScene

// The display names of the kinds, indexed by their type value.
inline constexpr const char* k_exerciseTypeNames[IExercise::NumberOfExerciseTypes] = {
    "Menu",           "Multiple Choice", "Controller", "Prompt", "Surface Selection",
    "Tool Selection", "Label Dragging",  "Voice",      "Survey"};

// A fresh default object of that kind; empty for a value outside 0 to 8.
IExercisePtr MakeExercise(IExercise::Types type);
