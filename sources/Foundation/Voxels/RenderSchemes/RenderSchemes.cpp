// The scheme file, the process-wide registries and palettes, and the
// per-project render state.

#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"

#include <json/json.h>

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Foundation/Voxels/RenderSchemes/PalettePNG.h"
#include "Foundation/Voxels/RenderSchemes/SchemeFile.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "crypto/SHA256.h"
#include "platform/SBGL.h"

// Reserved palette ID. ApplyCurrentPalette compares against it before looking in the palette map,
// so it selects the transfer function without needing a map entry.
const std::string RenderSchemes::k_transferFunctionPaletteID = "transfer";

// Function-local static: the list is built on the first call, so callers do not depend on the
// initialisation order of globals. The accessors below work the same way, and each returns a
// reference to the one shared instance.
std::vector<RenderSchemes::Render>& GetRenderList() {
  static std::vector<RenderSchemes::Render> list;
  return list;
}
// Textures by key. The loaders here use the SHA-256 of the pixel bytes as key, so a palette is
// recognised by its content, not its file name.
std::map<std::string, SB::TexturePtr>& GetPalettes() {
  static std::map<std::string, SB::TexturePtr> palettes;
  return palettes;
}
// CPU copies of palettes, under the same keys as GetPalettes(). LoadUserPalette fills it;
// LoadBuiltInPalettes does not, so a built-in palette has to be read back from its texture
// instead.
std::map<std::string, Raster>& GetPaletteRaster() {
  static std::map<std::string, Raster> rasters;
  return rasters;
}
// Maps the numeric palette indices, 0 for ColorMap_1.pvr up to 15 for ColorMap_16.pvr, to the
// content keys used elsewhere.
std::map<int, std::string>& GetOldPalettes() {
  static std::map<int, std::string> old;
  return old;
}

namespace {

// Pixel stores around the palette transfers; restored on scope exit.
class PixelStore {
 public:
  PixelStore(GLenum name, GLint value) : m_name(name) {
    glGetIntegerv(name, &m_previous);
    glPixelStorei(name, value);
  }
  ~PixelStore() { glPixelStorei(m_name, m_previous); }

 private:
  GLenum m_name;
  // 4 is GL's own initial alignment, so the destructor restores a legal value even if the query
  // writes nothing.
  GLint m_previous = 4;
};

// Level 0 of a 2-D texture read back as an RGBA8 raster (rows padded to 4
// bytes, which RGBA rows always are).
Raster ReadBackRGBA(const SB::TexturePtr& texture) {
  // An invalid Raster is the failure result; callers test Valid() instead of getting an error
  // code.
  if (!texture || texture->GetWidth() <= 0 || texture->GetHeight() <= 0) return Raster();
  Raster raster = Raster::ConstructEmpty(Raster::RGBA8,
                                         glm::ivec3(texture->GetWidth(), texture->GetHeight(), 1));
  if (!raster.Valid()) return Raster();
  texture->Bind(0);
  {
    const PixelStore pack(GL_PACK_ALIGNMENT, 4);
    // GL converts to RGBA whatever the texture's internal format, so the result has four bytes per
    // pixel and fits the raster allocated above.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, raster.GetData());
  }
  texture->Unbind();
  return raster;
}

// Needs a current GL context, because each key is computed from pixels read back from the texture.
void LoadBuiltInPalettes() {
  for (int i = 1; i <= 16; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "ColorMap_%d.pvr", i);
    const SB::TexturePtr texture = SB::TextureManager::GetInstance().GetTexture(name);
    const Raster raster = ReadBackRGBA(texture);
    if (!raster.Valid()) {
      Print(LOG_ERROR, "Built-in palette %s could not be loaded; it is left out", name);
      // A palette that fails leaves a gap and does not shift the others: without ColorMap_3.pvr,
      // index 2 is missing and ColorMap_4.pvr still gets index 3.
      continue;
    }
    const std::string key = sha256(raster.GetData(), raster.GetDataSize());
    // If two built-in palettes have identical pixels, emplace keeps the first texture, and both
    // old indices lead to that one key.
    GetPalettes().emplace(key, texture);
    GetOldPalettes().emplace(i - 1, key);
  }
}

