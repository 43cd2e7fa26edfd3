// The records of the exercise kinds: their results at Init, their JSON form
// and their binary body per version.
#include <stdexcept>

#include <json/json.h>

#include "Core/Core.h"
#include "Foundation/LearningModules/ControllerExercise.h"
#include "Foundation/LearningModules/LabelDraggingExercise.h"
#include "Foundation/LearningModules/MenuExercise.h"
#include "Foundation/LearningModules/MeshSelectionExercise.h"
#include "Foundation/LearningModules/MultipleChoiceExercise.h"
#include "Foundation/LearningModules/PromptExercise.h"
#include "Foundation/LearningModules/SurveyExercise.h"
#include "Foundation/LearningModules/ToolSelectionExercise.h"
#include "Foundation/LearningModules/VoiceExercise.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "serialisation/SBSerialisation.h"

namespace {

// Absent, null, or an empty array or object (an empty string is present).
bool ExerciseJsonMissing(const Json::Value& json, const char* key) {
  // The object test comes first because JsonCpp's isMember throws on an array or a scalar. A file
  // whose root is not an object therefore counts as lacking every key, and the loaders return
  // before they read anything further.
  if (!json.isObject() || !json.isMember(key)) return true;
  const Json::Value& value = json[key];
  return value.isNull() || ((value.isArray() || value.isObject()) && value.empty());
}

// An absent or null optional string reads as empty; a value of another kind
// throws JsonCpp's error, which the loaders turn into a refusal.
std::string ExerciseJsonString(const Json::Value& json, const char* key) {
  // isMember needs an object here, which the loaders have settled beforehand, either through
  // ExerciseJsonMissing or through their own isObject test on an array element.
  if (!json.isMember(key) || json[key].isNull()) return std::string();
  // JsonCpp counts numbers and bools as convertible to a string. Numbers are let through, so 12
  // reads as "12"; bools are shut out by the second test, and arrays and objects fail the first.
  if (!json[key].isConvertibleTo(Json::stringValue) || json[key].isBool())
    throw Json::LogicError(std::string("not a string: ") + key);
  return json[key].asString();
}

// Reads a list of strings, empty when the key is absent or null. Elements are held to a stricter
// rule than ExerciseJsonString: a number inside the array throws instead of being converted.
std::vector<std::string> ExerciseJsonStrings(const Json::Value& json, const char* key) {
  std::vector<std::string> list;
  if (!json.isMember(key) || json[key].isNull()) return list;
  const Json::Value& array = json[key];
  if (!array.isArray()) throw Json::LogicError(std::string("not an array: ") + key);
  for (const Json::Value& element : array) {
    if (!element.isString()) throw Json::LogicError(std::string("not a string in ") + key);
    list.push_back(element.asString());
  }
  return list;
}

// Throws for strings, bools, null and fractions, so the enclosing ExerciseJsonLoad refuses the
// load. JsonCpp's isInt goes by value: 3.0 is accepted as 3, while 3.5 or a number beyond 32 bits
// is not.
int32_t ExerciseJsonInt(const Json::Value& value) {
  if (!value.isInt()) throw Json::LogicError("not an int");
  return value.asInt();
}

// Starting from arrayValue makes an empty list come out as [] and not as null, which a default
// Json::Value would give.
Json::Value ExerciseJsonArray(const std::vector<std::string>& list) {
  Json::Value array(Json::arrayValue);
  for (const std::string& text : list) array.append(text);
  return array;
}

// Runs a loader; a member of the wrong kind refuses the whole load, and the
// loader assigns only after everything was read.
template <class F>
bool ExerciseJsonLoad(F&& body) {
  // Only JsonCpp's errors become a refusal; anything else a body throws, such as std::bad_alloc,
  // goes on to the caller. The bodies read into locals and assign to members in one block at their
  // end, so a refusal at any point leaves the exercise as it was. New fields must keep to that
  // split.
  try {
    return body();
  } catch (const Json::Exception&) {
    return false;
  }
}

// Packs a saved-scene entry into text so that it can sit in a JSON string: the entry is written in
// its binary form to a growing memory file, and those bytes are Base64 encoded.
// ExerciseWorldStateFromBase64 is the inverse and passes the same last argument to
// SerializeIndexEntry, so the two calls have to change together.
std::string ExerciseWorldStateToBase64(const NarrationFile::NarrationIndexEntry& entry) {
  SB::FileHandle memory(new SB::MemoryFileAppenable(), "worldState");
  SB::StreamWriter writer(memory);
  SerializeIndexEntry(writer, entry, true);
  return Base64Encode(reinterpret_cast<const unsigned char*>(memory.GetPointerConst()),
                      static_cast<uint32_t>(memory.GetSize()));
}

// False when the text does not hold one whole entry.
bool ExerciseWorldStateFromBase64(const std::string& text,
                                  NarrationFile::NarrationIndexEntry& entry) {
  const std::string bytes = Base64Decode(text);
  SB::FileHandle memory(new SB::MemoryFileCopy(bytes.data(), bytes.size()), "worldState");
  try {
    SB::StreamReader reader(memory);
    // Read into a local first: a stream error or leftover bytes then return false with the
    // caller's entry untouched.
    NarrationFile::NarrationIndexEntry read;
    SerializeIndexEntry(reader, read, true);
    // Bytes left after a complete entry mean the text is not what ExerciseWorldStateToBase64
    // writes, so it is refused even though the entry itself could be read.
    if (reader.BytesLeft() != 0) return false;
    entry = std::move(read);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Writes a position as an object with x, y and z, the form ExerciseVec3FromJson expects back.
Json::Value ExerciseJsonVec3(const glm::vec3& v) {
  Json::Value json(Json::objectValue);
  json["x"] = v.x;
  json["y"] = v.y;
  json["z"] = v.z;
  return json;
}

// All three coordinates are required. A missing one reads as null through the const operator[],
// and null is not numeric, so {"x":1,"y":2} throws just as a coordinate given as text does. The
// object test has to precede the lookups, since indexing another kind by name is itself an error
// in JsonCpp.
glm::vec3 ExerciseVec3FromJson(const Json::Value& json) {
  if (!json.isObject()) throw Json::LogicError("not a position");
  for (const char* key : {"x", "y", "z"})
    if (!json[key].isNumeric()) throw Json::LogicError("not a coordinate");
  return glm::vec3(json["x"].asFloat(), json["y"].asFloat(), json["z"].asFloat());
}

}  // namespace

// ---- Menu ----

void MenuExercise::Init(Core* core) {
  // The results and the position in the event list are set with or without a core; only the
  // listener needs the engine's event manager. Resetting m_current puts a repeated Init back at
  // the first event.
  m_core = core;
  m_results.explanation = ReportedQuestion(false);
  m_results.possiblePoints = m_possiblePoints;
  m_current = 0;
  // Every view but the highest bit: the menus' actions wherever they come
  // from.
  if (SB::EventManager* events = core ? core->GetEventManager() : nullptr)
    events->AddListener<SB::BasicEvents::GUIAction>(this, 0x7FFFFFFFFFFFFFFFull);
}

// Adds the events to what the base class writes. Their order in the array is their order in
// m_events, and the loader keeps it.
Json::Value MenuExercise::GetAsJson() const {
  Json::Value json = IExercise::GetAsJson();
  Json::Value events(Json::arrayValue);
  for (const MenuEvent& e : m_events) {
    Json::Value event(Json::objectValue);
    event["action"] = e.action;
    event["argument"] = e.argument;
    event["checked"] = e.checked;
    event["pressed"] = e.pressed;
    event["prompt"] = e.prompt;
    events.append(event);
  }
  json["events"] = events;
  return json;
}

bool MenuExercise::LoadFromJson(const Json::Value& json) {
  return ExerciseJsonLoad([&] {
    // An empty events array counts as missing, so a menu exercise without any event cannot be
    // loaded from JSON.
    if (ExerciseJsonMissing(json, "version") || ExerciseJsonMissing(json, "events")) return false;
    const int32_t version = ExerciseJsonInt(json["version"]);
    if (!json["events"].isArray()) return false;
    std::vector<MenuEvent> events;
    for (const Json::Value& e : json["events"]) {
      if (!e.isObject()) return false;
      // The braces fill MenuEvent by position, so these five reads must stay in the order of its
      // fields. An absent text becomes empty and does not refuse the event.
      events.push_back({ExerciseJsonString(e, "action"), ExerciseJsonString(e, "argument"),
                        ExerciseJsonString(e, "checked"), ExerciseJsonString(e, "pressed"),
                        ExerciseJsonString(e, "prompt")});
    }
    // Prompt, explanation and points are not read here and keep the values they had, whereas the
    // binary body carries all three.
    m_version = version;
    m_events = std::move(events);
    return true;
  });
}

// The binary body has no field names, so the order of the calls is the format: ReadBody must make
// the same calls in the same order. The same holds for every WriteBody and ReadBody pair below.
void MenuExercise::WriteBody(SB::StreamWriter& s) const {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_explanation);
  SB::Serialize(s, m_possiblePoints);
  SB::Serialize(s, SB::Detail::CountToWrite(m_events.size()));
  for (const MenuEvent& e : m_events) {
    for (const std::string* text : {&e.action, &e.argument, &e.checked, &e.pressed, &e.prompt})
      SB::Serialize(s, *text);
  }
}

// Reads straight into the members, unlike the JSON loader, so if a read throws part way the fields
// before it have already been replaced.
void MenuExercise::ReadBody(SB::StreamReader& s) {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_explanation);
  SB::Serialize(s, m_possiblePoints);
  int32_t count = 0;
  SB::Serialize(s, count);
  // Must stay ahead of the assign below: count is signed and comes from the stream, and a negative
  // one cast to size_t would ask for an enormous vector. The 5 matches the five strings read per
  // event, so a string added to the event's body changes this argument too.
  SB::Detail::CheckCount(s, count, 5 * 4);
  m_events.assign(static_cast<size_t>(count), MenuEvent());
  for (MenuEvent& e : m_events) {
    for (std::string* text : {&e.action, &e.argument, &e.checked, &e.pressed, &e.prompt})
      SB::Serialize(s, *text);
  }
}

