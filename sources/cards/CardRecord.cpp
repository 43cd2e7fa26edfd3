/*
 * Converts a card between memory, a compact binary stream and JSON. The binary form has no field
 * names or lengths for skipping, so the writing and reading Serialize functions must go through
 * the fields in the same order. Its tail is optional: the writer stops early without a viewer
 * pose, and the reader accepts the end of the data there. JSON carries only the text, the viewer
 * and project placement, render settings and frame, without images or the second project. Reading
 * JSON is forgiving: a bad value is reported and the field keeps what it had.
 */
#include "cards/CardRecord.h"

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include <json/json.h>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBJsonText.h"
#include "serialisation/SBSerialisation.h"

bool CardRecord::operator==(const CardRecord& o) const {
  // Floats are compared exactly, so a record that went through a lossy conversion may differ, and
  // one holding a NaN is not equal even to itself. A new field has to be added here as well, or
  // changes to it go unnoticed.
  return m_user_position == o.m_user_position && m_user_rotation == o.m_user_rotation &&
         m_scene_position == o.m_scene_position && m_scene_rotation == o.m_scene_rotation &&
         m_scene_scale == o.m_scene_scale && m_position_2 == o.m_position_2 &&
         m_rotation_2 == o.m_rotation_2 && m_scale_2 == o.m_scale_2 && m_title == o.m_title &&
         m_description == o.m_description && m_projectName == o.m_projectName &&
         m_projectName_2 == o.m_projectName_2 && m_shaderSettings == o.m_shaderSettings &&
         m_shaderSettings_2 == o.m_shaderSettings_2 && m_imageFilename == o.m_imageFilename &&
         m_imageDataFull == o.m_imageDataFull && m_imageDataThumbnail == o.m_imageDataThumbnail &&
         m_currentFrame == o.m_currentFrame && m_hasPose == o.m_hasPose && m_has_2 == o.m_has_2;
}

namespace {

// Quaternions are stored x, y, z, w whatever glm keeps in memory.
template <class Stream, class Quat>
void CardRecordQuat(Stream& s, Quat& q) {
  // One template serves both the writer and the reader, so the component order cannot differ
  // between them.
  SB::Serialize(s, q.x);
  SB::Serialize(s, q.y);
  SB::Serialize(s, q.z);
  SB::Serialize(s, q.w);
}

Json::Value CardRecordVec(const glm::vec3& v) {
  Json::Value out(Json::objectValue);
  // Widening a float to double is exact, so no precision is lost at this step.
  out["X"] = static_cast<double>(v.x);
  out["Y"] = static_cast<double>(v.y);
  out["Z"] = static_cast<double>(v.z);
  return out;
}

Json::Value CardRecordQuatJson(const glm::quat& q) {
  Json::Value out(Json::objectValue);
  out["X"] = static_cast<double>(q.x);
  out["Y"] = static_cast<double>(q.y);
  out["Z"] = static_cast<double>(q.z);
  out["W"] = static_cast<double>(q.w);
  return out;
}

// Reads the named float components of an object. A missing component reads
// as 0 unless `required`; a component that is not a finite number in float
// range, a missing required one, or a value that is not an object leaves
// the field as it is (false, with a warning naming `what`).
bool CardRecordComponents(const Json::Value& value, const char* const* names, int count,
                          bool required, float* out, const char* what) {
  if (!value.isObject()) {
    Print(LOG_WARNING, "Cards: the %s is not an object; it is left as it was\n", what);
    return false;
  }
  // Components are gathered here first and copied out only after the last one passes, so a failure
  // halfway cannot leave a mix of old and new values. The array limits count to 4.
  float read[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int i = 0; i < count; ++i) {
    const Json::Value& member = value[names[i]];
    // Only a truly absent member counts as missing. An explicit null goes on to the number check
    // and fails there, even when the component is optional.
    if (member.isNull() && !value.isMember(names[i])) {
      // The component becomes 0 and does not keep its old value: {"X": 2} read over (5, 6, 7)
      // gives (2, 0, 0).
      if (!required) continue;
      Print(LOG_WARNING, "Cards: the %s lacks its %s component; it is left as it was\n", what,
            names[i]);
      return false;
    }
    // A value of another type is turned into NaN, so the one test below rejects it along with
    // infinities and numbers too large for a float, such as 1e39. The range must be checked before
    // the cast, which is undefined for a double out of float range.
    const double number = member.isNumeric() ? member.asDouble() : std::nan("");
    if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) {
      Print(LOG_WARNING, "Cards: the %s component %s is not a number; it is left as it was\n", what,
            names[i]);
      return false;
    }
    read[i] = static_cast<float>(number);
  }
  for (int i = 0; i < count; ++i) out[i] = read[i];
  return true;
}

const char* const kCardRecordXYZ[] = {"X", "Y", "Z"};
const char* const kCardRecordXYZW[] = {"X", "Y", "Z", "W"};

