#pragma once
// The pictures of the presenter's arc that the presenter can pick. The
// slide preview shows the files of the active slide folder (images, and
// media-board cards by their stored thumbnail) and selects a slide when one
// is clicked; the scene preview shows the narrations of the presentation
// being played by their thumbnails and restarts the presentation at the one
// clicked. Each rebuild replaces the panels of its kind in the registry.
//
// A picture that cannot be read is skipped with a warning naming its file;
// the others still show. Engine thread only (GL context current for the
// uploads).

#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "SBFramework/SBTexture/SBTexture.h"

class Core;
class ImagePanel;
class Raster;

class Preview {
 public:
  virtual ~Preview();
  virtual void NextSlide() {}
  virtual void PreviousSlide() {}
  virtual void Rebuild() = 0;
  // Rebuilds when active and dirty.
  virtual void Update();
  virtual void Reload() { Rebuild(); }
  virtual bool IsMirrored() const { return true; }

  void SetIsActive(bool active) { m_isActive = active; }
  bool GetIsActive() const { return m_isActive; }
  void SetIsDirty(bool dirty) { m_isDirty = dirty; }
  bool GetIsDirty() const { return m_isDirty; }
  void SetCore(Core* core) { m_core = core; }
  const std::vector<glm::vec2>& GetSizes() const { return m_sizes; }
  const std::vector<SB::TexturePtr>& GetTextures() const { return m_textures; }

  // Uploads level 0 of the raster into the bound 2-D texture with nearest
  // filtering and edges clamped; false (nothing uploaded) for an empty raster.
  static bool UploadRaster(const Raster& raster);

 protected:
  // Removes the entries from the registry and their handles from the object
  // scene's group "Default".
  void RemovePanels(int kind, bool shownOnly);

  Core* m_core = nullptr;
  bool m_isActive = false;
  bool m_isDirty = false;
  std::vector<SB::TexturePtr> m_textures;
  std::vector<glm::vec2> m_sizes;
};

class SlidePreview : public Preview {
 public:
  void NextSlide() override;
  void PreviousSlide() override;
  void Rebuild() override;
  void Reload() override;

  // The PNG thumbnail stored in a media-board card file (decoded from its
  // Base64 text); empty, with the reason, when the card cannot give one.
  static std::string ReadCardThumbnail(const std::string& path, std::string& error);

 private:
  static void SelectSlide(Core* core, int index, const std::weak_ptr<ImagePanel>& panel);
};

class ScenePreview : public Preview {
 public:
  void Rebuild() override;
};