// ---- Multiple choice ----

MultipleChoiceExercise::MultipleChoiceExercise(Core* core, std::string prompt,
                                               std::string explanation, int possiblePoints,
                                               std::vector<std::string> options, std::string answer)
    : IExercise(core, std::move(prompt), std::move(explanation), possiblePoints, std::string()),
      m_options(std::move(options)),
      m_answer(std::move(answer)) {}

// Makes a question without an engine: no core, no explanation and one point. The core can come
// later through Init.
MultipleChoiceExercise::MultipleChoiceExercise(std::string prompt, std::vector<std::string> options,
                                               std::string answer, QuestionType type)
    : IExercise(nullptr, std::move(prompt), std::string(), 1, std::string()),
      m_options(std::move(options)),
      m_answer(std::move(answer)),
      m_questionType(type) {}

void MultipleChoiceExercise::Init(Core* core) {
  m_core = core;
  m_results.explanation = ReportedQuestion(true);
  // The answer is reported in quotation marks, so Femur appears as "Femur" in the results, while
  // m_answer itself stays bare.
  m_results.correctAnswer = "\"" + m_answer + "\"";
  m_results.possiblePoints = m_possiblePoints;
}

Json::Value MultipleChoiceExercise::GetAsJson() const {
  Json::Value json = IExercise::GetAsJson();
  json["prompt"] = m_prompt;
  json["type"] = static_cast<int>(m_questionType);
  json["options"] = ExerciseJsonArray(m_options);
  json["answer"] = m_answer;
  return json;
}

