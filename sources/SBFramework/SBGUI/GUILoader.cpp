#include "SBFramework/SBGUI/GUILoader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include <pugixml.hpp>

#include "SBEvents/ActionIds.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBBlockPool.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/AvatarMirror.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/Draggable.h"
#include "SBFramework/SBGUI/Histogram.h"
#include "SBFramework/SBGUI/Keyboard.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/ScrubbingSlider.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBGUI/Timeline.h"
#include "SBFramework/SBGUI/internal/SameText.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"

using SBGUIText::SameText;
using SBGUIText::SameWord;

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

// The plain decimals of up to 15 digits that almost every value is, read
// directly: their digits as an integer and ten to the power of the
// fraction's length are both exact doubles, so one division rounds the
// quotient exactly as from_chars rounds the decimal. `within(p)` tells
// whether p is still inside the text. False for anything else.
template <typename Within>
bool ReadPlainDecimal(const char* p, Within within, float& result) {
  static constexpr double kTens[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = within(p) && *p == '-';
  if (negative) ++p;
  uint64_t digits = 0;
  int count = 0, fraction = 0;
  for (; within(p) && *p >= '0' && *p <= '9'; ++p, ++count) digits = digits * 10 + (*p - '0');
  if (within(p) && *p == '.') {
    for (++p; within(p) && *p >= '0' && *p <= '9'; ++p, ++count, ++fraction)
      digits = digits * 10 + (*p - '0');
  }
  if (count == 0 || count > 15 || (within(p) && (*p == 'e' || *p == 'E'))) return false;
  double value = static_cast<double>(digits);
  if (fraction > 0) value /= kTens[fraction];
  result = static_cast<float>(negative ? -value : value);
  return true;
}

// What std::from_chars gives for the text at `at` (0 when it reads no
// number), after the blanks and one '+' atoll-style readers skip.
float ReadDecimal(const char* at, const char* end) {
  at = SkipSpace(at, end);
  if (at < end && *at == '+') ++at;
  float plain = 0.0f;
  if (ReadPlainDecimal(at, [end](const char* p) { return p < end; }, plain)) return plain;
  double value = 0.0;
  const auto result = std::from_chars(at, end, value);
  if (result.ec != std::errc()) return 0.0f;
  return static_cast<float>(value);
}

float ReadFloat(const std::string& text) {
  return ReadDecimal(text.data(), text.data() + text.size());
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

// What a "proxy" element's attributes give, read once per distinct set of
// values in a document: widgets of one look share it.
struct GUILoader::ProxyLook {
  std::string unknownVariable;  // a colour variable the colour file lacks
  bool hasRadius = false;
  float radius = 0.0f;
  bool hasColour = false;
  glm::vec4 colour{0.0f};
  // The colour as a proxy stores it, worked out once for the look.
  glm::vec4 storedColour{0.0f};
  bool hasOffset = false;
  glm::vec2 offset{0.0f};
  bool hasTiling = false;
  glm::vec2 tiling{1.0f};
  std::string shader;
  std::string textureNames[4];
  // Fetched when the first widget of a class that takes the proxy needs them.
  bool fetched = false;
  SB::Shader* program = nullptr;
  std::vector<SB::TexturePtr> textures;
  // The program's parameters, read once; each widget's material copies them.
  std::shared_ptr<SB::Material> prototype;
  // Where the widget uniforms are in the prototype's table, which every
  // widget material of the look shares.
  int uniforms[GUIWidget::U_COUNT] = {-1, -1, -1, -1, -1};
  // The same for a button's two inputs.
  Button::ShaderInputs buttonInputs;
  // The unit quad, asked for once per look rather than per widget.
  std::shared_ptr<SB::Shape> quad;
};

struct GUILoader::ProxyLooks {
  // By the values the loader reads (so one look per distinct set), and by
  // the element's attributes as written, which is quicker to key on; the
  // looks stay where they are made, so the second map can point into the
  // first.
  std::unordered_map<std::string, ProxyLook> looks;
  std::unordered_map<std::string, ProxyLook*> asWritten;
  std::string key;
  // A few entries of asWritten, in the order they were first matched: a
  // page repeats a handful of looks in the same order over and over, and
  // comparing an element's attributes in place with these lists, from the
  // one matched last on, costs less than making its key and hashing it.
  struct Recent {
    const std::string* written = nullptr;  // a key of asWritten (nodes stay put)
    ProxyLook* look = nullptr;
  };
  static constexpr size_t kRecent = 8;
  Recent recent[kRecent];
  size_t recentCount = 0;
  size_t lastRecent = 0;  // the entry matched last
  size_t nextSlot = 0;    // the entry a new one replaces once all are taken

  void Remember(const std::string& written, ProxyLook* look) {
    if (recentCount < kRecent) {
      lastRecent = recentCount++;
    } else {
      lastRecent = nextSlot;
      nextSlot = (nextSlot + 1) % kRecent;
    }
    recent[lastRecent] = Recent{&written, look};
  }
  // The last font name's style index.
  bool fontKnown = false;
  std::string fontName;
  int fontStyle = 0;
  // The button actions' interned ids (a page's buttons share a few actions,
  // and interning takes the table's lock): the first few texts, looked up in
  // order, and any later one interned each time.
  static constexpr size_t kActions = 8;
  std::vector<std::pair<std::string, uint32_t>> actions;

  uint32_t ActionId(const char* action) {
    for (const auto& [text, id] : actions)
      if (SameText(text.c_str(), action)) return id;
    const uint32_t id = SB::ActionIds::Intern(action);
    if (actions.size() < kActions) actions.emplace_back(action, id);
    return id;
  }
  // One element's anchor terms, read before its widget is made and handed
  // to it before its children are built: one buffer serves the document.
  std::vector<AnchorTerm> anchors;
  // The element children of the elements being built, each element's after
  // its parent's.
  std::vector<pugi::xml_node> children;
  // The actor prototype of an element without an actor attribute (the
  // registry's entry for no name, if any), found once per document: the
  // registry does not change while a document loads.
  bool blankActorKnown = false;
  GUIActor* blankActor = nullptr;
  // The registry entries of the materials the document made when it was
  // loaded last (none outside LoadDOC), and the one the next material is
  // expected at.
  std::vector<SB::MaterialManager::Entry>* materialEntries = nullptr;
  size_t nextMaterial = 0;
};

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
  // widgets alive share one; it goes with the last of them. Its buffers
  // belong to the GL context they were made in: once that context's
  // programs have been released, a widget kept from it must not lend its
  // quad to widgets drawn in the next one (the old buffer names would draw
  // whatever the new context gave those names).
  const uint64_t generation = SB::ShaderManager::GetInstance().GetGeneration();
  std::shared_ptr<SB::Shape> quad = m_unitQuad.lock();
  if (!quad || m_unitQuadGeneration != generation) {
    quad = std::make_shared<SB::QuadShape>();
    SB::Shape::Rebuild(*quad, glm::vec2(0.0f), glm::vec2(1.0f));
    m_unitQuad = quad;
    m_unitQuadGeneration = generation;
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
  // Parsed in place in the loader's own buffer, kept from one document to
  // the next: a fresh copy per document cost more than reading it.
  const size_t size = handle.GetSize();
  const size_t start = handle.Tell();
  // Only the bytes the file does not fill are cleared: zeroing the whole
  // buffer first cost as much as a tenth of the parse.
  m_documentBytes.resize(size);
  size_t read = 0;
  if (start < size) handle.Read(m_documentBytes.data(), size - start, &read);
  std::fill(m_documentBytes.begin() + static_cast<ptrdiff_t>(read), m_documentBytes.end(), '\0');
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer_inplace(m_documentBytes.data(), m_documentBytes.size());
  if (!parsed) {
    // The parser stops at the fault and what it read before is used; the
    // line is counted in the file again (parsing in place changed the
    // buffer).
    const std::string bytes = SB::FileSystem::OpenFile(m_resourcePath + file, SB::IFile::FILE_READ,
                                                       SB::Location::Resources)
                                  .ReadAllText();
    const auto offset =
        std::min(static_cast<size_t>(std::max<ptrdiff_t>(parsed.offset, 0)), bytes.size());
    const long line =
        1 + std::count(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(offset), '\n');
    Print(LOG_WARNING, "GUI document %s is not well-formed: %s (line %ld)", file,
          parsed.description(), line);
  }
  const pugi::xml_node body = document.first_child().child("body");
  if (!body) {
    VLERROR("No root node in document! (%s)", file);
    return nullptr;
  }
  ProxyLooks looks;
  // The pending children of every element on the way down: a bench-sized
  // document's widest row and its ancestors' fit without growing.
  looks.children.reserve(64);
  looks.materialEntries = &m_materialEntries[file];
  GUIWidget* root = Build(body, looks);
  root->AddAnchor(AnchorTerm::TOP, AnchorTerm::ABS, 0.0f);
  root->AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, 0.0f);
  root->AddAnchor(AnchorTerm::RIGHT, AnchorTerm::ABS, 0.0f);
  root->AddAnchor(AnchorTerm::BOTTOM, AnchorTerm::ABS, 0.0f);
  return root;
}

namespace {

// One step of a walk over attributes or child nodes: the handle's name, and
// whether the walk goes on. Each question asked of a handle is a library
// call: the name (which an empty handle gives as "") is asked first, and the
// handle itself only when the name is empty, which no parsed attribute's or
// element's is.
template <typename Handle>
bool Named(const Handle& handle, const char*& name) {
  name = handle.name();
  return *name || handle;
}

// An element attribute's text as the loader reads it, kept as the text
// itself: a default attribute handle is made, and each of its questions
// asked, by a library call. Reads like the handle: no attribute gives "",
// false and the given default.
struct AttributeText {
  const char* text = nullptr;
  explicit operator bool() const { return text != nullptr; }
  const char* value() const { return text ? text : ""; }
  bool as_bool(bool fallback) const {
    if (!text) return fallback;
    const char first = *text;
    return first == '1' || first == 't' || first == 'T' || first == 'y' || first == 'Y';
  }
};

// The element attributes the loader reads, each the first of its name (as a
// lookup by name finds it), gathered in one pass over the element.
struct ElementAttributes {
  enum Field {
    kName, kClass, kFont, kAlign0, kAlign1, kText, kNumeric, kChecked, kAction, kArgument, kActor,
    kSeconds, kMin, kMax, kIncrement, kMinIncrement, kMinDecrement, kMaxIncrement, kMaxDecrement,
    kInternalLengthPt, kDirection, kNone, kCount = kNone
  };
  // The field's text when the element has the attribute. The texts of the
  // others are never written, nor read: a widget's element has a few of the
  // names, and clearing every field (and keeping a reference member per
  // name) cost more than reading them.
  AttributeText Get(Field field) const {
    return (taken & (1u << field)) ? AttributeText{texts[field]} : AttributeText{};
  }
  AttributeText name() const { return Get(kName); }
  AttributeText className() const { return Get(kClass); }
  AttributeText font() const { return Get(kFont); }
  AttributeText align0() const { return Get(kAlign0); }
  AttributeText align1() const { return Get(kAlign1); }
  AttributeText text() const { return Get(kText); }
  AttributeText numeric() const { return Get(kNumeric); }
  AttributeText checked() const { return Get(kChecked); }
  AttributeText action() const { return Get(kAction); }
  AttributeText argument() const { return Get(kArgument); }
  AttributeText actor() const { return Get(kActor); }
  AttributeText seconds() const { return Get(kSeconds); }
  AttributeText min() const { return Get(kMin); }
  AttributeText max() const { return Get(kMax); }
  AttributeText increment() const { return Get(kIncrement); }
  AttributeText minIncrement() const { return Get(kMinIncrement); }
  AttributeText minDecrement() const { return Get(kMinDecrement); }
  AttributeText maxIncrement() const { return Get(kMaxIncrement); }
  AttributeText maxDecrement() const { return Get(kMaxDecrement); }
  AttributeText internalLengthPt() const { return Get(kInternalLengthPt); }
  AttributeText direction() const { return Get(kDirection); }

  explicit ElementAttributes(const pugi::xml_node& element) {
    // Picked by the name's first letter and then compared whole: most
    // letters start one name, and the walk makes no string views (which
    // measure every name) of the attributes. Which fields are taken is kept
    // here rather than asked of each attribute handle, a library call.
    const char* key = nullptr;
    for (pugi::xml_attribute attribute = element.first_attribute(); Named(attribute, key);
         attribute = attribute.next_attribute()) {
      Field field = kNone;
      switch (key[0]) {
        case 'n':
          field = Match(key, "name", kName, "numeric", kNumeric);
          break;
        case 'c':
          field = Match(key, "class", kClass, "checked", kChecked);
          break;
        case 'f':
          field = Match(key, "font", kFont);
          break;
        case 't':
          field = Match(key, "text", kText);
          break;
        case 'a':
          field = Match(key, "action", kAction, "argument", kArgument, "actor", kActor, "align0",
                        kAlign0, "align1", kAlign1);
          break;
        case 's':
          field = Match(key, "seconds", kSeconds);
          break;
        case 'm':
          field = Match(key, "min", kMin, "max", kMax, "minIncrement", kMinIncrement,
                        "minDecrement", kMinDecrement, "maxIncrement", kMaxIncrement,
                        "maxDecrement", kMaxDecrement);
          break;
        case 'i':
          field = Match(key, "increment", kIncrement, "internalLengthPt", kInternalLengthPt);
          break;
        case 'd':
          field = Match(key, "direction", kDirection);
          break;
        default:
          break;
      }
      if (field == kNone || (taken & (1u << field))) continue;
      taken |= 1u << field;
      texts[field] = attribute.value();
    }
  }

 private:
  uint32_t taken = 0;
  const char* texts[kCount];

  static Field Match(const char*) { return kNone; }
  template <std::size_t N, typename... Rest>
  static Field Match(const char* key, const char (&candidate)[N], Field field,
                     const Rest&... rest) {
    if (SameWord(key, candidate)) return field;
    return Match(key, rest...);
  }
};

enum class WidgetClass {
  Container,
  Static,
  Timeline,
  Histogram,
  RadioButton,
  Button,
  CheckBox,
  Keyboard,
  Label,
  Textbox,
  Slider,
  ScrubbingSlider,
  DoubleSlider,
  DoubleScrubbingSlider,
  MultiSlider,
  MultiScrubbingSlider,
  SeekBar,
  Draggable,
  DraggableWindow,
  ScrollWindow,
  ScrollWindowNoDrag,
  TriangleMesh,
};

WidgetClass ClassOf(const char* name) {
  // Picked by the first letter, then compared whole with the few names of
  // that letter (every widget's element names its class).
  switch (name[0]) {
    case 'S':
      if (SameWord(name, "Static")) return WidgetClass::Static;
      if (SameWord(name, "Slider")) return WidgetClass::Slider;
      if (SameWord(name, "ScrubbingSlider")) return WidgetClass::ScrubbingSlider;
      if (SameWord(name, "SeekBar")) return WidgetClass::SeekBar;
      if (SameWord(name, "ScrollWindow")) return WidgetClass::ScrollWindow;
      if (SameWord(name, "ScrollWindowNoDrag")) return WidgetClass::ScrollWindowNoDrag;
      break;
    case 'T':
      if (SameWord(name, "Timeline")) return WidgetClass::Timeline;
      if (SameWord(name, "Textbox")) return WidgetClass::Textbox;
      if (SameWord(name, "TriangleMesh")) return WidgetClass::TriangleMesh;
      break;
    case 'H':
      if (SameWord(name, "Histogram")) return WidgetClass::Histogram;
      break;
    case 'R':
      if (SameWord(name, "RadioButton")) return WidgetClass::RadioButton;
      break;
    case 'B':
      if (SameWord(name, "Button")) return WidgetClass::Button;
      break;
    case 'C':
      if (SameWord(name, "CheckBox")) return WidgetClass::CheckBox;
      break;
    case 'K':
      if (SameWord(name, "Keyboard")) return WidgetClass::Keyboard;
      break;
    case 'L':
      if (SameWord(name, "Label")) return WidgetClass::Label;
      break;
    case 'D':
      if (SameWord(name, "DoubleSlider")) return WidgetClass::DoubleSlider;
      if (SameWord(name, "DoubleScrubbingSlider")) return WidgetClass::DoubleScrubbingSlider;
      if (SameWord(name, "Draggable")) return WidgetClass::Draggable;
      if (SameWord(name, "DraggableWindow")) return WidgetClass::DraggableWindow;
      break;
    case 'M':
      if (SameWord(name, "MultiSlider")) return WidgetClass::MultiSlider;
      if (SameWord(name, "MultiScrubbingSlider")) return WidgetClass::MultiScrubbingSlider;
      break;
    default:
      break;
  }
  return WidgetClass::Container;
}

// AlignmentFromWords for attribute texts, without making strings of them.
int AlignmentOf(const char* align0, const char* align1) {
  // The first letter picks the one word a text can be.
  auto flagOf = [](const char* word) -> int {
    switch (word[0]) {
      case 'T':
        return SameWord(word, "TOP") ? Label::TOP : 0;
      case 'B':
        return SameWord(word, "BOTTOM") ? Label::BOTTOM : 0;
      case 'V':
        return SameWord(word, "VCENTER") ? Label::VCENTER : 0;
      case 'L':
        return SameWord(word, "LEFT") ? Label::LEFT : 0;
      case 'R':
        return SameWord(word, "RIGHT") ? Label::RIGHT : 0;
      case 'H':
        return SameWord(word, "HCENTER") ? Label::HCENTER : 0;
      default:
        return 0;
    }
  };
  int alignment = Label::kDefaultAlignment;
  if (const int first = flagOf(align0)) alignment = first;
  alignment |= flagOf(align1);
  return alignment;
}

// The child element names the loader reads; the first letter settles most.
bool IsElementNode(const char* name) { return SameWord(name, "element"); }

// ReadDecimal of a whole attribute text: plain decimals are read up to the
// terminating zero without measuring the text first.
float ReadFloatText(const char* const text) {
  // A whole number of up to seven digits, which most anchor values are: it
  // and its float are exact, so it is read in one pass with nothing else to
  // decide.
  if (text[0] >= '0' && text[0] <= '9') {
    uint32_t digits = static_cast<uint32_t>(text[0] - '0');
    const char* q = text + 1;
    for (; *q >= '0' && *q <= '9' && q - text < 7; ++q)
      digits = digits * 10 + static_cast<uint32_t>(*q - '0');
    if (*q == '\0') return static_cast<float>(digits);
  }
  const char* p = text;
  // A value that starts with a digit (almost every one) has no blanks to
  // skip, and the locale's blank test is a library call per text.
  if (!(*p >= '0' && *p <= '9'))
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+') ++p;
  float plain = 0.0f;
  if (ReadPlainDecimal(p, [](const char* q) { return *q != '\0'; }, plain)) return plain;
  return ReadDecimal(text, text + std::strlen(text));
}

float ReadFloat(const pugi::xml_attribute& attribute) { return ReadFloatText(attribute.value()); }
float ReadFloat(const AttributeText& attribute) { return ReadFloatText(attribute.value()); }

}  // namespace

const GUILoader::ProxyLook& GUILoader::LookOf(const pugi::xml_node& proxyNode, ProxyLooks& looks) {
  // The attributes as written, each name and value ended by a zero byte
  // (which neither can hold), so no two different lists share a key. Most
  // elements repeat a list seen before in the document.
  std::string written;
  {
    // The texts of an element's first attributes (a proxy has a few),
    // asked of the document once.
    constexpr int kGathered = 16;
    const char* texts[2 * kGathered];
    int count = 0;
    bool gatheredAll = true;
    const char* name = nullptr;
    for (pugi::xml_attribute attribute = proxyNode.first_attribute(); Named(attribute, name);
         attribute = attribute.next_attribute()) {
      if (count == kGathered) {
        gatheredAll = false;
        break;
      }
      texts[2 * count] = name;
      texts[2 * count + 1] = attribute.value();
      ++count;
    }
    if (gatheredAll) {
      // Whether the texts, each with its zero, are the whole list `written`.
      auto sameList = [&](const std::string& list) {
        const char* at = list.c_str();
        const char* const end = at + list.size();
        for (int i = 0; i < 2 * count; ++i) {
          if (at == end) return false;
          const char* text = texts[i];
          // Stops at the list's zero at the latest, which every text in it
          // ends with: never past the list.
          while (*text != '\0' && *text == *at) ++text, ++at;
          if (*text != '\0' || *at != '\0') return false;
          ++at;
        }
        return at == end;
      };
      // An element most often repeats the list of the one before, or of the
      // one that followed that list last time: the search starts there.
      for (size_t n = 0, i = looks.lastRecent; n < looks.recentCount; ++n) {
        if (sameList(*looks.recent[i].written)) {
          looks.lastRecent = i;
          return *looks.recent[i].look;
        }
        if (++i == looks.recentCount) i = 0;
      }
    }
    std::string& key = looks.key;
    key.clear();
    for (int i = 0; i < 2 * count; ++i) {
      key.append(texts[i]);
      key.push_back('\0');
    }
    if (!gatheredAll) {
      // The rest of a longer list, from the first attribute not gathered.
      pugi::xml_attribute attribute = proxyNode.first_attribute();
      for (int i = 0; i < count; ++i) attribute = attribute.next_attribute();
      for (; Named(attribute, name); attribute = attribute.next_attribute()) {
        key.append(name);
        key.push_back('\0');
        key.append(attribute.value());
        key.push_back('\0');
      }
    }
    const auto found = looks.asWritten.find(key);
    if (found != looks.asWritten.end()) {
      looks.Remember(found->first, found->second);
      return *found->second;
    }
    written = key;
  }

  static constexpr std::string_view kNames[] = {
      "shader", "texture0", "texture1", "texture2", "texture3", "radius", "uv0", "uvt", "color"};
  constexpr int kCount = static_cast<int>(std::size(kNames));
  const char* values[kCount] = {};
  for (pugi::xml_attribute attribute = proxyNode.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    const std::string_view name = attribute.name();
    for (int i = 0; i < kCount; ++i) {
      if (name != kNames[i]) continue;
      if (!values[i]) values[i] = attribute.value();
      break;
    }
  }
  // Each value with its length (its bytes) before it, so no two sets share a
  // key; lists written in another order, or with attributes the loader does
  // not read, come to the same look.
  std::string& key = looks.key;
  key.clear();
  for (const char* value : values) {
    const char* text = value ? value : "";
    const size_t length = std::strlen(text);
    key.append(reinterpret_cast<const char*>(&length), sizeof length);
    key.append(text, length);
  }
  const auto found = looks.looks.find(key);
  if (found != looks.looks.end()) {
    const auto entry = looks.asWritten.emplace(std::move(written), &found->second).first;
    looks.Remember(entry->first, entry->second);
    return found->second;
  }
  ProxyLook look;
  look.shader = values[0] ? values[0] : "";
  for (int i = 0; i < 4; ++i) look.textureNames[i] = values[1 + i] ? values[1 + i] : "";
  const std::string radius = values[5] ? values[5] : "";
  const std::string uv0 = values[6] ? values[6] : "";
  const std::string uvt = values[7] ? values[7] : "";
  std::string colour = values[8] ? values[8] : "";
  if (!colour.empty() && colour[0] == '$') {
    const std::string variable = colour.substr(1);
    const auto it = m_colourTexts.find(variable);
    if (it != m_colourTexts.end()) {
      colour = it->second;
    } else {
      look.unknownVariable = variable;
      colour = variable;
    }
  }
  if (!radius.empty()) {
    look.hasRadius = true;
    look.radius = ReadFloat(radius);
  }
  const std::vector<std::string> parts = SplitString(colour, ',');
  if (parts.size() == 4) {
    look.hasColour = true;
    for (int i = 0; i < 4; ++i)
      look.colour[i] = static_cast<float>(ReadInt(parts[static_cast<size_t>(i)]) & 0xff) / 255.0f;
    SB::RenderProxy scratch;
    scratch.SetColor(look.colour);
    look.storedColour = scratch.GetInstanceColor();
  }
  const std::vector<std::string> offset = SplitString(uv0, ',');
  if (offset.size() == 2) {
    look.hasOffset = true;
    look.offset = glm::vec2(static_cast<float>(ReadInt(offset[0]) & 0xff),
                            static_cast<float>(ReadInt(offset[1]) & 0xff));
  }
  const std::vector<std::string> tiling = SplitString(uvt, ',');
  if (tiling.size() == 2) {
    look.hasTiling = true;
    look.tiling = glm::vec2(static_cast<float>(ReadInt(tiling[0]) & 0xff),
                            static_cast<float>(ReadInt(tiling[1]) & 0xff));
  }
  ProxyLook& made = looks.looks.emplace(key, std::move(look)).first->second;
  const auto entry = looks.asWritten.emplace(std::move(written), &made).first;
  looks.Remember(entry->first, entry->second);
  return made;
}

// A shader name's program, its parameters read once into a prototype that
// every widget material of its looks copies, and where the widget and
// button inputs are in it.
struct GUILoader::LookProgram {
  SB::Shader* program = nullptr;
  std::shared_ptr<SB::Material> prototype;
  int uniforms[GUIWidget::U_COUNT] = {-1, -1, -1, -1, -1};
  Button::ShaderInputs buttonInputs;
};

const GUILoader::LookProgram& GUILoader::ProgramOf(const std::string& shader) {
  // A program, and what is read from it, lasts while the shader manager's
  // generation does; within one, the manager gives a name the same program
  // every time (and reports a missing file the first time only), so its
  // parameters are read once rather than for every document.
  const uint64_t generation = SB::ShaderManager::GetInstance().GetGeneration();
  if (generation != m_lookProgramGeneration) {
    m_lookPrograms.clear();
    m_lookProgramGeneration = generation;
  }
  std::shared_ptr<LookProgram>& slot = m_lookPrograms[shader];
  if (slot) return *slot;
  auto made = std::make_shared<LookProgram>();
  made->program = SB::ShaderManager::GetInstance().GetShader(shader + ".fs", shader + ".vs", "");
  made->prototype = std::make_shared<SB::Material>(shader, made->program);
  static const std::string kUniforms[GUIWidget::U_COUNT] = {
      "u_local2dTransform", "u_focus", "u_texture", "u_texture2", "u_dimensionsInPixels"};
  for (int i = 0; i < GUIWidget::U_COUNT; ++i)
    made->uniforms[i] = made->prototype->GetParameterIndex(kUniforms[i]);
  static const std::string kChecked = "u_checked", kEnabled = "u_enabled";
  made->buttonInputs.checked = made->prototype->GetParameterIndex(kChecked);
  made->buttonInputs.enabled = made->prototype->GetParameterIndex(kEnabled);
  slot = std::move(made);
  return *slot;
}

GUIWidget* GUILoader::ParseElement(const pugi::xml_node& element) {
  ProxyLooks looks;
  return Build(element, looks);
}

GUIWidget* GUILoader::Build(const pugi::xml_node& element, ProxyLooks& looks) {
  const ElementAttributes attributes(element);
  // The name as a string once: the material, its instance and the widget
  // each take it.
  const std::string name = attributes.name().value();
  const WidgetClass kind = ClassOf(attributes.className().value());

  int fontStyle = 0;
  int alignment = Label::kDefaultAlignment;
  const char* text = "";
  if (kind == WidgetClass::Label || kind == WidgetClass::Textbox) {
    // The styles do not change while a document loads: each font name is
    // looked up once per document.
    const char* const font = attributes.font().value();
    if (!looks.fontKnown || looks.fontName != font) {
      looks.fontName = font;
      looks.fontStyle = TextEngine::GetInstance().GetFontStyleIndex(looks.fontName);
      looks.fontKnown = true;
    }
    fontStyle = looks.fontStyle;
    alignment = AlignmentOf(attributes.align0().value(), attributes.align1().value());
    text = attributes.text().value();
  }

  // The classes whose proxy gets a program and a material (a text box's
  // material is made but the box draws text only).
  const bool takesProxy = kind != WidgetClass::Container && kind != WidgetClass::Label &&
                          kind != WidgetClass::TriangleMesh;

  // The children the loader reads, in one walk over them; the element
  // children wait on the document's stack of nodes until the widget is made.
  // (Whether each was found is kept beside it: asking a node handle is a
  // library call.)
  // (The two handles start as copies, which take no library call as an empty
  // handle's making does; each is read only once found.)
  pugi::xml_node proxyNode = element, position = element;
  bool hasProxy = false, hasPosition = false;
  std::vector<pugi::xml_node>& pending = looks.children;
  const size_t firstChild = pending.size();
  const char* childName = nullptr;
  for (pugi::xml_node child = element.first_child(); Named(child, childName);
       child = child.next_sibling()) {
    if (IsElementNode(childName)) {
      pending.push_back(child);
    } else if (!hasProxy && SameWord(childName, "proxy")) {
      proxyNode = child;
      hasProxy = true;
    } else if (!hasPosition && SameWord(childName, "position")) {
      position = child;
      hasPosition = true;
    }
  }

  // Only the classes that take a proxy get the look; it goes straight into
  // the widget's own proxy once the widget is made.
  ProxyLook* look = nullptr;
  if (hasProxy) {
    ProxyLook& found = const_cast<ProxyLook&>(LookOf(proxyNode, looks));
    if (!found.unknownVariable.empty())
      VLERROR("Unknown color variable %s found while parsing GUI XML.",
              found.unknownVariable.c_str());
    if (takesProxy) {
      look = &found;
      if (!found.fetched) {
        found.fetched = true;
        const LookProgram& program = ProgramOf(found.shader);
        found.program = program.program;
        found.prototype = program.prototype;
        for (const std::string& texture : found.textureNames)
          if (!texture.empty())
            found.textures.push_back(SB::TextureManager::GetInstance().GetTexture(texture, false));
        std::copy_n(program.uniforms, static_cast<int>(GUIWidget::U_COUNT), found.uniforms);
        found.buttonInputs = program.buttonInputs;
        found.quad = UnitQuad();
      }
    }
  }
  // The widget's proxy as the look makes it (a class that takes a proxy
  // keeps its fresh one without a proxy element).
  auto applyLook = [&](GUIWidget* target) {
    if (look) ApplyLook(*look, name, looks, target->m_renderProxy, target->m_uniformIndex);
  };

  std::vector<AnchorTerm>& anchors = looks.anchors;
  anchors.clear();
  if (hasPosition) {
    const char* term = nullptr;
    for (pugi::xml_attribute attribute = position.first_attribute(); Named(attribute, term);
         attribute = attribute.next_attribute())
      anchors.push_back(AnchorTerm::FromAttribute(term, ReadFloat(attribute)));
  }

  const char* const action = attributes.action().value();
  const char* const argument = attributes.argument().value();

  GUIActor* actor = nullptr;
  if (!m_actors.empty()) {
    GUIActor* prototype = nullptr;
    if (const AttributeText named = attributes.actor()) {
      const auto found = m_actors.find(named.value());
      if (found != m_actors.end()) prototype = found->second.get();
    } else {
      if (!looks.blankActorKnown) {
        const auto found = m_actors.find(std::string());
        looks.blankActor = found != m_actors.end() ? found->second.get() : nullptr;
        looks.blankActorKnown = true;
      }
      prototype = looks.blankActor;
    }
    if (prototype) actor = prototype->Clone();
  }

  // A missing step attribute selects the class's default step.
  auto step = [](const AttributeText& value) { return value ? ReadFloat(value) : -1.0f; };

  GUIWidget* widget = nullptr;
  switch (kind) {
    case WidgetClass::Static: {
      widget = new GUIWidget();
      widget->SetNameAndActor(name, actor);
      applyLook(widget);
      break;
    }
    case WidgetClass::Timeline: {
      Timeline* timeline = new Timeline();
      timeline->SetNameAndActor(name, actor);
      applyLook(timeline);
      // Seconds as milliseconds, within what the axis can hold.
      double seconds = attributes.seconds() ? ReadFloat(attributes.seconds()) : 10.0;
      if (!(seconds == seconds)) seconds = 0.0;
      timeline->SetDuration(
          static_cast<int32_t>(std::clamp(seconds * 1000.0, -2147483648.0, 2147483647.0)));
      for (const AnchorTerm& term : anchors) {
        if (term.kind != AnchorTerm::WIDTH) continue;
        timeline->SetBaseWidth(term.value);
        break;
      }
      widget = timeline;
      break;
    }
    case WidgetClass::Histogram: {
      Histogram* histogram = new Histogram();
      histogram->SetNameAndActor(name, actor);
      applyLook(histogram);
      widget = histogram;
      break;
    }
    case WidgetClass::RadioButton: {
      // The group takes no actor.
      delete actor;
      RadioButton* group = new RadioButton(action, name);
      applyLook(group);
      widget = group;
      break;
    }
    case WidgetClass::Button:
    case WidgetClass::CheckBox: {
      // Made without value-initialisation, which would first clear the whole
      // object: every member of these classes has its own initialiser.
      Button* button = kind == WidgetClass::Button ? new Button : new CheckBox;
      button->SetNameAndActor(name, actor);
      applyLook(button);
      button->SetAction(action, *action ? looks.ActionId(action) : 0);
      button->SetArgument(argument);
      // Without a look the button has no material, and no inputs to set.
      const Button::ShaderInputs inputs = look ? look->buttonInputs : Button::ShaderInputs{};
      if (kind == WidgetClass::CheckBox) {
        button->SetChecked(attributes.checked().as_bool(false), inputs);
      } else {
        // A plain button's first u_checked and u_enabled reach its material
        // too; left at the material's zero, the GUI program would draw every
        // fresh button as disabled.
        button->SetEnabled(true, inputs);
      }
      widget = button;
      break;
    }
    case WidgetClass::Keyboard: {
      Keyboard* keyboard = new Keyboard();
      keyboard->SetNameAndActor(name, actor);
      // The keyboard sets its own inputs as it takes a proxy.
      SB::RenderProxy proxy;
      int uniforms[GUIWidget::U_COUNT];
      if (look) ApplyLook(*look, name, looks, proxy, uniforms);
      keyboard->SetRenderProxy(proxy);
      keyboard->SetAction(action);
      widget = keyboard;
      break;
    }
    case WidgetClass::Label: {
      Label* label = new Label;  // as the button: every member initialised
      label->SetNameAndActor(name, actor);
      label->SetText(text);
      label->SetFontStyle(fontStyle);
      label->SetAlignment(alignment);
      widget = label;
      break;
    }
    case WidgetClass::Textbox: {
      Textbox* box = new Textbox();
      box->SetNameAndActor(name, actor);
      box->SetText(text);
      box->SetFontStyle(fontStyle);
      box->SetNumeric(attributes.numeric().as_bool(false));
      widget = box;
      break;
    }
    case WidgetClass::Slider:
    case WidgetClass::ScrubbingSlider: {
      Slider* slider = kind == WidgetClass::Slider ? new Slider() : new ScrubbingSlider();
      slider->SetNameAndActor(name, actor);
      applyLook(slider);
      slider->SetRange(ReadFloat(attributes.min()), ReadFloat(attributes.max()));
      slider->SetIncrement(step(attributes.increment()));
      slider->SetAction(action);
      slider->SetArgument(argument);
      widget = slider;
      break;
    }
    case WidgetClass::DoubleSlider:
    case WidgetClass::DoubleScrubbingSlider: {
      DoubleSlider* slider =
          kind == WidgetClass::DoubleSlider ? new DoubleSlider() : new DoubleScrubbingSlider();
      slider->SetNameAndActor(name, actor);
      applyLook(slider);
      slider->SetRange(ReadFloat(attributes.min()), ReadFloat(attributes.max()));
      slider->SetSteps(step(attributes.minIncrement()), step(attributes.minDecrement()),
                       step(attributes.maxIncrement()), step(attributes.maxDecrement()));
      slider->SetAction(action);
      slider->SetArgument(argument);
      widget = slider;
      break;
    }
    case WidgetClass::MultiSlider:
    case WidgetClass::MultiScrubbingSlider: {
      MultiSlider* slider =
          kind == WidgetClass::MultiSlider ? new MultiSlider() : new MultiScrubbingSlider();
      slider->SetNameAndActor(name, actor);
      applyLook(slider);
      slider->SetRange(ReadFloat(attributes.min()), ReadFloat(attributes.max()));
      slider->SetAction(action);
      slider->SetArgument(argument);
      widget = slider;
      break;
    }
    case WidgetClass::SeekBar: {
      SeekBar* bar = new SeekBar();
      bar->SetNameAndActor(name, actor);
      applyLook(bar);
      bar->SetAction(action);
      bar->SetArgument(argument);
      widget = bar;
      break;
    }
    case WidgetClass::Draggable: {
      Draggable* handle = new Draggable();
      handle->SetNameAndActor(name, actor);
      applyLook(handle);
      handle->SetAction(action);
      widget = handle;
      break;
    }
    case WidgetClass::DraggableWindow: {
      DraggableWindow* window = new DraggableWindow();
      window->SetNameAndActor(name, actor);
      applyLook(window);
      window->SetAction(action);
      window->SetArgument(argument);
      widget = window;
      break;
    }
    case WidgetClass::ScrollWindow:
    case WidgetClass::ScrollWindowNoDrag: {
      ScrollWindow* window =
          kind == WidgetClass::ScrollWindow ? new ScrollWindow() : new ScrollWindowNoDrag();
      window->SetNameAndActor(name, actor);
      applyLook(window);
      window->SetScrollingLength(ReadFloat(attributes.internalLengthPt()));
      const char* direction = attributes.direction().value();
      if (std::strcmp(direction, "horizontal") == 0)
        window->SetHorizontal();
      else
        window->SetVertical();
      widget = window;
      break;
    }
    case WidgetClass::TriangleMesh: {
      // The avatar mirror: its layers are given by its owner, it has no proxy.
      AvatarMirror* mirror = new AvatarMirror();
      mirror->SetNameAndActor(name, actor);
      widget = mirror;
      break;
    }
    case WidgetClass::Container: {
      // Unknown or empty class: an invisible container.
      widget = new GUIWidget();
      widget->SetNameAndActor(name, actor);
      break;
    }
  }

  // What AddAnchor does term by term.
  if (!anchors.empty()) {
    widget->m_anchors.insert(widget->m_anchors.end(), anchors.begin(), anchors.end());
    widget->MarkLayoutDirty();
  }
  const size_t childCount = pending.size() - firstChild;
  if (childCount == 0) return widget;
  widget->m_children.reserve(widget->m_children.size() + childCount);
  // By index: the children's own children grow the stack past this
  // element's entries (and may move it), and each takes its entries off
  // again before it returns.
  for (size_t i = firstChild; i < firstChild + childCount; ++i)
    if (GUIWidget* built = Build(pending[i], looks)) widget->AddChild(built);
  pending.resize(firstChild);
  return widget;
}

void GUILoader::ApplyLook(ProxyLook& look, const std::string& name, ProxyLooks& looks,
                          SB::RenderProxy& proxy, int* uniforms) {
  proxy.SetMesh(look.quad);
  // Registered under the name through the entry the document's last load
  // used at this point when it holds the same name: hashing the name and
  // finding its bucket missed the cache for most widgets.
  SB::MaterialManager& manager = SB::MaterialManager::GetInstance();
  std::shared_ptr<SB::Material> material;
  if (std::vector<SB::MaterialManager::Entry>* entries = looks.materialEntries) {
    const size_t at = looks.nextMaterial++;
    if (at < entries->size() && (*entries)[at].GetName() == name) {
      material = manager.CreateMaterial((*entries)[at], *look.prototype);
    } else {
      SB::MaterialManager::Entry entry;
      material = manager.CreateMaterial(name, *look.prototype, entry);
      if (at < entries->size())
        (*entries)[at] = entry;
      else
        entries->push_back(entry);
    }
  } else {
    material = manager.CreateMaterial(name, *look.prototype);
  }
  // The instance takes the loader's reference to the material (what
  // CreateInstance would make from the material itself).
  std::shared_ptr<SB::MaterialInstance> instance = std::allocate_shared<SB::MaterialInstance>(
      SB::PoolAllocator<SB::MaterialInstance>(), std::move(material), name);
  for (const SB::TexturePtr& texture : look.textures) instance->AddTexture(texture);
  proxy.SetMaterial(std::move(instance));
  if (look.hasRadius) proxy.SetRadius(look.radius);
  if (look.hasColour) proxy.GetInstanceColors().assign(1, look.storedColour);
  if (look.hasOffset) proxy.SetUVOffset(look.offset);
  if (look.hasTiling) proxy.SetUVTiling(look.tiling);
  std::copy_n(look.uniforms, static_cast<int>(GUIWidget::U_COUNT), uniforms);
}
