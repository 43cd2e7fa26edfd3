/*
 * Turns the XML bytes of a scheme file into a list of renders and global options. ParseSchemeFile
 * walks the tree once; Flag, Number and Vector read single attributes, and ReadSlider combines
 * them into one slider of the requested type. pugixml gives an empty string for a missing
 * attribute, so absent texts become empty, absent numbers 0 and absent flags false. The caller's
 * content is cleared at the start and filled only when the walk has produced at least one render.
 */
#include "Foundation/Voxels/RenderSchemes/SchemeFile.h"

#include <pugixml.hpp>

#include <cstring>
#include <map>

#include "Foundation/Voxels/RenderSchemes/internal/TextNumbers.h"
#include "SBFramework/SBAssert.h"

namespace {

using Render = RenderSchemes::Render;

// Only the first character decides: "true", "yes" and "1" give true; "false", "0" and an absent
// attribute give false.
bool Flag(const pugi::xml_node& node, const char* name) {
  const char* text = node.attribute(name).value();
  // strchr also finds the terminating zero of its string, so an empty value would count as a match
  // without the second test.
  return std::strchr("1tTyY", text[0]) != nullptr && text[0] != '\0';
}

float Number(const pugi::xml_node& node, const char* name) {
  return static_cast<float>(RenderSchemesText::LeadingNumber(node.attribute(name).value()));
}

// The first N white-space separated pieces, each read like a number;
// missing components are 0.
template <typename T>
T Vector(const pugi::xml_node& node, const char* name) {
  const std::vector<std::string> pieces =
      RenderSchemesText::SplitWhiteSpace(node.attribute(name).value());
  T out(0.0f);
  // Stops at the shorter of the two lengths: "0.5 1" read as a vec3 gives (0.5, 1, 0), and pieces
  // beyond the vector's length are ignored.
  for (int i = 0; i < T::length() && i < static_cast<int>(pieces.size()); ++i)
    out[i] = static_cast<float>(RenderSchemesText::LeadingNumber(pieces[static_cast<size_t>(i)]));
  return out;
}

template <typename T>
Render::Slider<T> ReadSlider(const pugi::xml_node& p) {
  Render::Slider<T> s;
  s.name = p.attribute("name").value();
  s.uniform = p.attribute("uniform").value();
  s.logScale = Flag(p, "logScale");
  s.doubleSlider = Flag(p, "double");
  s.unit = Flag(p, "unit");
  s.multiChannel = Flag(p, "multiChannel");
  // Has to be decided at compile time: Vector<float> would not compile, because float has no
  // length().
  if constexpr (std::is_same_v<T, float>) {
    s.min = Number(p, "min");
    s.max = Number(p, "max");
    s.value = Number(p, "default");
  } else {
    s.min = Vector<T>(p, "min");
    s.max = Vector<T>(p, "max");
    s.value = Vector<T>(p, "default");
  }
  s.status = false;
  return s;
}

}  // namespace

bool ParseSchemeFile(const char* data, size_t size, SchemeFileContent& content,
                     std::string& error) {
  content = SchemeFileContent();
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(data, size, pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    error = std::string("malformed XML: ") + parsed.description() + " at offset " +
            std::to_string(parsed.offset);
    return false;
  }
  const pugi::xml_node root = document.first_child();
  if (!root) {
    error = "No root node in document!";
    return false;
  }

  // Built apart from content, so that a failing return below leaves the caller with the empty
  // value set above.
  SchemeFileContent result;
  for (const pugi::xml_node g : root.children("global_option")) {
    Render::Option option;
    option.name = g.attribute("name").value();
    option.defines = g.attribute("defines").value();
    result.globalOptions.push_back(option);
  }
  Print(LOG_INFO, "loading: renderArray");
  for (const pugi::xml_node r : root.children("render")) {
    const std::string name = r.attribute("name").value();
    Print(LOG_INFO, "render: %s", name.c_str());
    const std::string defaults = r.child("defaultDefines").attribute("list").value();
    Render render(name, r.attribute("fshader").value(), r.attribute("vshader").value(), defaults);
    for (const pugi::xml_node p : r.children("parameter")) {
      const std::string type = p.attribute("type").value();
      // A parameter whose type is none of these four is skipped without an error.
      if (type == "float")
        render.GetFloatVect().push_back(ReadSlider<float>(p));
      else if (type == "vec2")
        render.GetVect2().push_back(ReadSlider<glm::vec2>(p));
      else if (type == "vec3")
        render.GetVect3().push_back(ReadSlider<glm::vec3>(p));
      else if (type == "vec4")
        render.GetVect4().push_back(ReadSlider<glm::vec4>(p));
    }
    // Options keep the document's order, while the rules below are keyed by their condition text.
    std::vector<Render::Option> options;
    for (const pugi::xml_node o : r.children("option")) {
      Render::Option option;
      option.name = o.attribute("name").value();
      option.text = o.attribute("text").value();
      option.icon = o.attribute("icon").value();
      option.defines = o.attribute("defines").value();
      option.hideif = o.attribute("hideif").value();
      option.addDivider = o.attribute("addDivider").value();
      options.push_back(option);
    }
    std::map<std::string, Render::Rule> rules;
    for (const pugi::xml_node rule : r.children("option_rule")) {
      Render::Rule entry;
      entry.condition = rule.attribute("condition").value();
      for (const pugi::xml_node a : rule.children("active"))
        entry.activated.push_back(a.attribute("name").value());
      for (const pugi::xml_node a : rule.children("inactive"))
        entry.deactivated.push_back(a.attribute("name").value());
      rules[entry.condition] = entry;  // a later rule replaces an earlier one whole
    }
    render.SetOptionsAndRules(options, rules);
    result.renders.push_back(std::move(render));
  }
  // Global options alone do not make a usable scheme file.
  if (result.renders.empty()) {
    error = "the document lists no render";
    return false;
  }
  content = std::move(result);
  return true;
}