bool MultipleChoiceExercise::LoadFromJson(const Json::Value& json) {
  return ExerciseJsonLoad([&] {
    // Prompt and type are optional, these three are not. An options array without elements counts
    // as missing, but an empty answer string is accepted.
    for (const char* key : {"version", "options", "answer"})
      if (ExerciseJsonMissing(json, key)) return false;
    const int32_t version = ExerciseJsonInt(json["version"]);
    std::string prompt = ExerciseJsonString(json, "prompt");
    // Starts from the type the exercise already has, so JSON that names no type leaves it alone.
    int32_t type = m_questionType;
    if (json.isMember("type") && !json["type"].isNull()) type = ExerciseJsonInt(json["type"]);
    // Checked while still a plain integer, before the cast to QuestionType below. The test relies
    // on TrueFalse and MultipleAnswer being the lowest and highest values of the enum, so a new
    // type has to lie between them or move the bound.
    if (type < TrueFalse || type > MultipleAnswer) return false;
    std::vector<std::string> options = ExerciseJsonStrings(json, "options");
    std::string answer = ExerciseJsonString(json, "answer");
    m_version = version;
    m_prompt = std::move(prompt);
    m_questionType = static_cast<QuestionType>(type);
    m_options = std::move(options);
    m_answer = std::move(answer);
    return true;
  });
}

