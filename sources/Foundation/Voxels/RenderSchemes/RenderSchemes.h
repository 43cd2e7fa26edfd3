#pragma once
// Render schemes: the direct-volume renders of the scheme file
// ("shaders/RenderSchemes.xml"), their compiled shader variants and sliders,
// the colour palettes, and the per-project state built on them (current
// render, palette in use, transfer function) with its JSON and stored forms.
//
// The scheme file is read once per process (OpenSchemeFile) into four
// process-wide registries; every RenderSchemes object copies them when it is
// made. Variants share the GL programs compiled at start-up.
//
// Threads: everything runs on the engine thread that owns the GL context;
// nothing is locked. The registries are created on first use (thread-safe
// statics) and only read after start-up, except by Free.
//
// Failures are logged and leave the state as it was: a missing or malformed
// scheme file adds nothing; a variant whose program did not build is kept but
// can never be activated; damaged stored settings are skipped one by one.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/RenderSchemes/TransferFunction.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBTexture/SBTexture.h"

namespace Json {
class Value;
}
namespace ProjectIO {
class Project;
}
class Core;

class RenderSchemes {
 public:
  class Render {
   public:
    // One switchable option. The engine reads name and defines; the other
    // fields are carried for the host.
    struct Option {
      std::string name;
      std::string text;
      std::string icon;
      std::string defines;
      std::string hideif;
      std::string addDivider;
    };

    // Options that must (activated) or must not (deactivated) be enabled
    // together with an option whose defines (variant building) or name
    // (EnableOption) equals condition.
    struct Rule {
      std::string condition;
      std::vector<std::string> activated;
      std::vector<std::string> deactivated;
    };

    // One "parameter" of the scheme file. With logScale, value, min and max
    // are natural logarithms; Apply uploads the effective value.
    template <typename T>
    struct Slider {
      std::string name;
      std::string uniform;
      T value{};
      T min{};
      T max{};
      bool logScale = false;
      bool doubleSlider = false;
      bool unit = false;
      bool multiChannel = false;
      bool status = false;  // the active variant has a uniform of this name and type

      // Stores a value given as a caller gives it (e^value for logScale, the
      // fraction of e^min..e^max with unit too) when every component lies
      // within the slider's range; otherwise nothing changes and the answer
      // is false. Values that are not finite are refused.
      bool SetValue(const T& x);
    };

    // The first slider of that exact name in the list; null when none.
    template <typename T>
    static Slider<T>* FindParameter(std::vector<Slider<T>>& list, const std::string& name) {
      for (Slider<T>& slider : list)
        if (slider.name == name) return &slider;
      return nullptr;
    }

    // One compiled combination of options (global ones included).
    struct Variant {
      std::map<std::string, Option> options;
      SB::Shader shader;
      // The fragment file and define string it was built from, for messages.
      std::string fragmentFile;
      std::string defines;
      // False when the program did not compile or link: such a variant is
      // never made active.
      bool usable = false;
    };

    Render();
    Render(const std::string& name, const std::string& fshader, const std::string& vshader,
           const std::string& defaultDefines);

    // ---- Variants ----
    // Discards the variants and builds one per option subset the rules allow
    // (subset k: bit i-1 enables the i-th of the render's options followed by
    // the global ones), those whose defines hold both "COLORRGB" and "ZMAP"
    // last. Every variant compiles "shaders/DVR/" + vshader + ".vs" and
    // "shaders/DVR/" + fshader + defines + ".fs". The active index is kept
    // when still in range, else 0.
    void Reload(const std::vector<Option>& globalOptions);
    // Refreshes every slider's status from the active variant's uniforms.
    void ActivateVariant();
    // Makes the active program current and uploads every slider it has.
    void Apply();
    void SetParametersStatusIfName(const char* uniform, SB::Shader::SB_TYPE type);
    void ResetParametersStatus();

    int GetActiveVariant() const { return m_activeVariant; }
    // Makes the variant active; an index out of range, or a variant whose
    // program did not build, is refused with a warning and nothing changes.
    void SetActiveVariant(int index);
    // The active variant's program; null when the render has no variant.
    SB::Shader* GetShader();
    // The value a slider of that name and type uploads (the fallback when
    // the render has none).
    float GetEffectiveFloat(const char* name, float fallback) const;
    glm::vec2 GetEffectiveVec2(const char* name, const glm::vec2& fallback) const;
    glm::vec3 GetEffectiveVec3(const char* name, const glm::vec3& fallback) const;
    glm::vec4 GetEffectiveVec4(const char* name, const glm::vec4& fallback) const;
    const std::vector<Variant>& GetVariants() const { return m_variants; }
    int GetVariantCount() const { return static_cast<int>(m_variants.size()); }

