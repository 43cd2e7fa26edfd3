#pragma once
// A card: a saved view of one open project, or of a project with the
// project attached beside it (where the viewer stood and looked, where the
// projects stood, the frame, the render settings and a picture of the view).
//
// Two forms: the binary one kept in the card database and in card files
// (no header: the fields in a fixed order, the second project's block only
// after a pose), and the JSON one exchanged with the host and the notebook
// import. A plain value; no shared state.

#include <map>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace Json {
class Value;
}
namespace SB {
class StreamReader;
class StreamWriter;
class FileHandle;
}  // namespace SB

struct CardRecord {
  glm::vec3 m_user_position{0.0f};
  glm::quat m_user_rotation{1.0f, 0.0f, 0.0f, 0.0f};  // (w, x, y, z): identity
  glm::vec3 m_scene_position{0.0f};
  glm::quat m_scene_rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 m_scene_scale{1.0f};
  glm::vec3 m_position_2{0.0f};
  glm::quat m_rotation_2{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 m_scale_2{1.0f};
  std::string m_title;
  std::string m_description;
  std::string m_projectName;
  std::string m_projectName_2;
  // JSON text of the render schemes of the main and the attached project.
  std::string m_shaderSettings;
  std::string m_shaderSettings_2;
  std::string m_imageFilename;
  // Base64 of PNG files: the picture and one eighth of it.
  std::string m_imageDataFull;
  std::string m_imageDataThumbnail;
  int m_currentFrame = -1;
  // The viewer and project placement are valid and applied on restore.
  bool m_hasPose = false;
  bool m_has_2 = false;

  bool operator==(const CardRecord& other) const;
  bool operator!=(const CardRecord& other) const { return !(*this == other); }

  // The JSON form: title, description, pose, scenePose, satelliteData (the
  // render settings as a JSON value, or their text when it does not parse),
  // name and frame. Neither the second project nor the pictures.
  Json::Value ToJson() const;
  // Fills the fields the document names; m_hasPose becomes whether it held a
  // viewer pose ("pose", or "sceneSpec", which wins). Members of the wrong
  // type are ignored with a warning.
  void FromJson(Json::Value value);
  // A viewer pose (an object, or its JSON text): true when a position or a
  // rotation was taken from it.
  bool PoseFromJson(Json::Value value);
  // The main project's placement (an object, or its JSON text).
  void ScenePoseFromJson(Json::Value value);
};

// A project's cards by card id, in byte order of the ids.
using ProjectCards = std::map<std::string, CardRecord>;

namespace SB {
// The binary form. Reading throws the stream error on data too short for
// the fields before the second-project block, or for the block once begun.
void Serialize(StreamWriter& s, const CardRecord& card);
void Serialize(StreamReader& s, CardRecord& card);
}  // namespace SB

// A card written to, or read into a fresh record from, a file handle's
// position (a stream over a copy of the handle).
void WriteCardRecord(const SB::FileHandle& handle, const CardRecord& card);
CardRecord ReadCardRecord(const SB::FileHandle& handle);