// The points appear from version 2 on, and between the options and the answer, not at the end; a
// reader that misjudges the version would therefore misread the answer as well. The question type
// is not part of this body, only of the JSON.
void MultipleChoiceExercise::WriteBody(SB::StreamWriter& s) const {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_explanation);
  SB::Serialize(s, m_options);
  if (m_version >= 2) SB::Serialize(s, m_possiblePoints);
  SB::Serialize(s, m_answer);
}

void MultipleChoiceExercise::ReadBody(SB::StreamReader& s) {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_explanation);
  SB::Serialize(s, m_options);
  // m_version was read from this same stream a few lines up, so it describes the data at hand. A
  // version 1 body holds no points and gets 1, whatever the object held before.
  if (m_version >= 2)
    SB::Serialize(s, m_possiblePoints);
  else
    m_possiblePoints = 1;
  SB::Serialize(s, m_answer);
}

// ---- Controller ----

ControllerExercise::ControllerExercise(Core* core, std::string prompt, std::string explanation,
                                       int possiblePoints, std::vector<ButtonEvent> events)
    : IExercise(core, std::move(prompt), std::move(explanation), possiblePoints, std::string()),
      m_events(std::move(events)) {}

void ControllerExercise::Init(Core* core) {
  m_core = core;
  // The prompt is dropped for good, not just hidden: a GetAsJson or WriteBody after Init stores an
  // empty one.
  m_prompt.clear();
  m_results.explanation = ReportedQuestion(true);
  m_results.possiblePoints = m_possiblePoints;
}

Json::Value ControllerExercise::GetAsJson() const {
  Json::Value json = IExercise::GetAsJson();
  json["prompt"] = m_prompt;
  Json::Value buttons(Json::arrayValue);
  // JSON keeps just the button number of an event. Its version and touch flag exist in the binary
  // body alone, and after a JSON load they are whatever ButtonEvent's one-argument constructor
  // gives them.
  for (const ButtonEvent& e : m_events) buttons.append(e.button);
  json["buttons"] = buttons;
  return json;
}

bool ControllerExercise::LoadFromJson(const Json::Value& json) {
  return ExerciseJsonLoad([&] {
    if (ExerciseJsonMissing(json, "version") || ExerciseJsonMissing(json, "buttons")) return false;
    const int32_t version = ExerciseJsonInt(json["version"]);
    std::string prompt = ExerciseJsonString(json, "prompt");
    if (!json["buttons"].isArray()) return false;
    std::vector<ButtonEvent> events;
    // One element that is not an integer throws and refuses the whole list, so a combination is
    // never loaded with a button left out.
    for (const Json::Value& b : json["buttons"]) events.emplace_back(ExerciseJsonInt(b));
    m_version = version;
    m_prompt = std::move(prompt);
    m_events = std::move(events);
    return true;
  });
}

// Here the points come before the explanation, the reverse of the other bodies that hold both, so
// this block cannot be copied from or to another kind unchanged.
void ControllerExercise::WriteBody(SB::StreamWriter& s) const {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_possiblePoints);
  SB::Serialize(s, m_explanation);
  SB::Serialize(s, SB::Detail::CountToWrite(m_events.size()));
  for (const ButtonEvent& e : m_events) {
    SB::Serialize(s, e.version);
    SB::Serialize(s, e.button);
    SB::Serialize(s, e.isTouched);
  }
}

void ControllerExercise::ReadBody(SB::StreamReader& s) {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_possiblePoints);
  SB::Serialize(s, m_explanation);
  int32_t count = 0;
  SB::Serialize(s, count);
  // Checked before the vector is sized, for the same reason as in MenuExercise::ReadBody. The 9
  // belongs to the three fields read per event below and has to be revisited when they change.
  SB::Detail::CheckCount(s, count, 9);
  m_events.assign(static_cast<size_t>(count), ButtonEvent());
  for (ButtonEvent& e : m_events) {
    SB::Serialize(s, e.version);
    SB::Serialize(s, e.button);
    SB::Serialize(s, e.isTouched);
  }
}

// ---- Prompt ----

PromptExercise::PromptExercise(std::string prompt)
    : IExercise(nullptr, std::move(prompt), std::string(), 0, std::string()) {}

// A prompt is only read and continued, never scored, so both constructors pass 0 points to the
// base.
PromptExercise::PromptExercise(Core* core, std::string prompt, std::string explanation)
    : IExercise(core, std::move(prompt), std::move(explanation), 0, std::string()) {}

