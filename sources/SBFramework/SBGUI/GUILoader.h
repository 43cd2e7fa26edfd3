#pragma once
// Turns GUI documents (menu pages, tool panels, prompts, templates) into
// widget trees, and keeps what documents share: the colour variables of
// "_ColorVariables.xml" and the registry of named actors.
//
// Documents are not cached: every LoadDOC reads the file again and returns a
// new tree owned by the caller. Engine thread only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"

namespace pugi {
class xml_node;
}

// The parts between delimiters: "" gives none, a trailing delimiter adds no
// empty part, two adjacent delimiters give an empty part.
std::vector<std::string> SplitString(const std::string& text, char delimiter);

class GUILoader {
 public:
  static GUILoader& GetInstance();

  // Stores the prefix of every document and colour-file name and reloads the
  // colour variables.
  void SetResourcePath(const std::string& path);
  const std::string& GetResourcePath() const { return m_resourcePath; }
  // Empties the colours and reads the colour file again. A value that is not
  // four numbers skips its variable with a located error.
  void ReloadColorVariables();
  // (0, 0, 0, 0) and a located error for an unknown name.
  glm::vec4 GetColorVariable(const std::string& name) const;
  const std::map<std::string, glm::vec4>& GetColorVariables() const { return m_colours; }

  // The tree of resourcePath + file; null (with an error) when the file is
  // missing or has no "body" under its first element.
  GUIWidget* LoadDOC(const char* file);
  // One widget and its subtree.
  GUIWidget* ParseElement(const pugi::xml_node& element);

  // Takes the prototype; a later registration under the same name replaces
  // the earlier one.
  void RegisterActor(const std::string& name, GUIActor* prototype);
  bool HasActor(const std::string& name) const { return m_actors.count(name) != 0; }

  // Widget alignment flags of the document words ("TOP" ... "HCENTER").
  static int AlignmentFromWords(const std::string& align0, const std::string& align1);

 private:
  struct ProxyLook;
  struct ProxyLooks;
  struct LookProgram;

  GUILoader() = default;
  // ParseElement with the proxy looks already read in this document.
  GUIWidget* Build(const pugi::xml_node& element, ProxyLooks& looks);
  const ProxyLook& LookOf(const pugi::xml_node& proxyNode, ProxyLooks& looks);
  // Gives the proxy the look's quad, a material of the name made from the
  // look's prototype, its textures and values; the widget uniform indices
  // go to uniforms.
  void ApplyLook(ProxyLook& look, const std::string& name, ProxyLooks& looks,
                 SB::RenderProxy& proxy, int* uniforms);
  // The unit quad (origin 0, size 1) the widgets' proxies draw.
  std::shared_ptr<SB::Shape> UnitQuad();
  // The program of looks naming this shader, and what is read from it.
  const LookProgram& ProgramOf(const std::string& shader);

  std::map<std::string, std::unique_ptr<GUIActor>> m_actors;
  std::map<std::string, glm::vec4> m_colours;
  std::map<std::string, std::string> m_colourTexts;
  // The shipped documents' folder of the resources.
  std::string m_resourcePath = "gui/";
  std::weak_ptr<SB::Shape> m_unitQuad;
  // The shader manager's generation the quad was made in.
  uint64_t m_unitQuadGeneration = 0;
  // By shader name, for the shader manager's generation they were read in.
  std::map<std::string, std::shared_ptr<LookProgram>> m_lookPrograms;
  uint64_t m_lookProgramGeneration = 0;
  // The bytes of the document being loaded (parsed in place).
  std::vector<char> m_documentBytes;
  // By document file: the registry entries of the materials its last load
  // made, in the order it made them. A document loaded again mostly makes
  // its materials under the same names in the same order, and each entry's
  // name is compared with the widget's before the entry is used.
  std::map<std::string, std::vector<SB::MaterialManager::Entry>> m_materialEntries;
};