// Reads in 64 KiB chunks and gives up once the total exceeds kMaxPaletteBytes, so an oversized
// file is never held whole. A file of exactly that size is accepted. On failure, bytes may hold a
// partial read and must not be used.
bool ReadWholeFile(const boost::filesystem::path& path, std::string& bytes) {
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  if (!file) return false;
  bytes.clear();
  char buffer[65536];
  size_t n = 0;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
    bytes.append(buffer, n);
    if (bytes.size() > kMaxPaletteBytes) {
      ok = false;
      break;
    }
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  if (std::ferror(file)) ok = false;
  std::fclose(file);
  return ok;
}

// Registers one PNG as a texture and, resampled, as a raster. A file that cannot be read or
// decoded is logged and skipped, so it does not stop the rest of the folder from loading.
void LoadUserPalette(const boost::filesystem::path& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) {
    Print(LOG_WARNING, "Palette %s could not be read; skipped", path.string().c_str());
    return;
  }
  PalettePixels pixels;
  std::string why;
  if (!DecodePalettePNG(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), pixels,
                        why)) {
    Print(LOG_WARNING, "Palette %s is not a usable PNG image (%s); skipped", path.string().c_str(),
          why.c_str());
    return;
  }
  // The hash covers the decoded pixels, so the same image saved with different PNG compression
  // gets the same key. The channel count matters: an RGB image and its RGBA equivalent have
  // different bytes and count as two palettes.
  const std::string key = sha256(pixels.bytes.data(), pixels.bytes.size());
  if (GetPalettes().count(key)) return;  // identical pixels: the first file wins

  const bool rgb = pixels.channels == 3;
  SB::TexturePtr texture = SB::Texture::Create();
  texture->Bind(0);
  {
    const PixelStore unpack(GL_UNPACK_ALIGNMENT, 1);  // rows are tightly packed
    glTexImage2D(GL_TEXTURE_2D, 0, rgb ? GL_RGB8 : GL_RGBA8, pixels.width, pixels.height, 0,
                 rgb ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE, pixels.bytes.data());
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  texture->Unbind();
  // The upload went straight to GL, so the wrapper is told the size here; ReadBackRGBA relies on
  // GetWidth() and GetHeight().
  texture->SetSize(pixels.width, pixels.height);
  GetPalettes().emplace(key, texture);

  // The raster addresses padded rows, so the tight rows are laid out padded
  // before it is resampled to the 255 entries a palette raster has.
  Raster full = Raster::ConstructEmpty(rgb ? Raster::RGB8 : Raster::RGBA8,
                                       glm::ivec3(pixels.width, pixels.height, 1));
  // The texture is already registered at this point, so the palette stays selectable but has no
  // raster.
  if (!full.Valid()) return;
  // Length of a tight source row. An RGB image 5 pixels wide has 15 bytes per row here, while the
  // padded raster row takes 16, so one memcpy of the whole image would shift every row after the
  // first.
  const size_t rowBytes = static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.channels);
  for (int y = 0; y < pixels.height; ++y)
    std::memcpy(full.GetScanLinePtr(y), pixels.bytes.data() + y * rowBytes, rowBytes);
  GetPaletteRaster().emplace(key, full.Resize(glm::ivec3(1, 255, 1), true));
}