void PromptExercise::Init(Core* core) {
  m_core = core;
  m_results.explanation = ReportedQuestion(true);
  // Zero is set outright and m_possiblePoints is not consulted, because ReadBody can load another
  // value into that member.
  m_results.possiblePoints = 0;
  // In an engine: the prompt wrapped for the head-up display, and the
  // continue button.
  if (!core) return;
  TextEngine& engine = TextEngine::GetInstance();
  // The wrapped text replaces m_prompt itself, so saving after Init writes the wrapped form. The
  // results above were filled while the prompt was still as it came.
  m_prompt = engine.GetWordWrappedString(m_prompt, 1800, engine.GetFontStyleIndex("Heading1"));
  // A module prepares all its exercises at once: the button is not
  // pickable until it is first drawn in front of the learner, and a second
  // Init replaces the first one's button.
  if (ObjectScene* scene = core->GetObjectScene()) scene->ClearGroup(GetButtonGroup());
  // Comes after ClearGroup, which would otherwise take the new button away with the old one. The
  // press handler holds a bare this, so the button may be pressed only while this exercise is
  // alive.
  CreateButton(
      m_continueButton, [this] { Complete(); }, GetButtonGroup());
  m_continueButton->m_isVisible = false;
  CreateLabelTexture("Continue", m_continueLabel, m_continueLabelSize);
}

void PromptExercise::Update(float /*dt*/) {
  ShowPrompt();
  // There is no button when Init ran without a core or has not run yet; the prompt is shown
  // regardless.
  if (m_continueButton)
    DrawContinueButton(*m_continueButton, m_continueLabel, m_continueLabelSize, kPromptContinue);
}

Json::Value PromptExercise::GetAsJson() const {
  Json::Value json = IExercise::GetAsJson();
  json["prompt"] = m_prompt;
  return json;
}

// The prompt is the whole content of this kind, so here it is required, whereas the question kinds
// treat it as optional.
bool PromptExercise::LoadFromJson(const Json::Value& json) {
  return ExerciseJsonLoad([&] {
    if (ExerciseJsonMissing(json, "version") || ExerciseJsonMissing(json, "prompt")) return false;
    const int32_t version = ExerciseJsonInt(json["version"]);
    std::string prompt = ExerciseJsonString(json, "prompt");
    m_version = version;
    m_prompt = std::move(prompt);
    return true;
  });
}

void PromptExercise::WriteBody(SB::StreamWriter& s) const {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_explanation);
  SB::Serialize(s, m_possiblePoints);
}

void PromptExercise::ReadBody(SB::StreamReader& s) {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_explanation);
  SB::Serialize(s, m_possiblePoints);
}

// ---- Mesh selection ----

MeshSelectionExercise::MeshSelectionExercise(Core* core, std::string prompt,
                                             std::string explanation, int possiblePoints,
                                             std::string meshName, std::string projectName,
                                             NarrationFile::NarrationIndexEntry worldState)
    : IExercise(core, std::move(prompt), std::move(explanation), possiblePoints,
                std::move(projectName)),
      m_worldState(std::move(worldState)),
      m_meshName(std::move(meshName)) {}

void MeshSelectionExercise::Init(Core* core) {
  m_core = core;
  m_results.explanation = ReportedQuestion(true);
  m_results.possiblePoints = m_possiblePoints;
  // The expected answer is the mesh name in quotation marks. It is set before the core test, so
  // the results are complete even without an engine; only the wrapping below needs one.
  m_results.correctAnswer = "\"" + m_meshName + "\"";
  if (!core) return;
  TextEngine& engine = TextEngine::GetInstance();
  m_prompt = engine.GetWordWrappedString(m_prompt, 1800, engine.GetFontStyleIndex("Heading1"));
}

Json::Value MeshSelectionExercise::GetAsJson() const {
  Json::Value json = IExercise::GetAsJson();
  json["prompt"] = m_prompt;
  json["project"] = m_projectName;
  json["mesh"] = m_meshName;
  // The same limit as the >= 3 in WriteBody: the scene belongs to the format from version 3 on.
  if (m_version > 2) json["worldState"] = ExerciseWorldStateToBase64(m_worldState);
  return json;
}