    // ---- Options ----
    std::vector<Option>& GetOptions() { return m_options; }
    const std::map<std::string, Rule>& GetRules() const { return m_rules; }
    void SetOptionsAndRules(const std::vector<Option>& options,
                            const std::map<std::string, Rule>& rules);
    bool IsOptionEnabled(const std::string& name) const;
    // Switches to the variant whose option set differs by this name; with
    // applyRules, a rule for the name first switches off the options it
    // excludes. Without a usable match the active variant stays.
    void EnableOption(const std::string& name, bool enable, bool applyRules);

    // ---- Channels and thresholds (channel 0..3; others are refused) ----
    bool IsChannelEnabled(int channel) const;
    // Sets the channel's brightness to its saved value (on) or to -19 (off).
    // Sharing the change with the session and rebuilding the histogram need
    // the application core, which passes itself; with no core nothing is
    // shared.
    void ToggleIntensityByChannel(int channel, bool on, Core* core);
    void ToggleThresholdByChannel(int channel, bool on);
    void SaveSliderValue(int channel);
    void SetSliderValue(int channel, float value);
    glm::vec4 GetSliderValues() const { return m_savedBrightness; }
    glm::vec2 GetNativeThreshold(int channel, bool rgba) const;
    std::pair<glm::vec4, glm::vec4> GetNativeThresholds(int channelCount) const;

    // ---- Sliders ----
    std::vector<Slider<float>>& GetFloatVect() { return m_floatSliders; }
    std::vector<Slider<glm::vec2>>& GetVect2() { return m_vec2Sliders; }
    std::vector<Slider<glm::vec3>>& GetVect3() { return m_vec3Sliders; }
    std::vector<Slider<glm::vec4>>& GetVect4() { return m_vec4Sliders; }
    const std::vector<Slider<float>>& GetFloatVect() const { return m_floatSliders; }
    const std::vector<Slider<glm::vec2>>& GetVect2() const { return m_vec2Sliders; }
    const std::vector<Slider<glm::vec3>>& GetVect3() const { return m_vec3Sliders; }
    const std::vector<Slider<glm::vec4>>& GetVect4() const { return m_vec4Sliders; }

    // ---- JSON and stored text of the sliders ----
    // Object: uniform -> "v" / "x y" / ... (stored values, stream formatting).
    Json::Value Serialize() const;
    // Applies such an object: each member's text, split at white space, goes
    // to every slider of the list of that many components with that uniform.
    // Members that are not strings or numbers are skipped with a log line.
    void Deserialize(Json::Value value);
    // uniform -> "%.5f" text of the stored value, components joined by a space.
    std::map<std::string, std::string> ToMap() const;

    const std::string& GetName() const { return m_name; }
    const std::string& GetDefaultDefines() const { return m_defaultDefines; }
    const std::string& GetFragmentShader() const { return m_fragmentShader; }
    const std::string& GetVertexShader() const { return m_vertexShader; }

   private:
    friend class RenderSchemes;

    // The brightness the channel uses: the float "Brightness" in
    // single-channel mode, component `channel` of the vec3 "Brightness", or
    // "Brightness  Ch. 4" for channel 3. Null when the render lacks it.
    float* BrightnessOf(int channel);
    bool CheckChannel(int channel, const char* operation) const;

    std::vector<Variant> m_variants;
    std::deque<Variant> m_pendingVariants;
    int m_activeVariant = 0;
    std::string m_name;
    std::string m_defaultDefines;
    std::vector<Option> m_options;
    std::map<std::string, Rule> m_rules;
    std::string m_fragmentShader;
    std::string m_vertexShader;
    std::vector<Slider<float>> m_floatSliders;
    std::vector<Slider<glm::vec2>> m_vec2Sliders;
    std::vector<Slider<glm::vec3>> m_vec3Sliders;
    std::vector<Slider<glm::vec4>> m_vec4Sliders;
    glm::vec4 m_savedBrightness{0.0f};
    glm::vec4 m_savedThresholdHigh{0.0f};
    glm::vec4 m_savedThresholdLow{0.0f};
  };

  // The palette id that stands for the transfer function.
  static const std::string k_transferFunctionPaletteID;

  // ---- The scheme file and the registries ----
  // Reads the scheme file at Resources, appends its renders to the render
  // list, builds their variants and registers the built-in palettes
  // ("ColorMap_1.pvr" ... "ColorMap_16.pvr" from the texture cache) and the
  // PNG images of the "VelmoraColorMaps" folder under the Pictures location.
  // A missing file ("Missing file: %s"), malformed XML or a document without
  // a render is reported and adds nothing.
  static void OpenSchemeFile(const char* path);
  // Drops the registry's palette textures (before the GL context goes).
  static void Free();

  // Copies the registries; render 0 (when there is one) is made current.
  RenderSchemes();
  ~RenderSchemes();
  RenderSchemes(const RenderSchemes&) = delete;
  RenderSchemes& operator=(const RenderSchemes&) = delete;