// Creates the palette folder if needed, then loads each PNG from it and from the earlier folder. A
// filesystem error ends the scan, but palettes registered before it remain.
void LoadUserPalettes() {
  namespace fs = boost::filesystem;
  try {
    // The palette folder sits right in the user's Pictures folder, where
    // users look for it; earlier versions kept it in the product's folder
    // below Pictures, which is still read when it exists so that palettes
    // put there keep working. A palette in both keeps the first one read.
    const fs::path pictures = SB::FileSystem::GetLocationRoot(SB::Location::UserPictures);
    if (!fs::is_directory(pictures)) fs::create_directories(pictures);
    const fs::path folder = pictures / "VelmoraColorMaps";
    if (!fs::is_directory(folder)) fs::create_directories(folder);
    std::vector<fs::path> folders{folder};
    const fs::path earlier =
        SB::FileSystem::GetAbsolutePath("VelmoraColorMaps", SB::Location::UserPictures);
    // equivalent compares the actual directories, not the path text, so a folder reached by two
    // different paths is not scanned twice. It runs only once both are known to exist.
    if (!earlier.empty() && fs::is_directory(earlier) && !fs::equivalent(earlier, folder)) {
      folders.push_back(earlier);
    }
    for (const fs::path& from : folders) {
      for (fs::directory_iterator it(from), end; it != end; ++it) {
        // Lower-casing the extension lets files named .PNG or .Png through as well.
        if (boost::algorithm::to_lower_copy(it->path().extension().string()) != ".png") continue;
        LoadUserPalette(it->path());
      }
    }
  } catch (const fs::filesystem_error& e) {
    Print(LOG_ERROR, "The palette folder could not be read: %s", e.what());
  }
}

}  // namespace

// Fills the process-wide registries. Each early return comes before the first registration, so a
// missing, truncated or unparsable file adds neither renders nor palettes.
void RenderSchemes::OpenSchemeFile(const char* path) {
  const std::string name = path ? path : "";
  Print(LOG_INFO, "Reading SchemeFile: %s", name.c_str());
  const SB::FileHandle file =
      SB::FileSystem::OpenFile(name, SB::IFile::FILE_READ, SB::Location::Resources);
  if (!file.Valid()) {
    VLERROR("Missing file: %s", name.c_str());
    return;
  }
  std::string bytes(file.GetSize(), '\0');
  size_t read = 0;
  file.Seek(0);
  // A short read counts as a failure, so the parser never sees a partly filled buffer. An empty
  // file skips the read and is left for the parser to judge.
  if (!bytes.empty() && (!file.Read(bytes.data(), bytes.size(), &read) || read != bytes.size())) {
    VLERROR("Scheme file %s could not be read whole", name.c_str());
    return;
  }
  SchemeFileContent content;
  std::string error;
  if (!ParseSchemeFile(bytes.data(), bytes.size(), content, error)) {
    VLERROR("Scheme file %s not used: %s", name.c_str(), error.c_str());
    return;
  }
  for (Render& render : content.renders) GetRenderList().push_back(std::move(render));
  // Runs over the whole registry, so renders already there from an earlier call are reloaded with
  // this file's global options too.
  for (Render& render : GetRenderList()) render.Reload(content.globalOptions);
  // Built-in palettes go first: on equal keys the entry already present wins, so a user file
  // cannot displace a built-in palette.
  LoadBuiltInPalettes();
  LoadUserPalettes();
}

// Drops only the registry's texture references; renders, rasters and the old index table stay
// filled.
void RenderSchemes::Free() { GetPalettes().clear(); }

// ---- The per-project object ----

RenderSchemes::RenderSchemes()
    : m_renders(GetRenderList()),
      m_palettes(GetPalettes()),
      m_paletteRasters(GetPaletteRaster()),
      m_oldPalettes(GetOldPalettes()) {
  if (!m_renders.empty()) ActivateRender(0, false);
  m_currentPaletteID.clear();
  // The host-palette buffer gets its GL objects with the first host palette:
  // a 0 x 0 target is incomplete and would only log an error per project.
}

RenderSchemes::~RenderSchemes() = default;

// Returns null for an index out of range. The pointer refers into m_renders, so it must not be
// kept across a change to that list.
RenderSchemes::Render* RenderSchemes::GetRender(int index) {
  if (index < 0 || index >= static_cast<int>(m_renders.size())) return nullptr;
  return &m_renders[static_cast<size_t>(index)];
}

RenderSchemes::Render* RenderSchemes::GetCurrentRender() { return GetRender(m_currentRender); }

// The first match wins when names repeat. The -1 for no match can be passed to GetRender, which
// turns it into null.
int RenderSchemes::FindRenderByName(const std::string& name) const {
  for (size_t i = 0; i < m_renders.size(); ++i)
    if (m_renders[i].GetName() == name) return static_cast<int>(i);
  return -1;
}

