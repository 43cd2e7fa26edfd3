#include "HostInput.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "Foundation/Voxels/Medical/DICOMReader.h"
#include "Foundation/Voxels/Medical/NIFTIReader.h"
#include "Foundation/Voxels/Readers/BMPReader.h"
#include "Foundation/Voxels/Readers/JPEGReader.h"
#include "Foundation/Voxels/Readers/PNGReader.h"
#include "Foundation/Voxels/Readers/TIFFReader.h"

namespace fs = std::filesystem;

namespace VelmoraHost {

namespace {

enum class Kind { None, Tiff, Png, Jpeg, Bmp, Dicom, Nifti };

constexpr const char* kKnownKinds = "TIFF, PNG, JPEG, BMP, DICOM or NIfTI";

const char* NameOf(Kind kind) {
  switch (kind) {
    case Kind::Tiff: return "TIFF";
    case Kind::Png: return "PNG";
    case Kind::Jpeg: return "JPEG";
    case Kind::Bmp: return "BMP";
    case Kind::Dicom: return "DICOM";
    case Kind::Nifti: return "NIfTI";
    case Kind::None: break;
  }
  return "unknown";
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// DICOM files without a known extension (archives name retrieved instances
// "CT.<UID>", whose last dot starts a number) carry "DICM" after a 128-byte
// preamble.
bool HasDicomMagic(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  char bytes[132] = {};
  return file.read(bytes, sizeof bytes) && std::string(bytes + 128, 4) == "DICM";
}

Kind KindOf(const fs::path& path) {
  const std::string name = Lower(path.filename().string());
  if (name.ends_with(".nii") || name.ends_with(".nii.gz")) return Kind::Nifti;
  const std::string extension = Lower(path.extension().string());
  if (extension == ".tif" || extension == ".tiff") return Kind::Tiff;
  if (extension == ".png") return Kind::Png;
  if (extension == ".jpg" || extension == ".jpeg") return Kind::Jpeg;
  if (extension == ".bmp") return Kind::Bmp;
  if (extension == ".dcm") return Kind::Dicom;
  if (HasDicomMagic(path)) return Kind::Dicom;
  return Kind::None;
}

// Names in natural order: runs of digits compare as numbers, so that
// "slice2" comes before "slice10".
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t iEnd = i, jEnd = j;
      while (iEnd < a.size() && std::isdigit(static_cast<unsigned char>(a[iEnd]))) ++iEnd;
      while (jEnd < b.size() && std::isdigit(static_cast<unsigned char>(b[jEnd]))) ++jEnd;
      std::string x = a.substr(i, iEnd - i), y = b.substr(j, jEnd - j);
      x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
      y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = iEnd;
      j = jEnd;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// The image files of a folder, all of one kind.
bool FilesOfFolder(const fs::path& folder, std::vector<std::string>& files, Kind& kind,
                   std::string& error) {
  std::map<Kind, std::vector<std::string>> byKind;
  std::error_code code;
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    const std::string name = it->path().filename().string();
    std::error_code typeCode;
    if (name.empty() || name[0] == '.' || !it->is_regular_file(typeCode)) continue;
    const Kind found = KindOf(it->path());
    if (found != Kind::None) byKind[found].push_back(it->path().string());
  }
  if (code) {
    error = "cannot list the folder " + folder.string() + ": " + code.message();
    return false;
  }
  if (byKind.empty()) {
    error = folder.string() + " holds no " + kKnownKinds + " image files";
    return false;
  }
  if (byKind.size() > 1) {
    error = folder.string() + " holds images of several kinds (";
    for (auto it = byKind.begin(); it != byKind.end(); ++it) {
      error += (it == byKind.begin() ? "" : ", ") + std::string(NameOf(it->first));
    }
    error += "); name the files to convert";
    return false;
  }
  kind = byKind.begin()->first;
  files = std::move(byKind.begin()->second);
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return NaturalLess(fs::path(a).filename().string(), fs::path(b).filename().string());
  });
  return true;
}

bool FilesOfList(const std::vector<std::string>& inputs, std::vector<std::string>& files,
                 Kind& kind, std::string& error) {
  for (const std::string& input : inputs) {
    std::error_code code;
    const fs::file_status status = fs::status(input, code);
    if (!fs::exists(status)) {
      error = input + " does not exist";
      return false;
    }
    if (!fs::is_regular_file(status)) {
      error = input + " is not a file" +
              (fs::is_directory(status) ? std::string(" (give a folder on its own)") : "");
      return false;
    }
    const Kind found = KindOf(input);
    if (found == Kind::None) {
      error = input + " is not a " + kKnownKinds + " image file";
      return false;
    }
    if (!files.empty() && found != kind) {
      error = input + " is a " + NameOf(found) + " file, the files before it are " + NameOf(kind);
      return false;
    }
    kind = found;
    files.push_back(input);
  }
  return true;
}

}  // namespace

DataProvider OpenInput(const std::vector<std::string>& inputs, std::string& error) {
  error.clear();
  if (inputs.empty()) {
    error = "no input given";
    return DataProvider();
  }
  std::vector<std::string> files;
  Kind kind = Kind::None;
  std::error_code code;
  const bool folder = inputs.size() == 1 && fs::is_directory(inputs[0], code);
  if (folder ? !FilesOfFolder(inputs[0], files, kind, error)
             : !FilesOfList(inputs, files, kind, error)) {
    return DataProvider();
  }
  const std::string what = folder || files.size() == 1 ? inputs[0] : "the listed files";
  if (kind == Kind::Nifti && files.size() > 1) {
    error = what + " holds several NIfTI files; convert one at a time";
    return DataProvider();
  }

  DataProvider provider;
  try {
    switch (kind) {
      case Kind::Tiff:
        provider = files.size() == 1 ? OpenTIFF(files[0]) : OpenTIFFs(files, false);
        break;
      case Kind::Png: provider = OpenPNGs(files); break;
      case Kind::Jpeg: provider = OpenJPEGs(files); break;
      case Kind::Bmp: provider = OpenBMPs(files); break;
      case Kind::Dicom:
        DICOMReader::RegisterDecoderCodecs();
        provider = OpenDICOMs(files);
        break;
      case Kind::Nifti: provider = OpenNIFTI(files[0]); break;
      case Kind::None: break;
    }
  } catch (const std::exception& e) {
    error = "cannot read " + what + ": " + e.what();
    return DataProvider();
  }
  const glm::ivec3 size = provider.Valid() ? provider.GetSize() : glm::ivec3(0);
  if (size.x < 1 || size.y < 1 || size.z < 1 || provider.GetFrameCount() < 1) {
    error = "cannot read " + what + ": it holds no " + NameOf(kind) + " image the engine reads";
    return DataProvider();
  }
  return provider;
}

}  // namespace VelmoraHost
