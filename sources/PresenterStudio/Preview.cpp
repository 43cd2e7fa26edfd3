/*
 * Turns the active slide files or the current presentation's narrations into textured, clickable
 * image panels. Update starts the work when a preview is both active and dirty; Rebuild then
 * removes the old panels, decodes each picture into a Raster, uploads it to a texture and
 * registers a new panel with the image registry and its handle with the object scene. From there
 * control comes back through the handles' release callbacks, which select a slide or start a
 * narration, while NextSlide and PreviousSlide move the selection directly. The uploads need a
 * current GL context.
 */
#include "PresenterStudio/Preview.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "Core/Core.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "Foundation/Voxels/RasterSerialisation.h"
#include "Foundation/Voxels/Readers/PNGReader.h"
#include "InteractiveObject/InteractiveCuboid.h"
#include "InteractiveObject/ObjectScene.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "PresenterStudio/ImageRender.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "cards/CardRecord.h"
#include "platform/SBGL.h"
#include "supplemental-display/SupplementalFileManager.h"

namespace {

// The two format arguments glTexImage2D takes: how the texture stores its texels, and which
// channels the source pixels carry.
struct PreviewFormat {
  GLint internal;
  GLenum pixels;
};

// Eight-bit colour is stored as sRGB, so sampling returns linear values, while the one- and
// two-channel types are stored without that conversion. The return after the switch serves a value
// outside the listed ones.
PreviewFormat PreviewFormatOf(Raster::DataType type) {
  switch (type) {
    case Raster::R8: return {GL_R8, GL_RED};
    case Raster::R16: return {GL_R16, GL_RED};
    case Raster::R32: return {GL_R32UI, GL_RED};
    case Raster::RG8: return {GL_RG8, GL_RG};
    case Raster::RG16: return {GL_RG16, GL_RG};
    case Raster::RG32: return {GL_RG32UI, GL_RG};
    case Raster::RGB8: return {GL_SRGB8, GL_RGB};
    case Raster::RGB16: return {GL_RGB16, GL_RGB};
    case Raster::RGB32: return {GL_RGB32UI, GL_RGB};
    case Raster::RGBA8: return {GL_SRGB8_ALPHA8, GL_RGBA};
    case Raster::RGBA16: return {GL_RGBA16, GL_RGBA};
    case Raster::RGBA32: return {GL_RGBA32UI, GL_RGBA};
    case Raster::RF:
    case Raster::RHF: return {GL_R16F, GL_RED};
    case Raster::RGF: return {GL_RG32F, GL_RG};
    case Raster::RGBF: return {GL_RGB32F, GL_RGB};
    case Raster::RGBAF: return {GL_RGBA32F, GL_RGBA};
    case Raster::RGHF: return {GL_RG16F, GL_RG};
    case Raster::RGBHF: return {GL_RGB16F, GL_RGB};
    case Raster::RGBAHF: return {GL_RGBA16F, GL_RGBA};
  }
  return {GL_RGBA, GL_RGBA};
}

// Reads a PNG file through the PNG reader; empty, with the reason, when it
// cannot be read whole.
Raster PreviewReadPNG(const std::string& path, std::string& error) {
  try {
    PNGReader reader;
    reader.OpenFiles({path});
    const glm::ivec3 size = reader.GetSize();
    // A file the reader could not make sense of can also show as an empty size rather than an
    // exception, so both ways end in an empty raster with a reason.
    if (size.x <= 0 || size.y <= 0) {
      error = "not a readable PNG image";
      return Raster();
    }
    // The block is one slice deep, since the reader works on volumes and an image is a single
    // layer.
    Raster raster = reader.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
    if (!raster.Valid()) error = "the image could not be decoded";
    return raster;
  } catch (const std::exception& e) {
    error = e.what();
    return Raster();
  }
}

}  // namespace

Preview::~Preview() = default;

// The dirty flag stays set while the preview is inactive, so changes made meanwhile cost nothing
// until the first Update after activation, which rebuilds once for all of them.
void Preview::Update() {
  if (m_isActive && m_isDirty) Rebuild();
}