bool MeshSelectionExercise::LoadFromJson(const Json::Value& json) {
  return ExerciseJsonLoad([&] {
    if (ExerciseJsonMissing(json, "version") || ExerciseJsonMissing(json, "mesh")) return false;
    int32_t version = ExerciseJsonInt(json["version"]);
    std::string prompt = ExerciseJsonString(json, "prompt");
    std::string project = ExerciseJsonString(json, "project");
    std::string mesh = ExerciseJsonString(json, "mesh");
    // Begins as a copy of the present scene, so JSON of version 2 or lower, which brings none,
    // leaves it unchanged.
    NarrationFile::NarrationIndexEntry entry = m_worldState;
    if (version > 2) {
      // A scene that is absent is tolerated and one that is damaged is not. Version 3 without
      // worldState is loaded as version 2, so later saves leave the scene out instead of writing
      // one that was never loaded; a worldState that cannot be decoded refuses the load.
      if (ExerciseJsonMissing(json, "worldState"))
        version = 2;
      else if (!ExerciseWorldStateFromBase64(ExerciseJsonString(json, "worldState"), entry))
        return false;
    }
    m_version = version;
    m_prompt = std::move(prompt);
    m_projectName = std::move(project);
    m_meshName = std::move(mesh);
    m_worldState = std::move(entry);
    return true;
  });
}

void MeshSelectionExercise::WriteBody(SB::StreamWriter& s) const {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_explanation);
  SB::Serialize(s, m_possiblePoints);
  SB::Serialize(s, m_meshName);
  // Later versions only append: version 1 ends after the mesh name, version 2 adds the project and
  // version 3 the scene.
  if (m_version >= 2) SB::Serialize(s, m_projectName);
  if (m_version >= 3) SerializeIndexEntry(s, m_worldState, true);
}

void MeshSelectionExercise::ReadBody(SB::StreamReader& s) {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_explanation);
  SB::Serialize(s, m_possiblePoints);
  SB::Serialize(s, m_meshName);
  // A version 1 body names no project, and m_projectName then keeps its earlier value.
  if (m_version >= 2) SB::Serialize(s, m_projectName);
  if (m_version >= 3) SerializeIndexEntry(s, m_worldState, true);
}

// ---- Tool selection ----

void ToolSelectionExercise::Init(Core* core) {
  m_core = core;
  m_results.explanation = ReportedQuestion(false);
}

Json::Value ToolSelectionExercise::GetAsJson() const {
  Json::Value json = IExercise::GetAsJson();
  json["prompt"] = m_prompt;
  json["tool1"] = m_tool1;
  json["tool2"] = m_tool2;
  return json;
}

bool ToolSelectionExercise::LoadFromJson(const Json::Value& json) {
  return ExerciseJsonLoad([&] {
    // Both tools must be present, though either may be an empty string, since that does not count
    // as missing.
    for (const char* key : {"version", "prompt", "tool1", "tool2"})
      if (ExerciseJsonMissing(json, key)) return false;
    const int32_t version = ExerciseJsonInt(json["version"]);
    std::string prompt = ExerciseJsonString(json, "prompt");
    std::string tool1 = ExerciseJsonString(json, "tool1");
    std::string tool2 = ExerciseJsonString(json, "tool2");
    m_version = version;
    m_prompt = std::move(prompt);
    m_tool1 = std::move(tool1);
    m_tool2 = std::move(tool2);
    return true;
  });
}

// This body carries neither explanation nor points, unlike the other kinds, and ReadBody leaves
// those two members alone.
void ToolSelectionExercise::WriteBody(SB::StreamWriter& s) const {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_tool1);
  SB::Serialize(s, m_tool2);
}

void ToolSelectionExercise::ReadBody(SB::StreamReader& s) {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_tool1);
  SB::Serialize(s, m_tool2);
}

// ---- Label dragging ----

LabelDraggingExercise::LabelDraggingExercise(
    Core* core, std::string prompt, std::string explanation, int possiblePoints,
    std::string projectName, std::vector<std::string> labelTexts,
    std::vector<glm::vec3> labelPositions, std::vector<float> labelSizes,
    NarrationFile::NarrationIndexEntry worldState, std::vector<glm::vec3> secondLabelPositions)
    : IExercise(core, std::move(prompt), std::move(explanation), possiblePoints,
                std::move(projectName)),
      m_worldState(std::move(worldState)),
      m_labelTexts(std::move(labelTexts)),
      m_labelPositions(std::move(labelPositions)),
      m_secondLabelPositions(std::move(secondLabelPositions)),
      m_labelSizes(std::move(labelSizes)) {}