bool CardRecordReadVec(const Json::Value& value, glm::vec3& v, const char* what) {
  float c[3] = {v.x, v.y, v.z};
  if (!CardRecordComponents(value, kCardRecordXYZ, 3, false, c, what)) return false;
  v = glm::vec3(c[0], c[1], c[2]);
  return true;
}

// A rotation needs all four components: a zero quaternion is no rotation.
bool CardRecordReadQuat(const Json::Value& value, glm::quat& q, const char* what) {
  float c[4] = {q.x, q.y, q.z, q.w};
  if (!CardRecordComponents(value, kCardRecordXYZW, 4, true, c, what)) return false;
  // The glm constructor takes w first, while the array holds x, y, z, w.
  q = glm::quat(c[3], c[0], c[1], c[2]);
  return true;
}

// A member given as an object, or as the JSON text of one.
Json::Value CardRecordDocument(Json::Value value) {
  if (!value.isString()) return value;
  const std::string text = value.asString();
  Json::Value parsed;
  std::string errors;
  if (!SB::ParseJsonText(text.data(), text.data() + text.size(), parsed, errors)) {
    Print(LOG_WARNING, "Cards: a pose text is not JSON: %s", errors.c_str());
    // A null result makes the later presence tests fail, so the pose is ignored and the fields
    // stay as they were.
    return Json::Value();
  }
  return parsed;
}

bool CardRecordPresent(const Json::Value& object, const char* name) {
  // The object test has to come first, because jsoncpp does not allow member lookup on a string,
  // number or array. An explicit null counts as absent.
  return object.isObject() && object.isMember(name) && !object[name].isNull();
}

}  // namespace

// Neither the pose flag nor the second project is written. The viewer pose is output even when
// m_hasPose is false, so reading the result back sets the flag.
Json::Value CardRecord::ToJson() const {
  Json::Value out(Json::objectValue);
  out["title"] = m_title;
  out["description"] = m_description;
  Json::Value pose(Json::objectValue);
  pose["position"] = CardRecordVec(m_user_position);
  pose["rotation"] = CardRecordQuatJson(m_user_rotation);
  out["pose"] = pose;
  Json::Value scene(Json::objectValue);
  scene["position"] = CardRecordVec(m_scene_position);
  scene["rotation"] = CardRecordQuatJson(m_scene_rotation);
  scene["scale"] = CardRecordVec(m_scene_scale);
  out["scenePose"] = scene;
  Json::Value settings;
  std::string errors;
  // As a value only when it is the object or array FromJson takes back;
  // settings text that reads as a number or a word (or starts as one) stays
  // text, or it would be dropped on the way back.
  if (!SB::ParseJsonText(m_shaderSettings.data(),
                         m_shaderSettings.data() + m_shaderSettings.size(), settings, errors) ||
      !(settings.isObject() || settings.isArray()))
    settings = m_shaderSettings;
  out["satelliteData"] = settings;
  out["name"] = m_projectName;
  out["frame"] = m_currentFrame;
  return out;
}

void CardRecord::FromJson(Json::Value value) {
  bool hasPose = false;
  if (value.isObject()) {
    for (auto [key, field] : {std::pair<const char*, std::string*>{"title", &m_title},
                              {"description", &m_description},
                              {"name", &m_projectName}}) {
      // On a non-const value, jsoncpp's operator[] adds a null member for an absent key. The value
      // is this method's own copy, so the caller's document does not change.
      if (value[key].isString()) *field = value[key].asString();
    }
    if (CardRecordPresent(value, "pose")) hasPose = PoseFromJson(value["pose"]);
    // Read after "pose" by the same method, so when both are present its components replace those
    // from "pose" and its result decides the flag.
    if (CardRecordPresent(value, "sceneSpec")) hasPose = PoseFromJson(value["sceneSpec"]);
    if (CardRecordPresent(value, "scenePose")) ScenePoseFromJson(value["scenePose"]);
    if (CardRecordPresent(value, "satelliteData")) {
      const Json::Value& settings = value["satelliteData"];
      if (settings.isString()) {
        m_shaderSettings = settings.asString();
      } else if (settings.isObject() || settings.isArray()) {
        // What ToJson writes: the settings as a value, kept as the text the
        // JSON library's stream output makes of it (as a new card holds).
        std::ostringstream text;
        text << settings;
        m_shaderSettings = text.str();
      } else {
        Print(LOG_WARNING, "Cards: \"satelliteData\" is neither text nor an object; ignored\n");
      }
    }
    if (CardRecordPresent(value, "frame")) {
      const Json::Value& frame = value["frame"];
      // jsoncpp also accepts a real number with a whole value here: 3.0 passes, while 2.5 or a
      // number beyond the int range does not.
      if (frame.isInt())
        m_currentFrame = frame.asInt();
      else
        Print(LOG_WARNING, "Cards: \"frame\" is not a whole number; ignored\n");
    }
  }
  // Assigned on each call, unlike the other fields, which keep their values when absent: a
  // document without a usable viewer pose clears a flag set earlier.
  m_hasPose = hasPose;
}