// Fills the texture currently bound to GL_TEXTURE_2D, so the caller must bind it first. An invalid
// raster returns false and leaves the texture untouched.
bool Preview::UploadRaster(const Raster& raster) {
  if (!raster.Valid()) return false;
  const PreviewFormat format = PreviewFormatOf(raster.GetDataType());
  // Unpack alignment is context state that other uploads may have changed, so it is set before
  // each upload.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, format.internal, raster.GetSize().x, raster.GetSize().y, 0,
               format.pixels, GL_UNSIGNED_BYTE, raster.GetData());
  // Only level 0 is uploaded. GL's default minification filter expects mipmaps and would leave the
  // texture incomplete, so a filter without them has to be set.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  return true;
}

// With shownOnly set the kind is not consulted: the list then comes from GetPanels(false) instead
// of the panels of that kind.
void Preview::RemovePanels(int kind, bool shownOnly) {
  ImageRender* registry = m_core ? m_core->GetImageRender() : nullptr;
  if (!registry) return;
  ObjectScene* scene = m_core->GetObjectScene();
  // The list is held by value, so RemovePanel can change the registry during the loop without
  // disturbing the iteration.
  const ImageRender::Entries entries =
      shownOnly ? registry->GetPanels(false) : registry->GetPanelsOfKind(kind);
  for (const ImageRender::Entry& entry : entries) {
    // The handle leaves the object scene along with its panel; otherwise it would stay there with
    // nothing drawn for it.
    if (scene && entry.second->GetHandle())
      scene->RemoveObject(entry.second->GetHandle(), "Default");
    registry->RemovePanel(entry.second);
  }
}

// ---- Slide preview ----

std::string SlidePreview::ReadCardThumbnail(const std::string& path, std::string& error) {
  // Reads the whole card into memory, parses its record and decodes the Base64 thumbnail to PNG
  // bytes. Each failure returns an empty string and sets the error, so the caller needs to test
  // only for emptiness.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "the card cannot be opened";
    return std::string();
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string thumbnail;
  try {
    // The memory file reads straight from bytes, which therefore has to outlive the handle; it is
    // declared outside the try block and does.
    const SB::FileHandle file(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), "card");
    thumbnail = ReadCardRecord(file).m_imageDataThumbnail;
  } catch (const std::exception&) {
    error = "the card is truncated";
    return std::string();
  }
  const std::string png = Base64Decode(thumbnail);
  static const char kPngSignature[] = "\x89PNG\r\n\x1a\n";
  // The length is tested first so that memcmp never reads past a short result. Comparing 8 bytes
  // leaves out the literal's terminating zero.
  if (png.size() < 8 || std::memcmp(png.data(), kPngSignature, 8) != 0) {
    error = "the card's thumbnail is not a Base64 PNG";
    return std::string();
  }
  return png;
}

// Replaces every texture with a new one, even when the number of files is unchanged. Rebuild then
// finds matching counts and keeps the ones made here.
void SlidePreview::Reload() {
  const SupplementalLibrary* library = m_core ? m_core->GetSupplementalLibrary() : nullptr;
  const size_t n = library ? library->GetActiveFilesList().size() : 0;
  m_textures.clear();
  m_sizes.assign(n, glm::vec2(0.0f));
  for (size_t i = 0; i < n; ++i) m_textures.push_back(SB::Texture::Create());
  Rebuild();
}