Json::Value LabelDraggingExercise::GetAsJson() const {
  Json::Value json = IExercise::GetAsJson();
  json["prompt"] = m_prompt;
  json["project"] = m_projectName;
  Json::Value labels(Json::arrayValue);
  // Texts and positions are paired by index, so the targets must come first in m_labelTexts and
  // the distractors after them. With three texts and two positions, labels 0 and 1 get a position
  // and a size, and label 2 gets null for both, which marks it as a distractor.
  for (size_t i = 0; i < m_labelTexts.size(); ++i) {
    Json::Value label(Json::objectValue);
    label["label"] = m_labelTexts[i];
    const bool target = i < m_labelPositions.size();
    label["pos"] = target ? ExerciseJsonVec3(m_labelPositions[i]) : Json::Value();
    label["size"] =
        target && i < m_labelSizes.size() ? Json::Value(m_labelSizes[i]) : Json::Value();
    if (m_version > 3)
      label["pos2"] = target && i < m_secondLabelPositions.size()
                          ? ExerciseJsonVec3(m_secondLabelPositions[i])
                          : Json::Value();
    labels.append(label);
  }
  json["labels"] = labels;
  if (m_version > 2) json["worldState"] = ExerciseWorldStateToBase64(m_worldState);
  return json;
}

bool LabelDraggingExercise::LoadFromJson(const Json::Value& json) {
  return ExerciseJsonLoad([&] {
    if (ExerciseJsonMissing(json, "version") || ExerciseJsonMissing(json, "labels")) return false;
    int32_t version = ExerciseJsonInt(json["version"]);
    std::string prompt = ExerciseJsonString(json, "prompt");
    std::string project = ExerciseJsonString(json, "project");
    if (!json["labels"].isArray()) return false;
    // The labels read are added after those already held, and the work is done on copies so that a
    // refusal half way through the list changes nothing.
    std::vector<std::string> texts = m_labelTexts;
    std::vector<glm::vec3> positions = m_labelPositions, second = m_secondLabelPositions;
    std::vector<float> sizes = m_labelSizes;
    for (const Json::Value& label : json["labels"]) {
      if (!label.isObject()) return false;
      texts.push_back(ExerciseJsonString(label, "label"));
      // A label without a position is a distractor: its text is kept and the rest of it is
      // ignored. Nothing is pushed to the other three lists, which is why distractors have to
      // follow the targets in the file for the indices to match.
      if (!label.isMember("pos") || label["pos"].isNull()) continue;
      const glm::vec3 p = ExerciseVec3FromJson(label["pos"]);
      positions.push_back(p);
      // For a target the size is mandatory; a missing or null one refuses the load.
      if (!label["size"].isNumeric()) return false;
      sizes.push_back(label["size"].asFloat());
      // Every target gets a second position, so that list grows in step with the first. Below
      // version 4, or when pos2 is absent or null, the first position is used again, as ReadBody
      // does for older bodies.
      second.push_back(version > 3 && label.isMember("pos2") && !label["pos2"].isNull()
                           ? ExerciseVec3FromJson(label["pos2"])
                           : p);
    }
    NarrationFile::NarrationIndexEntry entry = m_worldState;
    if (version > 2) {
      if (ExerciseJsonMissing(json, "worldState"))
        version = 2;
      else if (!ExerciseWorldStateFromBase64(ExerciseJsonString(json, "worldState"), entry))
        return false;
    }
    m_version = version;
    m_prompt = std::move(prompt);
    m_projectName = std::move(project);
    // One point per target read. Starting from an empty exercise, four labels of which one has no
    // position give 3 - 0 = 3 points. This has to run before m_labelPositions is replaced below,
    // because it needs the old count and the list not yet moved away.
    m_possiblePoints = static_cast<int32_t>(positions.size() - m_labelPositions.size());
    m_labelTexts = std::move(texts);
    m_labelPositions = std::move(positions);
    m_secondLabelPositions = std::move(second);
    m_labelSizes = std::move(sizes);
    m_worldState = std::move(entry);
    return true;
  });
}

void LabelDraggingExercise::WriteBody(SB::StreamWriter& s) const {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_explanation);
  SB::Serialize(s, m_possiblePoints);
  SB::Serialize(s, m_labelTexts);
  SB::Serialize(s, m_labelPositions);
  SB::Serialize(s, m_labelSizes);
  // Each version appends to the one before: 2 the project, 3 the scene, 4 the second positions. A
  // new field belongs at the end behind its own version test, or existing bodies will no longer
  // read.
  if (m_version >= 2) SB::Serialize(s, m_projectName);
  if (m_version >= 3) SerializeIndexEntry(s, m_worldState, true);
  if (m_version >= 4) SB::Serialize(s, m_secondLabelPositions);
}

