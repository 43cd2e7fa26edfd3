/*
 * Works out the image type of one path and collects the files of its series in order. The type
 * comes first, from the name or from magic bytes in the content. The inspection then either keeps
 * the reference alone or scans its parent folder once, filters the entries, sorts the bare names
 * and joins them back onto the folder. Boost filesystem errors are taken as error codes, so an
 * unreadable folder shortens the listing instead of throwing.
 */
#include "ProjectFileIO/DirectoryDescription.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace fs = boost::filesystem;

namespace {

constexpr size_t kDicomMagicOffset = 128;

std::string Lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsFile(const fs::path& path) {
  boost::system::error_code error;
  return fs::is_regular_file(path, error);
}

// "DICM" at byte 128, after the preamble.
bool HasDicomMagic(const fs::path& path) {
  const SB::FileHandle file =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  char magic[4] = {};
  // Anything shorter than 128 + 4 = 132 bytes cannot hold the magic and is turned down before the
  // seek.
  if (!file.Valid() || file.GetSize() < kDicomMagicOffset + sizeof magic) return false;
  file.Seek(kDicomMagicOffset);
  return file.Read(magic, sizeof magic) && std::memcmp(magic, "DICM", sizeof magic) == 0;
}

// The type a name announces (the DICOM magic is looked at by the caller).
DirectoryDescription::FileType TypeOfName(const std::string& fileName) {
  using D = DirectoryDescription;
  const std::string name = Lower(fileName);
  // Tested apart from the table, which knows .nii but has no entry ending in .gz.
  if (name.ends_with(".nii.gz")) return D::NIFTI;
  if (name == "zarr.json") return D::ZARR;
  static const std::pair<const char*, D::FileType> kExtensions[] = {
      {".ims", D::Imaris}, {".dcm", D::DICOM}, {".tif", D::TIFF},  {".tiff", D::TIFF},
      {".png", D::PNG},    {".jpg", D::JPEG},  {".jpeg", D::JPEG}, {".bmp", D::BMP},
      {".vsi", D::VSI},    {".oir", D::OIR},   {".nd2", D::ND2},   {".czi", D::CZI},
      {".lif", D::LIF},    {".sld", D::SLD},   {".zarr", D::ZARR}, {".zattrs", D::ZARR},
      {".nii", D::NIFTI},  {".mrc", D::MRC},   {".rec", D::MRC},   {".tcf", D::TCF},
  };
  // The end of the whole name is compared, not a parsed extension, so a file called just ".zattrs"
  // matches too.
  for (const auto& [extension, type] : kExtensions) {
    if (name.ends_with(extension)) return type;
  }
  return D::Invalid;
}

bool IsDicomFile(const fs::path& path) {
  const std::string name = path.filename().string();
  if (TypeOfName(name) == DirectoryDescription::DICOM) return true;
  // Content is read only for names without an extension, which keeps a folder scan from opening
  // every file.
  return path.extension().empty() && HasDicomMagic(path);
}

// The stem without its trailing digits; `numbered` tells whether it had any.
std::string SeriesBase(const fs::path& file, bool& numbered) {
  // "img_007.tif" gives "img_" with `numbered` true, "img.tif" gives "img" with false, and
  // "12.tif" gives an empty base with true.
  std::string stem = file.stem().string();
  size_t end = stem.size();
  while (end > 0 && IsDigit(stem[end - 1])) --end;
  numbered = end < stem.size();
  stem.resize(end);
  return stem;
}

}  // namespace

bool NaturalNameLess(const std::string& a, const std::string& b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t endA = i;
      size_t endB = j;
      while (endA < a.size() && IsDigit(a[endA])) ++endA;
      while (endB < b.size() && IsDigit(b[endB])) ++endB;
      // Leading zeros are skipped but the last digit stays, so "000" compares as "0" and never as
      // an empty run.
      size_t startA = i;
      size_t startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      const size_t lengthA = endA - startA;
      const size_t lengthB = endB - startB;
      // Without leading zeros the longer run is the larger number: 9 has one digit, 10 has two.
      // Nothing is converted to an integer, so runs of any length cannot overflow.
      if (lengthA != lengthB) return lengthA < lengthB;
      const int order = a.compare(startA, lengthA, b, startB, lengthB);
      if (order != 0) return order < 0;
      // Equal values are ordered by the full run length, which puts "img2" before "img02".
      if (endA - i != endB - j) return endA - i < endB - j;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // One name has run out here, and the one that ended sorts first.
  if (i < a.size() || j < b.size()) return j < b.size();
  return a < b;
}

DirectoryDescription::FileType DirectoryDescription::TypeOfFile(const fs::path& file) {
  const FileType type = TypeOfName(file.filename().string());
  // The regular file test comes before the magic test so that a folder without an extension is not
  // opened.
  if (type == Invalid && IsFile(file) && file.extension().empty() && HasDicomMagic(file)) return DICOM;
  return type;
}

void DirectoryDescription::InspectByReferenceFile(const fs::path& reference, bool /*flag*/) {
  // Cleared before any check, so each early return leaves Invalid and an empty list instead of the
  // previous result.
  m_type = Invalid;
  m_files.clear();
  boost::system::error_code error;
  const fs::file_status status = fs::status(reference, error);
  if (error || !fs::exists(status)) return;

  const std::string name = reference.filename().string();
  const FileType type = TypeOfFile(reference);
  // Only Zarr stores are folders.
  if (type == Invalid || (type != ZARR && !fs::is_regular_file(status))) return;
  m_type = type;

  if (type != DICOM && type != TIFF && type != PNG && type != JPEG && type != BMP) {
    m_files.push_back(reference.string());
    return;
  }
  bool numbered = false;
  const std::string base = SeriesBase(reference, numbered);
  if (type != DICOM && !numbered) {
    m_files.push_back(reference.string());
    return;
  }
  const std::string extension = Lower(reference.extension().string());
  const fs::path folder = reference.parent_path();
  std::vector<std::string> names;
  // A bare file name has an empty parent path, so the scan uses "." while the join below still
  // uses the empty folder and keeps the names bare.
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error), end;
       !error && it != end; it.increment(error)) {
    const fs::path& candidate = it->path();
    if (!IsFile(candidate)) continue;
    bool candidateNumbered = false;
    // Only the extension ignores case: for img_1.tif, img_2.TIF is a member, but Img_2.tif and
    // img_2.tiff are not.
    const bool member = type == DICOM ? IsDicomFile(candidate)
                                      : Lower(candidate.extension().string()) == extension &&
                                            SeriesBase(candidate, candidateNumbered) == base &&
                                            candidateNumbered;
    if (member) names.push_back(candidate.filename().string());
  }
  std::sort(names.begin(), names.end(), NaturalNameLess);
  m_files.reserve(names.size());
  for (const std::string& member : names) m_files.push_back((folder / member).string());
  // The reference belongs to its own series even when the listing missed it.
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    // The whole listing is dropped, not extended. Names are compared byte for byte, so a reference
    // spelled in a different case from the listing ends up here as well.
    m_files.clear();
    m_files.push_back(reference.string());
  }
}