bool CardRecord::PoseFromJson(Json::Value value) {
  value = CardRecordDocument(std::move(value));
  // True when at least one part was read. With a good position and a rotation lacking W, the
  // position is taken, the old rotation stays and the pose still counts as found.
  bool found = false;
  if (CardRecordPresent(value, "position"))
    found |= CardRecordReadVec(value["position"], m_user_position, "viewer position");
  if (CardRecordPresent(value, "rotation"))
    found |= CardRecordReadQuat(value["rotation"], m_user_rotation, "viewer rotation");
  return found;
}

void CardRecord::ScenePoseFromJson(Json::Value value) {
  // Nothing is returned because the project's placement has no part in m_hasPose; a part that
  // cannot be read just stays as it was.
  value = CardRecordDocument(std::move(value));
  if (CardRecordPresent(value, "position"))
    CardRecordReadVec(value["position"], m_scene_position, "project position");
  if (CardRecordPresent(value, "rotation"))
    CardRecordReadQuat(value["rotation"], m_scene_rotation, "project rotation");
  if (CardRecordPresent(value, "scale"))
    CardRecordReadVec(value["scale"], m_scene_scale, "project scale");
}

namespace SB {

void Serialize(StreamWriter& s, const CardRecord& card) {
  CardRecord& c = const_cast<CardRecord&>(card);  // the writer only reads
  Serialize(s, c.m_user_position);
  CardRecordQuat(s, c.m_user_rotation);
  Serialize(s, c.m_scene_position);
  CardRecordQuat(s, c.m_scene_rotation);
  Serialize(s, c.m_scene_scale);
  Serialize(s, c.m_title);
  Serialize(s, c.m_description);
  Serialize(s, c.m_projectName);
  Serialize(s, c.m_shaderSettings);
  Serialize(s, c.m_imageFilename);
  Serialize(s, c.m_imageDataFull);
  Serialize(s, c.m_imageDataThumbnail);
  // The cast fixes the stored type at 32 bits, which the reader matches with its own int32_t.
  Serialize(s, static_cast<int32_t>(c.m_currentFrame));
  Serialize(s, c.m_hasPose);
  // Without a pose the record ends here, with no byte for the second project. The reader takes the
  // end of the data as its sign, so nothing may follow such a record in the same stream.
  if (!c.m_hasPose) return;
  // The block is whole after a pose, whatever m_has_2 holds.
  Serialize(s, c.m_has_2);
  Serialize(s, c.m_position_2);
  CardRecordQuat(s, c.m_rotation_2);
  Serialize(s, c.m_scale_2);
  // In this block the settings come before the project name, the reverse of the first project's
  // order above. The reader relies on it: both are strings, so a swap would go unnoticed and
  // exchange their contents.
  Serialize(s, c.m_shaderSettings_2);
  Serialize(s, c.m_projectName_2);
}

void Serialize(StreamReader& s, CardRecord& c) {
  Serialize(s, c.m_user_position);
  CardRecordQuat(s, c.m_user_rotation);
  Serialize(s, c.m_scene_position);
  CardRecordQuat(s, c.m_scene_rotation);
  Serialize(s, c.m_scene_scale);
  Serialize(s, c.m_title);
  Serialize(s, c.m_description);
  Serialize(s, c.m_projectName);
  Serialize(s, c.m_shaderSettings);
  Serialize(s, c.m_imageFilename);
  Serialize(s, c.m_imageDataFull);
  Serialize(s, c.m_imageDataThumbnail);
  // Read through a local of the exact stored type, so the bytes consumed do not depend on how
  // m_currentFrame is declared.
  int32_t frame = 0;
  Serialize(s, frame);
  c.m_currentFrame = frame;
  Serialize(s, c.m_hasPose);
  // The end of the data, or a zero byte, ends the record here.
  char flag = 0;
  size_t read = 0;
  // Read straight from the handle because running out of data is normal at this point, whereas a
  // stream read past the end throws. The count tells the end of the data from a real byte.
  s.GetHandle().Read(&flag, 1, &read);
  // When the writer stored a false m_has_2, the rest of its block is left unread and the second
  // project's fields keep their defaults.
  if (read != 1 || flag == 0) return;
  c.m_has_2 = true;
  Serialize(s, c.m_position_2);
  CardRecordQuat(s, c.m_rotation_2);
  Serialize(s, c.m_scale_2);
  Serialize(s, c.m_shaderSettings_2);
  Serialize(s, c.m_projectName_2);
}

}  // namespace SB

void WriteCardRecord(const SB::FileHandle& handle, const CardRecord& card) {
  SB::StreamWriter stream(handle);
  SB::Serialize(stream, card);
}

CardRecord ReadCardRecord(const SB::FileHandle& handle) {
  // Starts from the default record, which supplies the second project's fields when the data ends
  // early. Data cut off before that point throws from the stream, and no partial card is returned.
  CardRecord card;
  SB::StreamReader stream(handle);
  SB::Serialize(stream, card);
  return card;
}