// Makes a render current. With keepOwnState it keeps its own settings; otherwise it takes over the
// sliders and option states of the render being left. An invalid index changes nothing.
void RenderSchemes::ActivateRender(int index, bool keepOwnState) {
  Render* next = GetRender(index);
  if (!next) {
    Print(LOG_WARNING, "Render %d does not exist (%d renders); the current render stays", index,
          static_cast<int>(m_renders.size()));
    return;
  }
  if (keepOwnState) {
    m_currentRender = index;
    next->ActivateVariant();
    return;
  }
  Render* current = GetCurrentRender();
  // The state is copied out before the switch, while GetCurrentRender() still returns the old
  // render.
  Json::Value sliders;
  std::map<std::string, bool> optionStates;
  if (current) {
    sliders = current->Serialize();
    for (const Render::Option& option : current->GetOptions())
      optionStates[option.name] = current->IsOptionEnabled(option.name);
  }
  m_currentRender = index;
  if (current) {
    next->Deserialize(sliders);
    for (const auto& [name, enabled] : optionStates) next->EnableOption(name, enabled, true);
  }
  // Comes last so that the variant is activated with the transferred sliders and options already
  // in place.
  next->ActivateVariant();
}

void RenderSchemes::ApplyCurrentRender() {
  if (Render* render = GetCurrentRender()) render->Apply();
}

void RenderSchemes::IncreaseCurrentRender() {
  const int count = GetRenderCount();
  // Also guards the modulo below against division by zero.
  if (count == 0) return;
  // Adding count keeps the result non-negative even from -1. With 4 renders, 3 gives (3 + 1 + 4) %
  // 4 = 0, and -1 also gives 0.
  m_currentRender = ((m_currentRender % count) + 1 + count) % count;
  ActivateRender(m_currentRender, false);
}

void RenderSchemes::DecreaseCurrentRender() {
  const int count = GetRenderCount();
  if (count == 0) return;
  // Steps back with wrap-around: with 4 renders, 0 gives (0 + 4 - 1 + 4) % 4 = 3.
  m_currentRender = ((m_currentRender % count) + count - 1 + count) % count;
  ActivateRender(m_currentRender, false);
}

// Only moves the index. Unlike ActivateRender, it transfers no settings and activates no variant.
void RenderSchemes::SetCurrentRenderID(int index) {
  if (index < 0 || index >= GetRenderCount()) {
    Print(LOG_WARNING, "SetCurrentRenderID(%d) refused: there are %d renders", index,
          GetRenderCount());
    return;
  }
  m_currentRender = index;
}

// ---- Palettes ----

void RenderSchemes::ApplyCurrentPalette() {
  if (m_currentPaletteID == k_transferFunctionPaletteID) {
    m_transferFunction.Apply();
    return;
  }
  // An empty ID means that no palette is selected, so the texture bindings are left as they are.
  if (m_currentPaletteID.empty()) return;
  const auto found = m_palettes.find(m_currentPaletteID);
  if (found == m_palettes.end() || !found->second) return;
  found->second->Bind(5);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Leaves unit 0 active, so later texture calls do not land on the palette's unit.
  glActiveTexture(GL_TEXTURE0);
}

