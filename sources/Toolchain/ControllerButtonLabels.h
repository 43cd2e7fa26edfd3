#pragma once
// The labels beside a hand controller's buttons that say what each button
// does with the hand's current tool, and the icons on its menu, microphone
// and face buttons. Texts, colours, positions and icon names come from
// "ControllerConstants.xml"; two-part labels ("[Press] Menu") are rendered
// off screen from the template "buttonLabelTemplate.xml" once per hand and
// key, and reused until that hand's tool changes.
//
// Everything is queued into the core's geometry renderer; only the
// off-screen render of a two-part label draws at once. A missing resource
// (file, key, template label, icon) leaves out what it affects, with one
// warning per file or key for the run, never an exception.
//
// Engine thread only (GL).

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "SBFramework/SBTexture/SBTexture.h"
#include "SBFramework/SBVR/IVR.h"

class Core;
class GUIWidget;
class Tool;
namespace SB {
class FBO;
}

class ControllerButtonLabels {
 public:
  // Both beside the other GUI documents (resources/gui/).
  static constexpr const char* kConstantsFile = "gui/ControllerConstants.xml";
  static constexpr const char* kTemplateFile = "buttonLabelTemplate.xml";

  explicit ControllerButtonLabels(Core* core);
  ~ControllerButtonLabels();
  ControllerButtonLabels(const ControllerButtonLabels&) = delete;
  ControllerButtonLabels& operator=(const ControllerButtonLabels&) = delete;

  // Once, with the GL context current: the template (a GUI document name),
  // the frame buffer and the constants (a resource path).
  void Load(const std::string& constantsFile = kConstantsFile,
            const std::string& templateFile = kTemplateFile);
  // Once per frame per hand with a controller; tool is never null.
  void Update(SB::VR::IControllerPtr controller, Tool* tool);

  void DrawTextLabel(SB::VR::IControllerPtr controller, Tool* tool, std::string suffix,
                     bool drawLine, int state);
  void DrawActionLabel(SB::VR::IControllerPtr controller, Tool* tool, std::string suffix, int state,
                       int index);
  void DrawIcon(SB::VR::IControllerPtr controller, Tool* tool, std::string buttonName);

  // The dictionaries and caches, for the tests and the host.
  const std::map<std::string, glm::vec4>& GetVectors() const { return m_vectors; }
  const std::map<std::string, glm::ivec2>& GetTextSizes() const { return m_textSizes; }
  const std::map<std::string, std::string>& GetStrings() const { return m_strings; }
  const std::map<std::string, std::string>& GetIcons() const { return m_icons; }
  const std::map<std::string, std::pair<std::string, std::string>>& GetActionStrings() const {
    return m_actionStrings;
  }
  const std::map<std::string, SB::TexturePtr>& GetLeftTextures() const { return m_leftTextures; }
  const std::map<std::string, SB::TexturePtr>& GetRightTextures() const { return m_rightTextures; }
  // Off-screen renders of two-part labels since construction.
  int GetRenderCount() const { return m_renderCount; }
  int GetFontStyle() const { return m_fontStyle; }

  // "vive", "oculus", "win", "reverb" of a hardware type, with the name of
  // any other value (DrawTextLabel uses "vive", the others "oculus").
  static std::string DeviceName(int hardwareType, const char* otherName);

 private:
  // The texture of a two-part label (rendered now); null when the template
  // has no place for it.
  SB::TexturePtr RenderActionLabel(const std::string& action, const std::string& description,
                                   bool mirrored);
  // A required entry of m_vectors; false (with one warning for the key, and
  // none when the whole file was missing) when absent.
  bool RequiredVector(const std::string& key, glm::vec4& value);
  void WarnOnce(const std::string& key, const std::string& text);
  glm::vec3 ScenePoint(const glm::mat4& orientation, const glm::vec3& position,
                       const glm::vec4& offset) const;
  SB::TexturePtr IconTexture(const std::string& name);

  int m_fontStyle = 0;
  std::map<std::string, glm::vec4> m_vectors;
  std::map<std::string, glm::ivec2> m_textSizes;
  std::map<std::string, std::string> m_strings;
  std::map<std::string, std::string> m_icons;
  std::map<std::string, std::pair<std::string, std::string>> m_actionStrings;
  GUIWidget* m_template = nullptr;
  SB::FBO* m_frameBuffer = nullptr;
  std::map<std::string, SB::TexturePtr> m_leftTextures;
  std::map<std::string, SB::TexturePtr> m_rightTextures;
  Tool* m_lastSecondaryTool = nullptr;
  Tool* m_lastPrimaryTool = nullptr;

  Core* m_core;
  bool m_constantsLoaded = false;
  std::string m_constantsFile = kConstantsFile;
  // The template has both labels (checked once at load).
  bool m_templateUsable = false;
  int m_renderCount = 0;
  std::set<std::string> m_warned;
  // The texture manager warns on every request for a missing file: each
  // icon name is asked for once.
  std::map<std::string, SB::TexturePtr> m_iconTextures;
};
