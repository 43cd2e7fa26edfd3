#include "GeometryRenderer/UserGeometrySync.h"

#include <charconv>
#include <string_view>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBAssert.h"

namespace {

// Shared by writer and parser.
const char* const kLineStripMarker = "l";
const char* const kPointsMarker = "p";
const char* const kCylinderStripMarker = "c";
const char* const kSpheresMarker = "s";
const char* const kPointerOnGroup = "pointer:";

// Locale-independent "%.3f".
void AppendFloat(std::string& text, float value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  if (result.ec != std::errc()) {
    // Beyond what 64 characters hold (never for a float with three decimals).
    text += "0.000";
    return;
  }
  text.append(buffer, result.ptr);
}

void AppendInt(std::string& text, int value) {
  char buffer[16];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  text.append(buffer, result.ptr);
}

struct ParsedVertex {
  glm::vec3 position;
  float size;
  glm::ivec4 color;
};

// One field that must run exactly up to the next comma (or, for the last
// field, to the end of the item): anything else - a missing or extra field,
// text that is not a number, a number out of range - makes it false.
template <class T>
bool ParseField(const char*& p, const char* end, bool last, T& value) {
  const auto result = std::from_chars(p, end, value);
  if (result.ec != std::errc()) return false;
  if (last) return result.ptr == end;
  if (result.ptr == end || *result.ptr != ',') return false;
  p = result.ptr + 1;
  return true;
}

// Eight comma-separated numbers, or false. One pass over the item.
bool ParseVertex(std::string_view item, ParsedVertex& vertex) {
  const char* p = item.data();
  const char* const end = p + item.size();
  float floats[4];
  int ints[4];
  for (int i = 0; i < 4; ++i)
    if (!ParseField(p, end, false, floats[i])) return false;
  for (int i = 0; i < 4; ++i)
    if (!ParseField(p, end, i == 3, ints[i])) return false;
  vertex.position = glm::vec3(floats[0], floats[1], floats[2]);
  vertex.size = floats[3];
  vertex.color = glm::ivec4(ints[0], ints[1], ints[2], ints[3]);
  return true;
}

}  // namespace

void UserGeometrySync::Write(const char* marker) {
  if (m_core) {
    if (GeometryRenderer* renderer = m_core->GetGeometryRenderer()) {
      const auto& vertices = renderer->GetVertices();
      for (size_t i = static_cast<size_t>(renderer->GetFirstPendingVertex()); i < vertices.size();
           ++i) {
        const GeometryVertex& vertex = vertices[i];
        AppendFloat(m_text, vertex.position.x);
        m_text += ',';
        AppendFloat(m_text, vertex.position.y);
        m_text += ',';
        AppendFloat(m_text, vertex.position.z);
        m_text += ',';
        AppendFloat(m_text, vertex.size);
        for (int c = 0; c < 4; ++c) {
          m_text += ',';
          AppendInt(m_text, vertex.color[c]);
        }
        m_text += ';';
      }
    }
  }
  m_text += marker;
  m_text += ':';
}

void UserGeometrySync::AddLineStrip() { Write(kLineStripMarker); }
void UserGeometrySync::AddPoints() { Write(kPointsMarker); }
void UserGeometrySync::AddCylinderStrip() { Write(kCylinderStripMarker); }
void UserGeometrySync::AddSpheres() { Write(kSpheresMarker); }

void UserGeometrySync::AddPointerOn() {
  // No vertices of the renderer: the group carries the flag alone.
  if (!CarriesPointerOn(m_text)) m_text += kPointerOnGroup;
}

bool UserGeometrySync::CarriesPointerOn(const std::string& text) {
  // As a whole group: right after the start or after another group's ":".
  const std::string_view group(kPointerOnGroup);
  for (size_t at = text.find(group); at != std::string::npos; at = text.find(group, at + 1))
    if (at == 0 || text[at - 1] == ':') return true;
  return false;
}

bool UserGeometrySync::GetSessionPointersOn() const {
  if (!m_core || m_core->GetMultiplayerState() != 2) return false;
  std::vector<std::string> texts;
  m_core->ReadUserGeometryList(texts);
  const int own = m_core->GetUserId();
  const uint32_t slots = m_core->GetClientSlots();
  for (int i = 0; i < 32 && static_cast<size_t>(i) < texts.size(); ++i)
    if (i != own && (slots >> i & 1u) && CarriesPointerOn(texts[static_cast<size_t>(i)]))
      return true;
  return false;
}

