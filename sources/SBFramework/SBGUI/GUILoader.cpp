#include "SBFramework/SBGUI/GUILoader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include <pugixml.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/AvatarMirror.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/Draggable.h"
#include "SBFramework/SBGUI/Keyboard.h"
#include "SBFramework/SBGUI/Histogram.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/ScrubbingSlider.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBGUI/Timeline.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"

namespace {

const char* const kColourFile = "_ColorVariables.xml";

const char* SkipSpace(const char* at, const char* end) {
  while (at < end && std::isspace(static_cast<unsigned char>(*at))) ++at;
  return at;
}

// Decimal readings that do not depend on the process locale (documents are
// written with a decimal point). Like atoi / atof: leading blanks skipped,
// the longest number read, 0 when there is none.
int ReadInt(const std::string& text) {
  const char* end = text.data() + text.size();
  const char* at = SkipSpace(text.data(), end);
  if (at < end && *at == '+') ++at;
  long long value = 0;
  std::from_chars(at, end, value);
  return static_cast<int>(value);
}

float ReadFloat(const std::string& text) {
  const char* end = text.data() + text.size();
  const char* at = SkipSpace(text.data(), end);
  if (at < end && *at == '+') ++at;
  double value = 0.0;
  const auto result = std::from_chars(at, end, value);
  if (result.ec != std::errc()) return 0.0f;
  return static_cast<float>(value);
}

// A colour-file part: trimmed, then a number (followed by nothing else but
// blanks) that fits a float.
bool ReadColourPart(const std::string& part, float& value) {
  const char* end = part.data() + part.size();
  const char* at = SkipSpace(part.data(), end);
  while (end > at && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
  if (at < end && *at == '+') ++at;
  const auto result = std::from_chars(at, end, value);
  return result.ec == std::errc() && result.ptr == end;
}

std::string ReadAll(const SB::FileHandle& file) { return file.ReadAllText(); }

}  // namespace

std::vector<std::string> SplitString(const std::string& text, char delimiter) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (from < text.size()) {
    const size_t at = text.find(delimiter, from);
    if (at == std::string::npos) {
      parts.push_back(text.substr(from));
      break;
    }
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  return parts;
}

std::shared_ptr<SB::Shape> GUILoader::UnitQuad() {
  // Every widget's quad is the same unit square and is never changed, so the
  // widgets alive share one; it goes with the last of them.
  std::shared_ptr<SB::Shape> quad = m_unitQuad.lock();
  if (!quad) {
    quad = std::make_shared<SB::QuadShape>();
    SB::Shape::Rebuild(*quad, glm::vec2(0.0f), glm::vec2(1.0f));
    m_unitQuad = quad;
  }
  return quad;
}

GUILoader& GUILoader::GetInstance() {
  static GUILoader* instance = new GUILoader();
  return *instance;
}

void GUILoader::SetResourcePath(const std::string& path) {
  m_resourcePath = path;
  ReloadColorVariables();
}

void GUILoader::ReloadColorVariables() {
  m_colours.clear();
  const std::string path = m_resourcePath + kColourFile;
  SB::FileHandle file =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::Resources);
  if (!file.Valid()) return;
  const std::string bytes = ReadAll(file);
  pugi::xml_document document;
  document.load_buffer(bytes.data(), bytes.size());
  const pugi::xml_node root = document.first_child();
  for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling("color")) {
    const std::string name = node.attribute("name").value();
    const std::string text = node.attribute("value").value();
    const std::vector<std::string> parts = SplitString(text, ',');
    glm::vec4 colour(0.0f);
    bool good = parts.size() >= 4;
    for (size_t i = 0; good && i < 4; ++i) {
      float value = 0.0f;
      good = ReadColourPart(parts[i], value);
      colour[static_cast<int>(i)] = value * (1.0f / 255.0f);
    }
    if (!good) {
      VLERROR("%s: color variable '%s' has the value '%s', which is not four numbers; skipped",
              path.c_str(), name.c_str(), text.c_str());
      continue;
    }
    m_colourTexts[name] = text;
    m_colours[name] = colour;
  }
}

glm::vec4 GUILoader::GetColorVariable(const std::string& name) const {
  const auto it = m_colours.find(name);
  if (it == m_colours.end()) {
    VLERROR("Unknown color variable %s requested.", name.c_str());
    return glm::vec4(0.0f);
  }
  return it->second;
}