void LabelDraggingExercise::ReadBody(SB::StreamReader& s) {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_explanation);
  SB::Serialize(s, m_possiblePoints);
  SB::Serialize(s, m_labelTexts);
  SB::Serialize(s, m_labelPositions);
  SB::Serialize(s, m_labelSizes);
  if (m_version >= 2) SB::Serialize(s, m_projectName);
  if (m_version >= 3) SerializeIndexEntry(s, m_worldState, true);
  // Older bodies have a single position per target. Copying the list gives both lists the same
  // length, so code that indexes them together needs no case for the version.
  if (m_version >= 4)
    SB::Serialize(s, m_secondLabelPositions);
  else
    m_secondLabelPositions = m_labelPositions;
}

// ---- Voice ----

VoiceExercise::VoiceExercise(std::string prompt)
    : IExercise(nullptr, std::move(prompt), std::string(), 1, std::string()) {}

// With a core the caller chooses the points; the constructor that takes just a prompt gives 1.
VoiceExercise::VoiceExercise(Core* core, std::string prompt, std::string explanation,
                             int possiblePoints)
    : IExercise(core, std::move(prompt), std::move(explanation), possiblePoints, std::string()) {}

// Unlike the prompt kind, nothing here touches the engine, so the prompt stays unwrapped and a
// null core needs no special path.
void VoiceExercise::Init(Core* core) {
  m_core = core;
  m_results.explanation = ReportedQuestion(true);
  m_results.possiblePoints = m_possiblePoints;
}

Json::Value VoiceExercise::GetAsJson() const {
  Json::Value json = IExercise::GetAsJson();
  json["prompt"] = m_prompt;
  return json;
}

bool VoiceExercise::LoadFromJson(const Json::Value& json) {
  return ExerciseJsonLoad([&] {
    if (ExerciseJsonMissing(json, "version") || ExerciseJsonMissing(json, "prompt")) return false;
    const int32_t version = ExerciseJsonInt(json["version"]);
    std::string prompt = ExerciseJsonString(json, "prompt");
    m_version = version;
    m_prompt = std::move(prompt);
    return true;
  });
}

// The same fields in the same order as a prompt exercise's body; the data itself does not tell the
// two kinds apart.
void VoiceExercise::WriteBody(SB::StreamWriter& s) const {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_explanation);
  SB::Serialize(s, m_possiblePoints);
}

void VoiceExercise::ReadBody(SB::StreamReader& s) {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_explanation);
  SB::Serialize(s, m_possiblePoints);
}

// ---- Survey ----

void SurveyExercise::Init(Core* core) {
  m_core = core;
  m_results.explanation = ReportedQuestion(false);
  m_results.possiblePoints = m_possiblePoints;
}

Json::Value SurveyExercise::GetAsJson() const {
  Json::Value json = IExercise::GetAsJson();
  json["prompt"] = m_prompt;
  json["options"] = ExerciseJsonArray(m_options);
  return json;
}

bool SurveyExercise::LoadFromJson(const Json::Value& json) {
  return ExerciseJsonLoad([&] {
    // The options are required and must not be an empty array; the prompt may be absent and is
    // then empty.
    if (ExerciseJsonMissing(json, "version") || ExerciseJsonMissing(json, "options")) return false;
    const int32_t version = ExerciseJsonInt(json["version"]);
    std::string prompt = ExerciseJsonString(json, "prompt");
    std::vector<std::string> options = ExerciseJsonStrings(json, "options");
    m_version = version;
    m_prompt = std::move(prompt);
    m_options = std::move(options);
    return true;
  });
}

// The points come last, after the options, and no field depends on the version. A field added
// later needs a version test in both this method and ReadBody for existing bodies to stay
// readable.
void SurveyExercise::WriteBody(SB::StreamWriter& s) const {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_explanation);
  SB::Serialize(s, m_options);
  SB::Serialize(s, m_possiblePoints);
}

void SurveyExercise::ReadBody(SB::StreamReader& s) {
  SB::Serialize(s, m_version);
  SB::Serialize(s, m_prompt);
  SB::Serialize(s, m_explanation);
  SB::Serialize(s, m_options);
  SB::Serialize(s, m_possiblePoints);
}