  // ---- Renders ----
  // With handOver false the current render's sliders (by uniform) and
  // option states are carried over to the new one; with true the new render
  // keeps its own. An index out of range is refused with a log line.
  void ActivateRender(int index, bool keepOwnState = false);
  void ApplyCurrentRender();
  void IncreaseCurrentRender();
  void DecreaseCurrentRender();
  // Stores the index without activating anything; out of range is refused
  // with a log line.
  void SetCurrentRenderID(int index);
  int GetCurrentRenderID() const { return m_currentRender; }
  // Null when there is no such render.
  Render* GetCurrentRender();
  Render* GetRender(int index);
  int GetRenderCount() const { return static_cast<int>(m_renders.size()); }
  // Render 3, the render whose options and sliders slices use.
  Render* GetSliceRender() { return GetRender(3); }

  // ---- Palettes ----
  // Binds the palette in use on unit 5 (or uploads the transfer function).
  void ApplyCurrentPalette();
  // Registers a host-supplied palette (8-bit RGB or RGBA raster) under the
  // key and makes it current; the previous host palette is dropped.
  void AddPalette(const std::string& key, const Raster& raster);
  Raster GetRaster() const { return m_paletteRaster; }
  // Null when the key is not registered.
  SB::TexturePtr GetCurrentPalette() const;
  std::string GetCurrentPaletteID() const { return m_currentPaletteID; }
  int GetCurrentPaletteIDint() const;
  bool HasPalette(const std::string& key) const { return m_palettes.count(key) != 0; }
  void NextPalette();
  void PreviousePalette();
  void SetCurrentPalette(int index);
  // The key becomes current with the raster registered under it (an empty
  // raster for palettes registered without one).
  void SetCurrentPalette(const std::string& key);
  TransferFunction* GetTransferFunction() { return &m_transferFunction; }
  const std::map<std::string, SB::TexturePtr>& GetPaletteMap() const { return m_palettes; }

  // ---- Settings as JSON and in the project store ----
  // {"ActiveRenderer": name, "Renders": {name: {"EnabledOptions": [...],
  // "Sliders": {...}}}, "Palette": id}.
  Json::Value Serialize() const;
  // Applies such a document (or a JSON string holding one). The document is
  // checked whole first: wrong types, oversized or too deeply nested input is
  // refused with a log line and nothing is applied (false).
  bool Deserialize(Json::Value value);
  // Writes the current state as preset `preset` (keys in the .cpp).
  void SaveShaderSettings(ProjectIO::Project& project, int preset = 0);
  // Restores preset `preset`; a damaged or unknown stored value is logged
  // with its key and skipped, the rest is loaded.
  void LoadShaderSettings(ProjectIO::Project& project, int preset = 0);
  // True when the first active-renderer key (any preset, key order) is a
  // version-2 key, or when there is none.
  bool ShouldSaveV2Preset(ProjectIO::Project& project) const;

  // ---- Display window ----
  // Whether preset `preset` of the project stores a display window for the
  // render named `name` (any of its window or threshold sliders).
  static bool HasStoredWindow(ProjectIO::Project& project, int preset, const std::string& name);
  // Puts a window text, in the form the project's window defaults take
  // (ProjectMeta::ApplyWindowDefaults: "low high" for one channel, pairs per
  // channel otherwise), on the sliders of render `index`, in memory only.
  void ApplyWindowText(int index, const std::string& window);
  // Render `to` takes the window, threshold and contrast sliders of render
  // `from` (matched by uniform), so that every render starts from the same
  // display window.
  void CopyWindowSliders(int from, int to);

 private:
  // Reads back the pixels of the registered palette texture of the current id.
  void ReadBackCurrentPalette();
  int FindRenderByName(const std::string& name) const;

  int m_currentRender = 0;
  std::string m_currentPaletteID;
  Raster m_paletteRaster;
  std::string m_customPaletteName;
  std::vector<Render> m_renders;
  std::map<std::string, SB::TexturePtr> m_palettes;
  std::map<std::string, Raster> m_paletteRasters;
  std::map<int, std::string> m_oldPalettes;
  TransferFunction m_transferFunction;
  SB::FBO m_customPaletteBuffer;
  bool m_customPaletteBufferReady = false;
};

// The effective value of the render's slider of that name among the
// sliders of one, two, three or four components: the stored value, e^value
// for a log-scale slider, and for a log-scale unit slider (e^value - e^min)
// / (e^max - e^min), at most e^max (per component). False, with out
// unchanged, when the render has no such slider.
bool GetEffectiveSliderValue(const RenderSchemes::Render& render, const char* name, float& out);
bool GetEffectiveSliderValue(const RenderSchemes::Render& render, const char* name,
                             glm::vec2& out);
bool GetEffectiveSliderValue(const RenderSchemes::Render& render, const char* name,
                             glm::vec3& out);
bool GetEffectiveSliderValue(const RenderSchemes::Render& render, const char* name,
                             glm::vec4& out);

// The process-wide registries filled by RenderSchemes::OpenSchemeFile.
std::vector<RenderSchemes::Render>& GetRenderList();
std::map<std::string, SB::TexturePtr>& GetPalettes();
std::map<std::string, Raster>& GetPaletteRaster();
std::map<int, std::string>& GetOldPalettes();
