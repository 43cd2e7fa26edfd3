// Render settings as JSON and in the project's metadata store.
//
// Store keys (all experiment-scoped; <n> is empty for preset 0 and below,
// else the preset number):
//   activeRenderer<n>_v2 / activeRenderer<n>   name of the current render
//   palette<n>                                 legacy int32 palette index (read only)
//   paletteHash<n>                             palette id
//   transferFunctionColors<n>                  int32 n, n x (position, r, g, b)
//   transferFunctionOpacity<n>                 int32 n, n x (position, opacity)
//   renders<n>::<render>::enabledOptions       "A B " (no ROI, no CUT_PLANE)
//   renders<n>::<render>::<uniform>            "%.5f" components joined by one space

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>

#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Foundation/Voxels/RenderSchemes/internal/TextNumbers.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "SBFramework/SBAssert.h"

using ColorPoints = std::vector<TransferFunction::ColorPoint>;
using OpacityPoints = std::vector<TransferFunction::OpacityPoint>;

// The two point lists are value types of the store (int32 count, then the
// points' floats), encoded by the stream's vector and pair forms.
template ColorPoints ProjectIO::DBAccessor::Get(const char*, const ColorPoints&) const;
template bool ProjectIO::DBAccessor::Put(const char*, const ColorPoints&);
template ColorPoints ProjectIO::DBAccessor::GetExperimentValue(const char*,
                                                               const ColorPoints&) const;
template bool ProjectIO::DBAccessor::PutExperimentValue(const char*, const ColorPoints&);
template OpacityPoints ProjectIO::DBAccessor::Get(const char*, const OpacityPoints&) const;
template bool ProjectIO::DBAccessor::Put(const char*, const OpacityPoints&);
template OpacityPoints ProjectIO::DBAccessor::GetExperimentValue(const char*,
                                                                 const OpacityPoints&) const;
template bool ProjectIO::DBAccessor::PutExperimentValue(const char*, const OpacityPoints&);

namespace RenderSchemesDetail {
// The declaration stands outside the unnamed namespace below because the function has external
// linkage; declared in there it would name a different function. The number of values picks the
// slider list, and the answer is false when no slider of that many components has the uniform.
bool SetStoredSlider(RenderSchemes::Render& render, const std::string& uniform,
                     const std::vector<float>& values);
}

namespace {

// Limits of the JSON form accepted from the host, the session and libraries.
constexpr size_t kMaxJsonText = 1u << 20;
// A valid document nests five levels at most: root, "Renders", one render, its "Sliders" or
// "EnabledOptions", and a value. The limit is handed to the JSON parser and so concerns settings
// that arrive as text.
constexpr int kMaxJsonDepth = 16;
// The three counts below are inclusive: 256 renders pass CheckDocument, 257 refuse the whole
// document.
constexpr Json::ArrayIndex kMaxRenders = 256;
constexpr Json::ArrayIndex kMaxSliders = 1024;
constexpr Json::ArrayIndex kMaxEnabledOptions = 64;

// Turns a preset number into the <n> of the store keys: 0 and -3 give "", 2 gives "2", so preset 2
// has "activeRenderer2_v2". Saving, loading and HasStoredWindow must build their keys through it
// to meet at the same names.
std::string Suffix(int preset) { return preset < 1 ? std::string() : std::to_string(preset); }

// Lists the options of the active variant in name order, each followed by a space, so options B
// and A give "A B ". The trailing space is why the loader has to tolerate an empty last piece.
// With no valid active variant the text is empty.
std::string EnabledOptionsText(const RenderSchemes::Render& render) {
  std::string text;
  const int active = render.GetActiveVariant();
  if (active < 0 || active >= render.GetVariantCount()) return text;
  for (const auto& [name, option] : render.GetVariants()[static_cast<size_t>(active)].options) {
    // LoadShaderSettings ignores the same two names, so they are neither stored nor restored from
    // texts that hold them. The JSON form does include them.
    if (name == "ROI" || name == "CUT_PLANE") continue;
    text += name + " ";
  }
  return text;
}

// Looks through all variants rather than the active one, because an option that is switched off at
// the moment appears only in the other variants' sets. Variants whose program did not build count
// as well.
bool KnownOption(const RenderSchemes::Render& render, const std::string& name) {
  for (const auto& variant : render.GetVariants())
    if (variant.options.count(name)) return true;
  return false;
}

// A typed read whose failure (damaged value, failed database read) is logged
// with its key and answered with nothing.
template <typename T>
bool TryGet(const ProjectIO::DBAccessor& db, const std::string& key, T& out) {
  try {
    // A key that is not stored yields T{} and true, so true does not mean that a value was found;
    // callers that care test for an empty result. When the read throws, out keeps what it held
    // before.
    out = db.GetExperimentValue<T>(key.c_str(), T{});
    return true;
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "Render setting %s is damaged (%s); skipped", key.c_str(), e.what());
    return false;
  }
}

