#pragma once
// The supplemental display's files. For now only the name of the image it
// shows, which the tablet consults before it hands the room's TV back; the
// image list and its loading come with the data libraries.
//
// Engine thread only.

#include <string>

class SupplementalFileManager {
 public:
  // Empty while no image is shown.
  const std::string& GetDisplayImageName() const { return m_displayImageName; }

 private:
  std::string m_displayImageName;
};