// Uploads a host palette into one reused texture and selects it. There is one host palette at a
// time: adding "B" after "A" overwrites the texture and removes the "A" entry, which would
// otherwise show B's pixels.
void RenderSchemes::AddPalette(const std::string& key, const Raster& raster) {
  const Raster::DataType type = raster.GetDataType();
  const glm::ivec3 size = raster.GetSize();
  // A palette comes from the host or another participant: only 8-bit RGB and
  // RGBA pixels are uploaded, and only when the buffer holds them all.
  if (!raster.Valid() || (type != Raster::RGB8 && type != Raster::RGBA8) || size.z != 1 ||
      raster.GetBufferSize() < raster.GetDataSize()) {
    Print(LOG_WARNING, "Palette %s refused: only whole 8-bit RGB or RGBA images can be palettes",
          key.c_str());
    return;
  }
  if (!m_customPaletteBufferReady) {
    // The caller's draw and read framebuffers are saved and bound again after Init, so creating
    // the buffer does not redirect its rendering.
    GLint draw = 0;
    GLint readBuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBuffer);
    m_customPaletteBuffer.Init(size.x, size.y, false, true, false, true);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readBuffer));
    m_customPaletteBufferReady = true;
  } else {
    m_customPaletteBuffer.Resize(size.x, size.y);
  }
  const SB::TexturePtr texture = m_customPaletteBuffer.GetColorTexture();
  // Returning here leaves the current ID, the raster and the map untouched, so the previous
  // selection stays.
  if (!texture) return;
  texture->Bind(0);
  {
    const PixelStore unpack(GL_UNPACK_ALIGNMENT, 4);  // raster rows are padded to 4 bytes
    const bool rgb = type == Raster::RGB8;
    glTexImage2D(GL_TEXTURE_2D, 0, rgb ? GL_RGB8 : GL_RGBA8, size.x, size.y, 0,
                 rgb ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE, raster.GetData());
  }
  texture->Unbind();
  texture->SetSize(size.x, size.y);

  m_currentPaletteID = key;
  m_paletteRaster = raster;
  // Only the previous host palette is dropped, never a palette of the scheme
  // file that happens to share its key.
  const auto previous = m_palettes.find(m_customPaletteName);
  // Comparing the texture, not just the key, shows whether the entry is really the host's.
  if (previous != m_palettes.end() && previous->second == texture) m_palettes.erase(previous);
  m_palettes.emplace(key, texture);
  m_customPaletteName = key;
}

SB::TexturePtr RenderSchemes::GetCurrentPalette() const {
  const auto found = m_palettes.find(m_currentPaletteID);
  return found == m_palettes.end() ? SB::TexturePtr() : found->second;
}

// Returns 0 both for old palette 0 and for a current palette without an old index, so 0 alone does
// not prove a match.
int RenderSchemes::GetCurrentPaletteIDint() const {
  for (const auto& [index, key] : m_oldPalettes)
    if (key == m_currentPaletteID) return index;
  return 0;
}

// Steps in key order, which for hashed keys is unrelated to names or loading order. If the current
// ID is not in the map, as with the transfer function, nothing changes.
void RenderSchemes::NextPalette() {
  auto found = m_palettes.find(m_currentPaletteID);
  if (found == m_palettes.end()) return;
  ++found;
  if (found == m_palettes.end()) found = m_palettes.begin();
  m_currentPaletteID = found->first;
}

void RenderSchemes::PreviousePalette() {
  auto found = m_palettes.find(m_currentPaletteID);
  if (found == m_palettes.end()) return;
  // begin() cannot be decremented, so the first entry wraps to end() and the step below lands on
  // the last one.
  if (found == m_palettes.begin()) found = m_palettes.end();
  --found;
  m_currentPaletteID = found->first;
}

void RenderSchemes::SetCurrentPalette(int index) {
  if (index < 0) return;
  const auto old = m_oldPalettes.find(index);
  // The second test covers an index whose texture is no longer registered; the selection then
  // stays as it was.
  if (old == m_oldPalettes.end() || !m_palettes.count(old->second)) return;
  m_currentPaletteID = old->second;
}

// Accepts any key, including the transfer function's ID. The raster is emptied when none is stored
// for the key, so it never describes the previously selected palette.
void RenderSchemes::SetCurrentPalette(const std::string& key) {
  m_currentPaletteID = key;
  const auto found = m_paletteRasters.find(key);
  m_paletteRaster = found == m_paletteRasters.end() ? Raster() : found->second;
}

// Fills m_paletteRaster from the texture, for palettes that have no stored raster. The result has
// the texture's own size, not the 1 x 255 of the stored ones.
void RenderSchemes::ReadBackCurrentPalette() {
  const auto found = m_palettes.find(m_currentPaletteID);
  if (found == m_palettes.end()) return;
  m_paletteRaster = ReadBackRGBA(found->second);
}