void GUILoader::RegisterActor(const std::string& name, GUIActor* prototype) {
  m_actors[name].reset(prototype);
}

int GUILoader::AlignmentFromWords(const std::string& align0, const std::string& align1) {
  static const struct {
    const char* word;
    int flag;
  } kWords[] = {{"TOP", 1},  {"BOTTOM", 2}, {"VCENTER", 4},
                {"LEFT", 8}, {"RIGHT", 16}, {"HCENTER", 32}};
  auto flagOf = [](const std::string& word) {
    for (const auto& entry : kWords)
      if (word == entry.word) return entry.flag;
    return 0;
  };
  int alignment = Label::kDefaultAlignment;
  if (const int first = flagOf(align0)) alignment = first;
  alignment |= flagOf(align1);
  return alignment;
}

GUIWidget* GUILoader::LoadDOC(const char* file) {
  Print(LOG_INFO, "GUILoader::LoadDOC Reading GUI xml file: %s", file);
  Print(LOG_INFO, "Reading SchemeFile: %s", file);
  SB::FileHandle handle = SB::FileSystem::OpenFile(m_resourcePath + file, SB::IFile::FILE_READ,
                                                   SB::Location::Resources);
  if (!handle.Valid()) {
    VLERROR("Missing file: %s", file);
    return nullptr;
  }
  const std::string bytes = ReadAll(handle);
  pugi::xml_document document;
  document.load_buffer(bytes.data(), bytes.size());
  const pugi::xml_node body = document.first_child().child("body");
  if (!body) {
    VLERROR("No root node in document!");
    return nullptr;
  }
  GUIWidget* root = ParseElement(body);
  root->AddAnchor(AnchorTerm::TOP, AnchorTerm::ABS, 0.0f);
  root->AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, 0.0f);
  root->AddAnchor(AnchorTerm::RIGHT, AnchorTerm::ABS, 0.0f);
  root->AddAnchor(AnchorTerm::BOTTOM, AnchorTerm::ABS, 0.0f);
  return root;
}