void UserGeometrySync::Send() {
  if (m_core && m_core->IsMultiplayerActiveState()) m_core->UpdateUserGeometry(m_text);
  m_text.clear();
}

void UserGeometrySync::Receive() {
  if (!m_core) return;
  const int clientState = m_core->GetMultiplayerState();
  const int narrationState = m_core->GetNarrationState();
  const bool narrating = narrationState == 2 || narrationState == 3;
  if (!(clientState == 2 || clientState == 4 || narrating)) return;

  std::vector<std::string> texts;
  m_core->ReadUserGeometryList(texts);
  const int own = m_core->GetUserId();
  const uint32_t slots = m_core->GetClientSlots();
  for (int i = 0; i < 32; ++i) {
    const bool parse = (narrating && i == 0) || (i != own && (slots >> i & 1u));
    if (!parse || static_cast<size_t>(i) >= texts.size()) continue;
    Parse(texts[static_cast<size_t>(i)]);
  }
}

void UserGeometrySync::Parse(const std::string& fullText) {
  if (!m_core) return;
  GeometryRenderer* renderer = m_core->GetGeometryRenderer();
  if (!renderer) return;

  std::string_view text(fullText);
  bool cut = false;
  if (text.size() > kMaxParsedBytes) {
    // Only the groups that end inside the limit: a group cut in two would
    // otherwise close with a part of a vertex as its marker.
    text = text.substr(0, kMaxParsedBytes);
    const size_t lastMarkerEnd = text.rfind(':');
    text = text.substr(0, lastMarkerEnd == std::string_view::npos ? 0 : lastMarkerEnd + 1);
    cut = true;
  }

  std::vector<ParsedVertex> group;
  size_t added = 0;
  size_t groupStart = 0;
  while (groupStart < text.size()) {
    if (added >= kMaxParsedVertices) {
      cut = true;
      break;
    }
    size_t groupEnd = text.find(':', groupStart);
    if (groupEnd == std::string_view::npos) groupEnd = text.size();
    const std::string_view groupText = text.substr(groupStart, groupEnd - groupStart);
    groupStart = groupEnd + 1;

    // Every item before the last ";" is a vertex, the rest is the marker.
    group.clear();
    const size_t markerStart = groupText.rfind(';');
    const std::string_view marker =
        markerStart == std::string_view::npos ? groupText : groupText.substr(markerStart + 1);
    if (markerStart != std::string_view::npos) {
      size_t itemStart = 0;
      while (itemStart <= markerStart) {
        const size_t itemEnd = groupText.find(';', itemStart);
        ParsedVertex vertex;
        if (!ParseVertex(groupText.substr(itemStart, itemEnd - itemStart), vertex)) {
          VLERROR("Bad vertex while parsing user geometry string.");
          break;
        }
        if (added + group.size() >= kMaxParsedVertices) {
          cut = true;
          break;
        }
        group.push_back(vertex);
        itemStart = itemEnd + 1;
      }
    }

    // Vertices of a group with an unknown marker are dropped, not left
    // pending for somebody else's Add call.
    void (GeometryRenderer::*close)() = nullptr;
    if (marker == kLineStripMarker)
      close = &GeometryRenderer::AddLineStrip;
    else if (marker == kPointsMarker)
      close = &GeometryRenderer::AddPoints;
    else if (marker == kCylinderStripMarker)
      close = &GeometryRenderer::AddGlowCylinderStrip;
    else if (marker == kSpheresMarker)
      close = &GeometryRenderer::AddSpheres;
    if (!close) continue;
    for (const ParsedVertex& vertex : group)
      renderer->AddVertex(vertex.position, vertex.size, vertex.color);
    added += group.size();
    (renderer->*close)();
  }
  // Once per text, so once per participant and frame.
  if (cut)
    Print(LOG_WARNING,
          "User geometry text of %zu bytes was read only up to %zu bytes and %zu vertices.",
          fullText.size(), kMaxParsedBytes, kMaxParsedVertices);
}