// Checks the whole JSON document before anything is applied.
bool CheckDocument(const Json::Value& root, std::string& why) {
  // The object test must come first, since looking up a member by name is valid only on an object
  // or null. On a const value the lookup of an absent member gives null and inserts nothing, which
  // is why null passes as "not given" throughout this function.
  if (!root.isObject()) {
    why = "the document is not a JSON object";
    return false;
  }
  const Json::Value& active = root["ActiveRenderer"];
  if (!active.isNull() && !active.isString()) {
    why = "\"ActiveRenderer\" is not text";
    return false;
  }
  const Json::Value& palette = root["Palette"];
  if (palette.isString()) {
    const std::string text = palette.asString();
    // Text shorter than 32 characters is refused unless it is empty or the transfer function's id,
    // so a legacy index has to be a JSON integer: 7 passes, "7" does not. Longer text passes even
    // if no such palette is registered; Deserialize then logs it and keeps the palette.
    if (!text.empty() && text != RenderSchemes::k_transferFunctionPaletteID && text.size() < 32) {
      why = "\"Palette\" is neither a palette key, \"transfer\" nor a legacy index number";
      return false;
    }
  } else if (!palette.isNull() && !palette.isInt()) {
    why = "\"Palette\" is not text or an integer";
    return false;
  }
  const Json::Value& renders = root["Renders"];
  if (renders.isNull()) return true;
  if (!renders.isObject()) {
    why = "\"Renders\" is not an object";
    return false;
  }
  if (renders.size() > kMaxRenders) {
    why = "\"Renders\" has " + std::to_string(renders.size()) + " members";
    return false;
  }
  for (auto it = renders.begin(); it != renders.end(); ++it) {
    const Json::Value& entry = *it;
    const std::string name = it.name();
    if (!entry.isObject()) {
      why = "render \"" + name + "\" is not an object";
      return false;
    }
    const Json::Value& sliders = entry["Sliders"];
    if (!sliders.isNull()) {
      if (!sliders.isObject() || sliders.size() > kMaxSliders) {
        why = "the sliders of render \"" + name + "\" are not an object of at most " +
              std::to_string(kMaxSliders) + " members";
        return false;
      }
      for (auto s = sliders.begin(); s != sliders.end(); ++s) {
        // Only the JSON type is checked here. Whether the text holds numbers, and how many, is
        // left to Render::Deserialize, so a slider text that makes no sense does not refuse the
        // document.
        if (!s->isString() && !s->isNumeric()) {
          why = "slider \"" + s.name() + "\" of render \"" + name + "\" is not text or a number";
          return false;
        }
      }
    }
    const Json::Value& options = entry["EnabledOptions"];
    if (!options.isNull()) {
      if (!options.isArray() || options.size() > kMaxEnabledOptions) {
        why = "the enabled options of render \"" + name + "\" are not a list of at most " +
              std::to_string(kMaxEnabledOptions) + " names";
        return false;
      }
      for (const Json::Value& option : options) {
        if (!option.isString()) {
          why = "an enabled option of render \"" + name + "\" is not text";
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace

// ---- JSON ----

Json::Value RenderSchemes::Serialize() const {
  // Collects the state of all renders, not just the current one. Renders are keyed by name, so of
  // two with the same name the later one's entry remains.
  Json::Value root(Json::objectValue);
  const bool valid = m_currentRender >= 0 && m_currentRender < static_cast<int>(m_renders.size());
  root["ActiveRenderer"] = valid ? m_renders[static_cast<size_t>(m_currentRender)].GetName() : "";
  Json::Value renders(Json::objectValue);
  for (const Render& render : m_renders) {
    Json::Value entry(Json::objectValue);
    Json::Value options(Json::arrayValue);
    const int active = render.GetActiveVariant();
    // A render without variants still has active index 0, so the range test is needed before
    // indexing; such a render gets an empty option list.
    if (active >= 0 && active < render.GetVariantCount())
      for (const auto& option : render.GetVariants()[static_cast<size_t>(active)].options)
        options.append(option.first);
    entry["EnabledOptions"] = options;
    entry["Sliders"] = render.Serialize();
    renders[render.GetName()] = entry;
  }
  root["Renders"] = renders;
  root["Palette"] = m_currentPaletteID;
  return root;
}

// Works in two stages: text is parsed and the whole document checked, then palette, renders and
// active render are applied in that order. Refusals happen in the first stage only, so they leave
// the state untouched. Unknown names in the second stage do not turn the answer to false.
bool RenderSchemes::Deserialize(Json::Value value) {
  // One level of text is unwrapped. If the parsed result is itself a string, CheckDocument refuses
  // it because it is not an object.
  if (value.isString()) {
    const std::string text = value.asString();
    if (text.size() > kMaxJsonText) {
      Print(LOG_ERROR, "Render settings refused: the JSON text has %zu bytes (at most %zu)",
            text.size(), kMaxJsonText);
      return false;
    }
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = kMaxJsonDepth;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    bool ok = false;
    // The parser reports syntax errors through its return value but throws when the nesting
    // exceeds stackLimit; the catch turns both into the same refusal.
    try {
      ok = reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
    } catch (const std::exception& e) {
      errors = e.what();
    }
    if (!ok) {
      Print(LOG_ERROR, "Render settings refused: the JSON text does not parse: %s", errors.c_str());
      return false;
    }
    value = std::move(parsed);
  }
  std::string why;
  if (!CheckDocument(value, why)) {
    Print(LOG_ERROR, "Render settings refused: %s", why.c_str());
    return false;
  }

  const Json::Value& palette = value["Palette"];
  if (!palette.isNull()) {
    // An integer converts to its digits here, 7 to "7", so it falls past the first branch. The
    // isInt branch has to precede the registry lookup, otherwise the digits would be looked up as
    // a palette key.
    const std::string text = palette.asString();
    if (text.empty() || text == k_transferFunctionPaletteID) {
      m_currentPaletteID = text;
      if (!text.empty()) m_transferFunction.Apply();
    } else if (palette.isInt()) {
      const auto old = m_oldPalettes.find(palette.asInt());
      // Two lookups are needed: the index must map to a key, and a texture must be registered
      // under that key. If either fails, the palette in use stays.
      if (old != m_oldPalettes.end() && m_palettes.count(old->second)) {
        m_currentPaletteID = old->second;
        ReadBackCurrentPalette();
      } else {
        Print(LOG_WARNING, "Legacy palette %d is not known; the palette stays", palette.asInt());
      }
    } else if (m_palettes.count(text)) {
      m_currentPaletteID = text;
      // The id must be set before this call, which reads the pixels of the texture registered
      // under the current id.
      ReadBackCurrentPalette();
    } else {
      Print(LOG_WARNING, "Palette %s is not registered; the palette stays", text.c_str());
    }
  }

  const Json::Value& renders = value["Renders"];
  if (renders.isObject()) {
    for (auto it = renders.begin(); it != renders.end(); ++it) {
      const std::string name = it.name();
      std::set<std::string> wanted;
      // Collecting into a set drops duplicates and sorts the names, which the comparison below
      // relies on. An absent "EnabledOptions" gives an empty set and so asks for the variant with
      // no options at all.
      for (const Json::Value& option : (*it)["EnabledOptions"]) wanted.insert(option.asString());
      for (Render& render : m_renders) {
        if (render.GetName() != name) continue;
        render.Deserialize((*it)["Sliders"]);
        // The wanted set is matched as a whole: {A, B} selects the variant with exactly A and B,
        // not {A} or {A, B, C}. With no usable match the render keeps its active variant. If
        // several match, the last one wins.
        int match = -1;
        for (int v = 0; v < render.GetVariantCount(); ++v) {
          const auto& options = render.GetVariants()[static_cast<size_t>(v)].options;
          if (options.size() != wanted.size() ||
              !render.GetVariants()[static_cast<size_t>(v)].usable)
            continue;
          // Comparing position by position is enough because the map and the set both iterate
          // their unique names in the same ascending order. The size test above keeps the walk
          // from running past the end of wanted.
          if (std::equal(options.begin(), options.end(), wanted.begin(),
                         [](const auto& a, const std::string& b) { return a.first == b; }))
            match = v;
        }
        if (match >= 0) render.m_activeVariant = match;
      }
    }
  }

  // An absent "ActiveRenderer" reads as empty text. A name that no render bears leads to render 0,
  // so some render is activated whenever there is one.
  const int index = FindRenderByName(value["ActiveRenderer"].asString());
  if (!m_renders.empty()) ActivateRender(index < 0 ? 0 : index, false);
  return true;
}

// ---- The project store ----

bool RenderSchemes::ShouldSaveV2Preset(ProjectIO::Project& project) const {
  // Walks the keys of the current experiment that begin with "activeRenderer" and answers from the
  // first one with a value, whichever preset it belongs to. A listing that fails before finding
  // one is logged and answers true.
  const ProjectIO::DBAccessor db = project.GetDBAccessor();
  const std::string scope = db.GetCurrentExperiment() + "::";
  const std::string prefix = scope + "activeRenderer";
  ProjectIO::DBIterator it(db, prefix.c_str());
  for (; it.IsValid(); it.Next()) {
    if (it.IsValueEmpty()) continue;
    // The key's own name decides; an experiment named "x_v2" says nothing
    // about the key's version.
    const std::string key = it.GetKey();
    // The search starts behind the scope. In experiment "x_v2" the scope "x_v2::" has 6
    // characters, so "x_v2::activeRenderer" gives false although its scope holds "_v2".
    return key.find("_v2", scope.size()) != std::string::npos;
  }
  if (it.HasError())
    Print(LOG_ERROR, "Render settings: the active-renderer keys could not be listed: %s",
          it.GetErrorText().c_str());
  return true;
}

// Writes the current render's name, the palette id, the transfer function, and the options and
// sliders of all renders. The legacy palette<n> key is not touched. The writes are separate, so
// after a failure the preset may hold a mixture of new and old values.
void RenderSchemes::SaveShaderSettings(ProjectIO::Project& project, int preset) {
  ProjectIO::DBAccessor db = project.GetDBAccessor();
  if (!db.IsOpen()) {
    Print(LOG_ERROR, "Render settings of preset %d not saved: the project has no open database",
          preset);
    return;
  }
  const std::string n = Suffix(preset);
  // Decided before the first write, because the activeRenderer key written below would itself be
  // found by this listing.
  const bool v2 = ShouldSaveV2Preset(project);
  const Render* current =
      m_currentRender >= 0 && m_currentRender < static_cast<int>(m_renders.size())
          ? &m_renders[static_cast<size_t>(m_currentRender)]
          : nullptr;
  bool ok = true;
  // With &= the right side is evaluated even when ok is already false, so one failed write does
  // not stop the later ones; && would skip them.
  ok &= db.PutExperimentValue<std::string>(("activeRenderer" + n + (v2 ? "_v2" : "")).c_str(),
                                           current ? current->GetName() : std::string());
  ok &= db.PutExperimentValue<std::string>(("paletteHash" + n).c_str(), m_currentPaletteID);
  ok &= db.PutExperimentValue<ColorPoints>(("transferFunctionColors" + n).c_str(),
                                           m_transferFunction.GetColors());
  ok &= db.PutExperimentValue<OpacityPoints>(("transferFunctionOpacity" + n).c_str(),
                                             m_transferFunction.GetOpacities());
  for (const Render& render : m_renders) {
    const std::string base = "renders" + n + "::" + render.GetName() + "::";
    ok &= db.PutExperimentValue<std::string>((base + "enabledOptions").c_str(),
                                             EnabledOptionsText(render));
    for (const auto& [uniform, text] : render.ToMap())
      ok &= db.PutExperimentValue<std::string>((base + uniform).c_str(), text);
  }
  if (!ok)
    Print(LOG_ERROR, "Render settings of preset %d were not all saved (see the lines above)",
          preset);
}

// Restores the palette, the transfer function, each render's options and sliders, and last the
// active render. Missing or damaged entries are passed over one at a time, so what they would have
// set keeps its present value.
void RenderSchemes::LoadShaderSettings(ProjectIO::Project& project, int preset) {
  ProjectIO::DBAccessor db = project.GetDBAccessor();
  if (!db.IsOpen()) {
    Print(LOG_ERROR, "Render settings of preset %d not loaded: the project has no open database",
          preset);
    return;
  }
  const std::string n = Suffix(preset);

  // Legacy palette index (raw int32), -2 for the transfer function.
  int32_t legacy = -3;
  try {
    legacy = db.GetExperimentInt(("palette" + n).c_str(), -3);
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "Render setting palette%s is damaged (%s); skipped", n.c_str(), e.what());
  }
  if (legacy >= 0) {
    const auto old = m_oldPalettes.find(legacy);
    if (old != m_oldPalettes.end() && m_palettes.count(old->second)) {
      m_currentPaletteID = old->second;
      ReadBackCurrentPalette();
    } else {
      Print(LOG_WARNING, "Stored legacy palette %d is not known; skipped", legacy);
    }
  } else if (legacy == -2) {
    m_currentPaletteID = k_transferFunctionPaletteID;
  }

  // Read after the legacy index so that it takes precedence: with palette = 3 and a registered
  // paletteHash, the hash decides. An empty, damaged or unregistered hash leaves the legacy
  // result, or else the palette in use.
  std::string hash;
  if (TryGet(db, "paletteHash" + n, hash) && !hash.empty()) {
    if (hash == k_transferFunctionPaletteID) {
      m_currentPaletteID = hash;
    } else if (m_palettes.count(hash)) {
      m_currentPaletteID = hash;
      ReadBackCurrentPalette();
    } else {
      Print(LOG_WARNING, "Stored palette %s (paletteHash%s) is not registered; skipped",
            hash.c_str(), n.c_str());
    }
  }

  ColorPoints colors;
  OpacityPoints opacities;
  // The two lists replace the transfer function together. If either is damaged, the present
  // function stays whole rather than mixing stored colours with current opacities.
  if (TryGet(db, "transferFunctionColors" + n, colors) &&
      TryGet(db, "transferFunctionOpacity" + n, opacities))
    m_transferFunction = TransferFunction(colors, opacities);

  const std::string scope = db.GetCurrentExperiment() + "::";
  for (Render& render : m_renders) {
    // The closing "::" keeps a render from picking up the keys of another whose name merely begins
    // with its own, such as "MIP" and "MIP2".
    const std::string prefix = scope + "renders" + n + "::" + render.GetName() + "::";
    std::vector<std::pair<std::string, std::string>> entries;
    ProjectIO::DBIterator it(db, prefix.c_str());
    for (; it.IsValid(); it.Next()) {
      if (it.IsValueEmpty()) continue;
      std::string text;
      try {
        ProjectIO::Detail::DecodeValue(it.GetKeyView(), it.GetValueFile(), text);
      } catch (const std::exception& e) {
        Print(LOG_ERROR, "Render setting %s is damaged (%s); skipped", it.GetKey().c_str(),
              e.what());
        continue;
      }
      // Entries are gathered first and applied after the walk. If the listing breaks off, the
      // error is logged and those read so far are still applied.
      entries.emplace_back(it.GetKey(), std::move(text));
    }
    if (it.HasError())
      Print(LOG_ERROR, "Render settings under %s could not all be listed: %s", prefix.c_str(),
            it.GetErrorText().c_str());

    for (const auto& [key, text] : entries) {
      // The part after the last colon names the setting: "exp::renders2::Name::u_threshold" gives
      // "u_threshold".
      const std::string subject = key.substr(key.rfind(':') + 1);
      if (subject == "enabledOptions") {
        // The render's own options are switched off first, so that those missing from the stored
        // text do not survive from the present state. Rules stay out of both passes, since with
        // them enabling one stored option could switch off another. Each call moves to a variant
        // differing by one name and changes nothing if there is no usable one.
        for (const Render::Option& option : render.GetOptions())
          render.EnableOption(option.name, false, false);
        for (const std::string& piece : RenderSchemesText::SplitSpaces(text)) {
          if (piece.empty() || piece == "ROI" || piece == "CUT_PLANE") continue;
          if (!KnownOption(render, piece)) {
            Print(LOG_WARNING, "Stored option %s of render %s no longer exists; skipped",
                  piece.c_str(), render.GetName().c_str());
            continue;
          }
          render.EnableOption(piece, true, false);
        }
        continue;
      }
      const std::vector<std::string> pieces = RenderSchemesText::SplitSpaces(text);
      std::vector<float> values;
      // A value is parsed completely before it is applied, so "0.2 x" sets nothing rather than one
      // component. More than four pieces fit none of the slider types.
      bool damaged = pieces.size() > 4;
      for (const std::string& piece : pieces) {
        float v = 0.0f;
        if (damaged || !RenderSchemesText::StoredFloat(piece, v)) {
          damaged = true;
          break;
        }
        values.push_back(v);
      }
      if (damaged) {
        Print(LOG_WARNING, "Stored slider value \"%s\" under %s is damaged; skipped", text.c_str(),
              key.c_str());
        continue;
      }
      // The values go in as stored, without conversion; for a logScale slider they are already
      // logarithms, as ToMap writes them. Two numbers look for a vec2 slider of this uniform,
      // three for a vec3.
      if (!RenderSchemesDetail::SetStoredSlider(render, subject, values))
        Print(LOG_WARNING,
              "Stored slider value \"%s\" under %s fits no slider of %zu components; skipped",
              text.c_str(), key.c_str(), values.size());
    }
  }

  std::string active;
  // The version-2 key is preferred and the older one read only when that gave nothing. The result
  // of TryGet can be ignored because a failed read leaves active empty, which leads on to the next
  // key and finally to render 0.
  TryGet(db, "activeRenderer" + n + "_v2", active);
  if (active.empty()) TryGet(db, "activeRenderer" + n, active);
  const int index = FindRenderByName(active);
  // Passing true makes the render keep the sliders and options just loaded for it; false would
  // overwrite them with those of the previously current render.
  if (!m_renders.empty()) ActivateRender(index < 0 ? 0 : index, true);
}

namespace {

// The sliders that make the display window of a render.
constexpr const char* kWindowUniforms[] = {"u_threshold",
                                           "u_select",
                                           "u_channelThresholdsLow",
                                           "u_channelThresholdsHigh",
                                           "u_channelWindowsLow",
                                           "u_channelWindowsHigh"};
// Kept apart from the window uniforms because HasStoredWindow must not take a stored contrast for
// a stored window, while CopyWindowSliders copies both groups.
constexpr const char* kContrastUniforms[] = {"u_contrast", "u_channelContrasts"};

}  // namespace

// One non-empty value among the window uniforms is enough. Damaged values are logged and count as
// not stored, and a project without an open database answers false.
bool RenderSchemes::HasStoredWindow(ProjectIO::Project& project, int preset,
                                    const std::string& name) {
  ProjectIO::DBAccessor db = project.GetDBAccessor();
  if (!db.IsOpen()) return false;
  for (const char* uniform : kWindowUniforms) {
    std::string text;
    if (TryGet(db, "renders" + Suffix(preset) + "::" + name + "::" + uniform, text) &&
        !text.empty())
      return true;
  }
  return false;
}

// All pieces are parsed before any slider is set, so a text with one bad number changes nothing.
// Sliders the render does not have are passed over without a message.
void RenderSchemes::ApplyWindowText(int index, const std::string& window) {
  Render* render = GetRender(index);
  if (render == nullptr) return;
  std::vector<float> numbers;
  for (const std::string& piece : RenderSchemesText::SplitWhiteSpace(window)) {
    float v = 0.0f;
    if (!RenderSchemesText::StoredFloat(piece, v)) {
      Print(LOG_WARNING, "The display window \"%s\" is not a list of numbers; not applied",
            window.c_str());
      return;
    }
    numbers.push_back(v);
  }
  if (numbers.empty()) return;
  // The same sliders the stored window defaults set: one channel through the
  // common threshold and window, several through the per-channel ones.
  if (numbers.size() <= 2) {
    // The threshold slider has two components, so a second value of 0 is supplied. "0.1 0.8" sets
    // u_threshold to (0.1, 0) and u_select to (0.1, 0.8); "0.1" alone sets just the threshold.
    RenderSchemesDetail::SetStoredSlider(*render, "u_threshold", {numbers[0], 0.0f});
    if (numbers.size() == 2) RenderSchemesDetail::SetStoredSlider(*render, "u_select", numbers);
    return;
  }
  constexpr float kMissing = -4.0f;
  std::vector<float> low(4, kMissing), high(4, kMissing);
  // Pairs are dealt out per channel: "0.1 0.8 0.2 0.9" gives low = {0.1, 0.2, -4, -4} and high =
  // {0.8, 0.9, -4, -4}. An odd last number fills a low whose high stays at kMissing, and numbers
  // after the eighth are ignored.
  for (size_t k = 0; k < 4 && 2 * k < numbers.size(); ++k) {
    low[k] = numbers[2 * k];
    if (2 * k + 1 < numbers.size()) high[k] = numbers[2 * k + 1];
  }
  RenderSchemesDetail::SetStoredSlider(*render, "u_channelWindowsLow", low);
  RenderSchemesDetail::SetStoredSlider(*render, "u_channelWindowsHigh", high);
  RenderSchemesDetail::SetStoredSlider(*render, "u_channelThresholdsLow", low);
}

// Goes through the JSON form of the sliders, which already matches by uniform and component count,
// so sliders the target lacks are passed over. Unknown indices, or the same render twice, do
// nothing.
void RenderSchemes::CopyWindowSliders(int from, int to) {
  const Render* source = GetRender(from);
  Render* target = GetRender(to);
  if (source == nullptr || target == nullptr || source == target) return;
  const Json::Value all = source->Serialize();
  Json::Value chosen(Json::objectValue);
  // The membership test keeps null members out of chosen; Render::Deserialize would log each of
  // them as neither text nor number.
  for (const char* uniform : kWindowUniforms)
    if (all.isMember(uniform)) chosen[uniform] = all[uniform];
  for (const char* uniform : kContrastUniforms)
    if (all.isMember(uniform)) chosen[uniform] = all[uniform];
  target->Deserialize(chosen);
}