GUIWidget* GUILoader::ParseElement(const pugi::xml_node& element) {
  const std::string name = element.attribute("name").value();
  const std::string className = element.attribute("class").value();

  int fontStyle = 0;
  int alignment = Label::kDefaultAlignment;
  std::string text;
  if (className == "Label" || className == "Textbox") {
    fontStyle = TextEngine::GetInstance().GetFontStyleIndex(element.attribute("font").value());
    alignment = AlignmentFromWords(element.attribute("align0").value(),
                                   element.attribute("align1").value());
    text = element.attribute("text").value();
  }

  // The classes whose proxy gets a program and a material (a text box's
  // material is made but the box draws text only).
  const bool takesProxy = className == "Static" || className == "Button" ||
                          className == "CheckBox" || className == "Keyboard" ||
                          className == "Textbox" || className == "Slider" ||
                          className == "ScrubbingSlider" || className == "DoubleSlider" ||
                          className == "DoubleScrubbingSlider" || className == "MultiSlider" ||
                          className == "MultiScrubbingSlider" || className == "SeekBar" ||
                          className == "ScrollWindow" || className == "ScrollWindowNoDrag" ||
                          className == "Draggable" || className == "DraggableWindow" ||
                          className == "RadioButton" || className == "Histogram" ||
                          className == "Timeline";

  SB::RenderProxy proxy;
  if (const pugi::xml_node proxyNode = element.child("proxy")) {
    const std::string shader = proxyNode.attribute("shader").value();
    static const char* const kTextureAttributes[4] = {"texture0", "texture1", "texture2",
                                                      "texture3"};
    const char* textures[4];
    for (int i = 0; i < 4; ++i) textures[i] = proxyNode.attribute(kTextureAttributes[i]).value();
    const std::string radius = proxyNode.attribute("radius").value();
    const std::string uv0 = proxyNode.attribute("uv0").value();
    const std::string uvt = proxyNode.attribute("uvt").value();
    std::string colour = proxyNode.attribute("color").value();
    if (!colour.empty() && colour[0] == '$') {
      const std::string variable = colour.substr(1);
      const auto it = m_colourTexts.find(variable);
      if (it != m_colourTexts.end()) {
        colour = it->second;
      } else {
        VLERROR("Unknown color variable %s found while parsing GUI XML.", variable.c_str());
        colour = variable;
      }
    }
    proxy.SetMesh(UnitQuad());
    if (takesProxy) {
      SB::Shader* program =
          SB::ShaderManager::GetInstance().GetShader(shader + ".fs", shader + ".vs", "");
      std::shared_ptr<SB::Material> material =
          SB::MaterialManager::GetInstance().CreateMaterial(name, program);
      std::shared_ptr<SB::MaterialInstance> instance = material->CreateInstance(name);
      for (const char* texture : textures)
        if (*texture)
          instance->AddTexture(SB::TextureManager::GetInstance().GetTexture(texture, false));
      proxy.SetMaterial(instance);
      if (!radius.empty()) proxy.SetRadius(ReadFloat(radius));
      const std::vector<std::string> parts = SplitString(colour, ',');
      if (parts.size() == 4) {
        glm::vec4 rgba;
        for (int i = 0; i < 4; ++i)
          rgba[i] = static_cast<float>(ReadInt(parts[static_cast<size_t>(i)]) & 0xff) / 255.0f;
        proxy.SetColor(rgba);
      }
      const std::vector<std::string> offset = SplitString(uv0, ',');
      if (offset.size() == 2)
        proxy.SetUVOffset(glm::vec2(static_cast<float>(ReadInt(offset[0]) & 0xff),
                                    static_cast<float>(ReadInt(offset[1]) & 0xff)));
      const std::vector<std::string> tiling = SplitString(uvt, ',');
      if (tiling.size() == 2)
        proxy.SetUVTiling(glm::vec2(static_cast<float>(ReadInt(tiling[0]) & 0xff),
                                    static_cast<float>(ReadInt(tiling[1]) & 0xff)));
    }
  }

  std::vector<AnchorTerm> anchors;
  if (const pugi::xml_node position = element.child("position"))
    for (const pugi::xml_attribute attribute : position.attributes())
      anchors.push_back(AnchorTerm::FromAttribute(attribute.name(), ReadFloat(attribute.value())));

  const std::string action = element.attribute("action").value();
  const std::string argument = element.attribute("argument").value();

  GUIActor* actor = nullptr;
  const auto found = m_actors.find(element.attribute("actor").value());
  if (found != m_actors.end() && found->second) actor = found->second->Clone();

  // A missing step attribute selects the class's default step.
  auto step = [&element](const char* attribute) {
    const pugi::xml_attribute value = element.attribute(attribute);
    return value ? ReadFloat(value.value()) : -1.0f;
  };

  GUIWidget* widget = nullptr;
  if (className == "Static") {
    widget = new GUIWidget();
    widget->SetNameAndActor(name, actor);
    widget->SetRenderProxy(proxy);
  } else if (className == "Timeline") {
    Timeline* timeline = new Timeline();
    timeline->SetNameAndActor(name, actor);
    timeline->SetRenderProxy(proxy);
    // Seconds as milliseconds, within what the axis can hold.
    const pugi::xml_attribute secondsText = element.attribute("seconds");
    double seconds = secondsText ? ReadFloat(secondsText.value()) : 10.0;
    if (!(seconds == seconds)) seconds = 0.0;
    timeline->SetDuration(
        static_cast<int32_t>(std::clamp(seconds * 1000.0, -2147483648.0, 2147483647.0)));
    for (const AnchorTerm& term : anchors) {
      if (term.kind != AnchorTerm::WIDTH) continue;
      timeline->SetBaseWidth(term.value);
      break;
    }
    widget = timeline;
  } else if (className == "Histogram") {
    Histogram* histogram = new Histogram();
    histogram->SetNameAndActor(name, actor);
    histogram->SetRenderProxy(proxy);
    widget = histogram;
  } else if (className == "RadioButton") {
    // The group takes no actor.
    delete actor;
    RadioButton* group = new RadioButton(action, name);
    group->SetRenderProxy(proxy);
    widget = group;
  } else if (className == "Button" || className == "CheckBox") {
    Button* button = className == "Button" ? new Button() : new CheckBox();
    button->SetNameAndActor(name, actor);
    button->SetRenderProxy(proxy);
    button->SetAction(action);
    button->SetArgument(argument);
    if (className == "CheckBox") {
      button->SetChecked(element.attribute("checked").as_bool(false));
    } else {
      // A plain button's first u_checked and u_enabled reach its material
      // too; left at the material's zero, the GUI program would draw every
      // fresh button as disabled.
      button->SetEnabled(true);
    }
    widget = button;
  } else if (className == "Keyboard") {
    Keyboard* keyboard = new Keyboard();
    keyboard->SetNameAndActor(name, actor);
    keyboard->SetRenderProxy(proxy);
    keyboard->SetAction(action);
    widget = keyboard;
  } else if (className == "Label") {
    Label* label = new Label();
    label->SetNameAndActor(name, actor);
    label->SetText(text);
    label->SetFontStyle(fontStyle);
    label->SetAlignment(alignment);
    widget = label;
  } else if (className == "Textbox") {
    Textbox* box = new Textbox();
    box->SetNameAndActor(name, actor);
    box->SetText(text);
    box->SetFontStyle(fontStyle);
    box->SetNumeric(element.attribute("numeric").as_bool(false));
    widget = box;
  } else if (className == "Slider" || className == "ScrubbingSlider") {
    Slider* slider = className == "Slider" ? new Slider() : new ScrubbingSlider();
    slider->SetNameAndActor(name, actor);
    slider->SetRenderProxy(proxy);
    slider->SetRange(ReadFloat(element.attribute("min").value()),
                     ReadFloat(element.attribute("max").value()));
    slider->SetIncrement(step("increment"));
    slider->SetAction(action);
    slider->SetArgument(argument);
    widget = slider;
  } else if (className == "DoubleSlider" || className == "DoubleScrubbingSlider") {
    DoubleSlider* slider =
        className == "DoubleSlider" ? new DoubleSlider() : new DoubleScrubbingSlider();
    slider->SetNameAndActor(name, actor);
    slider->SetRenderProxy(proxy);
    slider->SetRange(ReadFloat(element.attribute("min").value()),
                     ReadFloat(element.attribute("max").value()));
    slider->SetSteps(step("minIncrement"), step("minDecrement"), step("maxIncrement"),
                     step("maxDecrement"));
    slider->SetAction(action);
    slider->SetArgument(argument);
    widget = slider;
  } else if (className == "MultiSlider" || className == "MultiScrubbingSlider") {
    MultiSlider* slider =
        className == "MultiSlider" ? new MultiSlider() : new MultiScrubbingSlider();
    slider->SetNameAndActor(name, actor);
    slider->SetRenderProxy(proxy);
    slider->SetRange(ReadFloat(element.attribute("min").value()),
                     ReadFloat(element.attribute("max").value()));
    slider->SetAction(action);
    slider->SetArgument(argument);
    widget = slider;
  } else if (className == "SeekBar") {
    SeekBar* bar = new SeekBar();
    bar->SetNameAndActor(name, actor);
    bar->SetRenderProxy(proxy);
    bar->SetAction(action);
    bar->SetArgument(argument);
    widget = bar;
  } else if (className == "Draggable") {
    Draggable* handle = new Draggable();
    handle->SetNameAndActor(name, actor);
    handle->SetRenderProxy(proxy);
    handle->SetAction(action);
    widget = handle;
  } else if (className == "DraggableWindow") {
    DraggableWindow* window = new DraggableWindow();
    window->SetNameAndActor(name, actor);
    window->SetRenderProxy(proxy);
    window->SetAction(action);
    window->SetArgument(argument);
    widget = window;
  } else if (className == "ScrollWindow" || className == "ScrollWindowNoDrag") {
    ScrollWindow* window =
        className == "ScrollWindow" ? new ScrollWindow() : new ScrollWindowNoDrag();
    window->SetNameAndActor(name, actor);
    window->SetRenderProxy(proxy);
    window->SetScrollingLength(ReadFloat(element.attribute("internalLengthPt").value()));
    const std::string direction = element.attribute("direction").value();
    if (direction == "horizontal")
      window->SetHorizontal();
    else
      window->SetVertical();
    widget = window;
  } else if (className == "TriangleMesh") {
    // The avatar mirror: its layers are given by its owner, it has no proxy.
    AvatarMirror* mirror = new AvatarMirror();
    mirror->SetNameAndActor(name, actor);
    widget = mirror;
  } else {
    // Unknown or empty class: an invisible container.
    widget = new GUIWidget();
    widget->SetNameAndActor(name, actor);
  }

  for (const AnchorTerm& term : anchors) widget->AddAnchor(term.kind, term.unit, term.value);
  for (pugi::xml_node child = element.child("element"); child;
       child = child.next_sibling("element"))
    if (GUIWidget* built = ParseElement(child)) widget->AddChild(built);
  return widget;
}
