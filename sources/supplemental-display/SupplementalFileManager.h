#pragma once
// The supplemental display's files: the image it shows, which the tablet
// consults before it hands the room's TV back and a recording publishes,
// and the slide shown out of the active slide list. Loading the images and
// the list itself come with the data libraries.
//
// Engine thread only.

#include <string>
#include <utility>
#include <vector>

class SupplementalFileManager {
 public:
  // The file name of the image shown (no folder); empty while none is.
  const std::string& GetDisplayImageName() const { return m_displayImageName; }
  const std::string& GetCurrentImageName() const { return m_displayImageName; }
  // The path of the image shown, as given; empty while none is.
  const std::string& GetDisplayImagePath() const { return m_displayImagePath; }
  // Shows the image file at that path; an empty path clears the display.
  void SetDisplayImage(const std::string& path) {
    m_showsSlide = false;
    m_displayImagePath = path;
    const size_t slash = path.find_last_of("/\\");
    m_displayImageName = slash == std::string::npos ? path : path.substr(slash + 1);
  }

  // The active slide list (paths of the program-data folder, in slide
  // order). A new list hides the slide.
  void SetSlideFiles(std::vector<std::string> files) {
    m_slideFiles = std::move(files);
    SetSlideIndex(-1, true);
  }
  const std::vector<std::string>& GetSlideFiles() const { return m_slideFiles; }
  // The slide shown; the number of slides while none is.
  int GetSlideIndex() const { return m_slideIndex; }
  // Shows that slide; an index naming none (-1 among them) hides the slide
  // and clears the display. `forward` tells the direction the viewer stepped
  // in; the display shows the same either way.
  void SetSlideIndex(int index, bool forward) {
    (void)forward;
    if (index < 0 || static_cast<size_t>(index) >= m_slideFiles.size()) {
      m_slideIndex = static_cast<int>(m_slideFiles.size());
      // Hiding clears only what a slide put up, not an image shown by name.
      if (m_showsSlide) SetDisplayImage(std::string());
      m_showsSlide = false;
      return;
    }
    SetDisplayImage(m_slideFiles[static_cast<size_t>(index)]);
    m_slideIndex = index;
    m_showsSlide = true;
  }

 private:
  std::string m_displayImageName;
  std::string m_displayImagePath;
  std::vector<std::string> m_slideFiles;
  int m_slideIndex = 0;
  bool m_showsSlide = false;
};