void SlidePreview::Rebuild() {
  // Cleared before the early returns, so a rebuild that finds nothing to do is not repeated on
  // every Update.
  m_isDirty = false;
  if (!m_core) return;
  const SupplementalLibrary* library = m_core->GetSupplementalLibrary();
  const PathList files = library ? library->GetActiveFilesList() : PathList();
  const size_t n = files.size();
  // Old panels go before the empty check, so a list that has become empty also clears the display.
  RemovePanels(ImagePanel::kSlide, false);
  if (n == 0) return;
  // Textures are kept while the count matches and only receive new pixels: three files swapped for
  // three others reuse the same objects, a fourth file makes a new set.
  if (m_textures.size() != n) {
    m_textures.clear();
    m_sizes.assign(n, glm::vec2(0.0f));
    for (size_t i = 0; i < n; ++i) m_textures.push_back(SB::Texture::Create());
  }
  ImageRender* registry = m_core->GetImageRender();
  ObjectScene* scene = m_core->GetObjectScene();
  for (size_t i = 0; i < n; ++i) {
    const std::string path =
        SB::FileSystem::GetAbsolutePath(files[i], SB::Location::ProgramData).string();
    std::string error;
    Raster picture;
    if (path.find(".vlc") != std::string::npos) {
      const std::string png = ReadCardThumbnail(path, error);
      if (!png.empty()) {
        // The PNG reader reads files: a file of this process's own, removed
        // as soon as it has been read.
        const std::filesystem::path folder =
            SB::FileSystem::GetAbsolutePath("", SB::Location::Temp).string();
        // A fresh home has no temporary folder yet.
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        std::string temp = (folder / "vlcPreviewXXXXXX").string();
        // mkstemp replaces the X characters in place with a unique suffix and creates the file, so
        // temp must be writable and holds the real name afterwards.
        const int fd = mkstemp(temp.data());
        if (fd < 0) {
          error = "no temporary file for its thumbnail";
        } else {
          // A short write counts as a failure, so a cut-off PNG never reaches the reader.
          const bool written =
              write(fd, png.data(), png.size()) == static_cast<ssize_t>(png.size());
          close(fd);
          if (written)
            picture = PreviewReadPNG(temp, error);
          else
            error = "its thumbnail could not be written to a temporary file";
          // Runs whether or not the write or the decoding succeeded, so no temporary file is left
          // behind.
          std::remove(temp.c_str());
        }
      }
    } else if (path.find(".mp4") != std::string::npos) {
      continue;  // videos have no panel; the index still counts
    } else {
      picture = PreviewReadPNG(path, error);
    }
    // One unreadable file costs only its own panel; the loop goes on with the next.
    if (!picture.Valid()) {
      Print(LOG_WARNING, "Slide preview: %s is left out (%s)\n", path.c_str(), error.c_str());
      continue;
    }
    m_sizes[i] =
        glm::vec2(static_cast<float>(picture.GetSize().x), static_cast<float>(picture.GetSize().y));
    m_textures[i]->Bind(0);
    UploadRaster(picture);
    m_textures[i]->Unbind();
    auto panel = std::make_shared<ImagePanel>();
    panel->SetTexture(m_textures[i], m_sizes[i]);
    panel->SetKind(ImagePanel::kSlide);
    panel->SetGrabbable(true);
    panel->GetHandle()->m_isVisible = false;
    panel->SetVisible(true);
    panel->SetName(files[i].string());
    // The index is the place in the active file list, not among the panels: for a PNG, a video and
    // another PNG, the second panel carries index 2.
    const int index = static_cast<int>(i);
    // The callback is stored in the handle the panel holds, so a shared pointer in it would form a
    // cycle and the panel would never be freed.
    const std::weak_ptr<ImagePanel> weak = panel;
    // The core, not the preview: the handle may outlive the preview.
    Core* core = m_core;
    panel->GetHandle()->SetOnRelease([core, index, weak](bool) { SelectSlide(core, index, weak); });
    if (scene) scene->AddObject(panel->GetHandle(), "Default");
    if (registry) registry->AddPanel(panel);
  }
}

// Release callback of a slide panel. The panels can be grabbed, so a release that was not a click,
// such as the end of a drag, selects nothing, and neither does one whose panel is already gone.
void SlidePreview::SelectSlide(Core* core, int index, const std::weak_ptr<ImagePanel>& weak) {
  const std::shared_ptr<ImagePanel> panel = weak.lock();
  if (!panel || !panel->GetIsClick() || !core) return;
  if (SupplementalFileManager* files = core->GetSupplementalFileManager())
    files->SetSlideIndex(index, true);
  // All highlights are cleared before the pressed panel gets its own, which leaves one slide
  // marked.
  if (ImageRender* registry = core->GetImageRender())
    ImageRender::ClearHighlights(registry->GetPanels(true));
  panel->SetHighlighted(true);
}

void SlidePreview::NextSlide() {
  if (!m_core) return;
  SupplementalFileManager* files = m_core->GetSupplementalFileManager();
  const SupplementalLibrary* library = m_core->GetSupplementalLibrary();
  if (!files || !library) return;
  const int n = static_cast<int>(library->GetActiveFilesList().size());
  // The index runs through n + 1 positions, the files 0 to n - 1 and one more at n. With three
  // files, 2 goes to 3 and 3 wraps to 0. The added one also keeps the divisor above zero for an
  // empty list.
  const int next = (files->GetSlideIndex() + 1) % (n + 1);
  files->SetSlideIndex(next, true);
  if (ImageRender* registry = m_core->GetImageRender()) registry->HighlightSlide(next);
}

void SlidePreview::PreviousSlide() {
  if (!m_core) return;
  SupplementalFileManager* files = m_core->GetSupplementalFileManager();
  const SupplementalLibrary* library = m_core->GetSupplementalLibrary();
  if (!files || !library) return;
  const int n = static_cast<int>(library->GetActiveFilesList().size());
  // Adding n modulo n + 1 is a step back without a negative operand. With three files, index 2
  // gives 5 % 4 = 1 and index 0 gives 3 % 4 = 3.
  const int previous = (n + files->GetSlideIndex()) % (n + 1);
  files->SetSlideIndex(previous, false);
  if (ImageRender* registry = m_core->GetImageRender()) registry->HighlightSlide(previous);
}

// ---- Scene preview ----

void ScenePreview::Rebuild() {
  m_isDirty = false;
  if (!m_core) return;
  PresentationManager* presentations = m_core->GetPresentationManager();
  if (!presentations) return;
  // Held by value for the whole rebuild; the thumbnail references taken in the loop point into it.
  const PresentationFile presentation = presentations->GetCurrentPresentationFile();
  const size_t n = presentation.narrations.size();
  RemovePanels(ImagePanel::kScene, true);
  if (n == 0) return;
  // Unlike the slides, the textures are made anew each time: an entry may hold the shared fallback
  // from the last rebuild, and uploading into that would change every panel showing it.
  m_textures.clear();
  m_sizes.assign(n, glm::vec2(0.0f));
  for (size_t i = 0; i < n; ++i) m_textures.push_back(SB::Texture::Create());
  const SB::TexturePtr fallback =
      SB::TextureManager::GetInstance().GetTexture("defaultProjectThumbnail.pvr", true);
  ImageRender* registry = m_core->GetImageRender();
  ObjectScene* scene = m_core->GetObjectScene();
  const std::string title = presentation.header.title;
  for (size_t i = 0; i < n; ++i) {
    const SB::FileHandle& thumbnail = presentation.narrations[i].narrationThumbnail;
    Raster picture;
    if (thumbnail.Valid() && thumbnail.GetSize() > 0) {
      try {
        // Deserialising starts at the current position, so the file is rewound first.
        thumbnail.Seek(0);
        SB::StreamReader reader(thumbnail);
        SB::Serialize(reader, picture);
      } catch (const std::exception& error) {
        Print(LOG_WARNING,
              "Scene preview: the thumbnail of narration %zu of \"%s\" is unreadable (%s)\n", i + 1,
              title.c_str(), error.what());
        // An exception may leave the raster partly filled; emptying it sends this narration to the
        // fallback branch.
        picture = Raster();
      }
    }
    if (picture.Valid()) {
      m_textures[i]->Bind(0);
      UploadRaster(picture.MirrorY());
      m_textures[i]->Unbind();
      // Panels with a thumbnail get a fixed 16:9 size whatever the picture's own resolution, those
      // with the fallback a square one.
      m_sizes[i] = glm::vec2(160.0f, 90.0f);
    } else {
      m_textures[i] = fallback;
      m_sizes[i] = glm::vec2(106.0f, 106.0f);
    }
    auto panel = std::make_shared<ImagePanel>();
    panel->SetTexture(m_textures[i], m_sizes[i]);
    panel->SetKind(ImagePanel::kScene);
    panel->SetGrabbable(true);
    panel->SetVisible(true);
    panel->SetName(presentation.narrations[i].narrationName);
    const int index = static_cast<int>(i);
    const std::weak_ptr<ImagePanel> weak = panel;
    Core* core = m_core;
    // The title is captured by value because the local presentation is gone by the time the handle
    // is released. The core was checked at the start of the rebuild, so it is used here without a
    // test.
    panel->GetHandle()->SetOnRelease([core, index, weak, title](bool) {
      const std::shared_ptr<ImagePanel> pressed = weak.lock();
      if (!pressed || !pressed->GetIsClick()) return;
      // Narration and presentation playback are both stopped before the chosen narration starts,
      // so the new playback does not run over an old one.
      if (NarrationPlayer* narration = core->GetNarrationPlayer()) narration->StopPlaying();
      if (PresentationManager* manager = core->GetPresentationManager()) {
        manager->StopPlaying(false);
        manager->PlayPresentation(title, index);
      }
    });
    if (scene) scene->AddObject(panel->GetHandle(), "Default");
    if (registry) registry->AddPanel(panel);
  }
}
