/*
 * Turns what the user names into something the engine can read: OpenInput gives a DataProvider,
 * and LocateProject gives a path that opens in place as a project. OpenInput tries the forms in a
 * fixed order (archive channel, remote store, local Zarr folder, image files); for image files
 * KindOf settles a Kind and a switch on it picks the reader. Failures the code detects come back
 * as an empty provider or false, with the reason in `error`. LoadSettings has to run before the
 * web service starts and before the readers that find their libraries through the settings. Both
 * entry points map a remote location to the same cache folder, and remove it after a failed open
 * only if that call created it.
 */
#include "HostInput.h"
#include "HostCommands.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include "ConfigSettings/ConfigManager.h"
#include "Online/UrlConnection.h"
#include "crypto/SHA256.h"
#include "Foundation/Voxels/Medical/DICOMReader.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "Foundation/Voxels/Readers/IIIReader.h"
#include "Foundation/Voxels/Readers/Nd2Reader.h"
#include "Foundation/Voxels/Readers/OlympusReader.h"
#include "Foundation/Voxels/Medical/NIFTIReader.h"
#include "Foundation/Voxels/Readers/BMPReader.h"
#include "Foundation/Voxels/Readers/BossDBReader.h"
#include "Foundation/Voxels/Readers/CZIReader.h"
#include "Foundation/Voxels/Readers/HDF5Reader.h"
#include "Foundation/Voxels/Readers/JPEGReader.h"
#include "Foundation/Voxels/Readers/MRCReader.h"
#include "Foundation/Voxels/Readers/NRRDReader.h"
#include "Foundation/Voxels/Readers/LIFReader.h"
#include "Foundation/Voxels/Readers/PNGReader.h"
#include "Foundation/Voxels/Readers/TCFReader.h"
#include "Foundation/Voxels/Readers/TIFFReader.h"
#include "platform/MessageBox.h"
#include "Foundation/Voxels/ZarrReader.h"
#include "ProjectFileIO/DirectoryDescription.h"
#include "ProjectFileIO/Project.h"

namespace fs = std::filesystem;

namespace VelmoraHost {

namespace {

// None means "not recognised" and is never stored as the kind of an accepted file. The order of
// the values also decides the order of names in the mixed-folder message, because FilesOfFolder
// keys a std::map by Kind.
enum class Kind {
  None, Tiff, Png, Jpeg, Bmp, Dicom, Nifti, Nrrd, Mrc, Imaris, Tcf, Czi, Lif, Nd2, SlideBook, Oir
};

// Written by hand for the refusal messages of FilesOfFolder and FilesOfList, so a new Kind has to
// be added here as well as in NameOf.
constexpr const char* kKnownKinds =
    "TIFF, PNG, JPEG, BMP, DICOM, NIfTI, NRRD, MRC, Imaris, TCF, CZI, LIF, ND2, SlideBook or OIR";

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// Kind added without a name.
const char* NameOf(Kind kind) {
  switch (kind) {
    case Kind::Tiff: return "TIFF";
    case Kind::Png: return "PNG";
    case Kind::Jpeg: return "JPEG";
    case Kind::Bmp: return "BMP";
    case Kind::Dicom: return "DICOM";
    case Kind::Nifti: return "NIfTI";
    case Kind::Nrrd: return "NRRD";
    case Kind::Mrc: return "MRC";
    case Kind::Imaris: return "Imaris";
    case Kind::Tcf: return "TCF";
    case Kind::Czi: return "CZI";
    case Kind::Lif: return "LIF";
    case Kind::Nd2: return "ND2";
    case Kind::SlideBook: return "SlideBook";
    case Kind::Oir: return "OIR";
    case Kind::None: break;
  }
  return "unknown";
}

// Works byte by byte on its own copy of the text. The lambda takes unsigned char because
// std::tolower is undefined for negative values, which a plain char may hold in non-ASCII names.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// DICOM files without a known extension (archives name retrieved instances
// "CT.<UID>", whose last dot starts a number) carry "DICM" after a 128-byte
// preamble.
bool HasDicomMagic(const fs::path& path) {
  // An unopenable file or one shorter than 132 bytes (128 of preamble plus 4 of magic) makes the
  // read fail, and the answer is then false rather than an error.
  std::ifstream file(path, std::ios::binary);
  char bytes[132] = {};
  return file.read(bytes, sizeof bytes) && std::string(bytes + 128, 4) == "DICM";
}

// The kind of one file: the directory description's type, then the kinds it
// does not type (NRRD, the other MRC extensions, DICOM files whose name has a
// dotted number as its last part, as archives name retrieved instances
// "CT.<UID>").
Kind KindOf(const fs::path& path) {
  // The engine's own typing has priority: the tests further down run only for files it leaves as
  // Zarr, VSI or Invalid.
  switch (DirectoryDescription::TypeOfFile(boost::filesystem::path(path.string()))) {
    case DirectoryDescription::Imaris: return Kind::Imaris;
    case DirectoryDescription::DICOM: return Kind::Dicom;
    case DirectoryDescription::TIFF: return Kind::Tiff;
    case DirectoryDescription::PNG: return Kind::Png;
    case DirectoryDescription::JPEG: return Kind::Jpeg;
    case DirectoryDescription::BMP: return Kind::Bmp;
    case DirectoryDescription::OIR: return Kind::Oir;
    case DirectoryDescription::ND2: return Kind::Nd2;
    case DirectoryDescription::CZI: return Kind::Czi;
    case DirectoryDescription::LIF: return Kind::Lif;
    case DirectoryDescription::SLD: return Kind::SlideBook;
    case DirectoryDescription::NIFTI: return Kind::Nifti;
    case DirectoryDescription::MRC: return Kind::Mrc;
    case DirectoryDescription::TCF: return Kind::Tcf;
    // Zarr stores are folders, handled before files; VSI has no reader.
    case DirectoryDescription::ZARR:
    case DirectoryDescription::VSI:
    case DirectoryDescription::Invalid: break;
  }
  // For a retrieved instance such as "CT.1.2.840" the extension is ".840", which matches none of
  // the names below and so leads to the content test.
  const std::string extension = Lower(path.extension().string());
  if (extension == ".nrrd" || extension == ".nhdr") return Kind::Nrrd;
  if (extension == ".mrcs" || extension == ".map") return Kind::Mrc;
  // The content test comes last because it has to open the file, while the tests before it look at
  // the name alone. Zarr and VSI names are excluded first, so those files are not opened here.
  if (extension != ".zattrs" && extension != ".zarr" && extension != ".vsi" && HasDicomMagic(path)) {
    return Kind::Dicom;
  }
  return Kind::None;
}

// Names in natural order: runs of digits compare as numbers, so that
// "slice2" comes before "slice10".
bool NaturalLess(const std::string& a, const std::string& b) {
  // Serves as the ordering for std::sort, so equal names must give false in both directions. Walks
  // both names in step, with i and j apart as soon as equal numbers are written with different
  // lengths, as in "a01" and "a1".
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      // The digit runs stay text instead of becoming integers, so a run of any length, such as a
      // part of a long identifier, cannot overflow.
      size_t iEnd = i, jEnd = j;
      while (iEnd < a.size() && std::isdigit(static_cast<unsigned char>(a[iEnd]))) ++iEnd;
      while (jEnd < b.size() && std::isdigit(static_cast<unsigned char>(b[jEnd]))) ++jEnd;
      std::string x = a.substr(i, iEnd - i), y = b.substr(j, jEnd - j);
      // Leading zeros go so that "007" equals "7". For a run of zeros alone find_first_not_of
      // gives npos, which min turns into the full length; the run becomes empty and sorts below
      // every other number.
      x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
      y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
      // Without leading zeros the longer run is the larger number, and runs of equal length
      // compare correctly as text: "2" against "10" is decided by 1 < 2, "12" against "15" by the
      // text.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = iEnd;
      j = jEnd;
    } else {
      // Also reached when just one side is at a digit; the two characters then decide by their
      // character values.
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // At least one name is used up here, so the one with less left comes first: "slice" before
  // "slice1". If both are used up the result is false, which makes "a01" and "a1" equivalent.
  return a.size() - i < b.size() - j;
}

// The image files of a folder, all of one kind.
bool FilesOfFolder(const fs::path& folder, std::vector<std::string>& files, Kind& kind,
                   std::string& error) {
  // Grouping by kind lets one pass both collect the files and show whether the folder is mixed.
  std::map<Kind, std::vector<std::string>> byKind;
  std::error_code code;
  // The error_code forms keep a listing failure from throwing. An error ends the loop and is
  // reported after it, so a partly read folder is not taken for a complete one.
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    const std::string name = it->path().filename().string();
    std::error_code typeCode;
    // Hidden files and subfolders are passed over. The type query has its own error code, because
    // a failure on one entry written to `code` would stop the whole listing.
    if (name.empty() || name[0] == '.' || !it->is_regular_file(typeCode)) continue;
    const Kind found = KindOf(it->path());
    // Unrecognised files, such as a text note beside the images, are skipped without a message,
    // whereas FilesOfList refuses them because the user named them.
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
  // Nothing tells which kind is meant, so the folder is refused. One with PNG and TIFF files is
  // reported as holding "TIFF, PNG", in enum order.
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
  // Directory iteration has no guaranteed order, while the readers for several files get this list
  // as it stands. Comparing file names alone suffices, since all entries share one folder.
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return NaturalLess(fs::path(a).filename().string(), fs::path(b).filename().string());
  });
  return true;
}

// Keeps the files in the order given, without sorting or removing duplicates, so the user controls
// the sequence. On failure `files` may already hold the inputs accepted before the bad one.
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
    // `kind` has a meaning only once a file has been accepted, hence the test for an empty list.
    // From then on each file must match the ones before it.
    if (!files.empty() && found != kind) {
      error = input + " is a " + NameOf(found) + " file, the files before it are " + NameOf(kind);
      return false;
    }
    kind = found;
    files.push_back(input);
  }
  return true;
}

// Opens a TCF file, answering its question about which image to read with
// `image`; `asked` tells whether the file asked while no image was chosen.
DataProvider OpenTcfAnswering(const std::string& path, const std::string& image, bool& asked) {
  using SB::Platform::MessageBoxRequest;
  using SB::Platform::MessageBoxResult;
  asked = false;
  // The exact label list is how the TCF question is recognised among other message boxes, so it
  // has to match the text and order the reader uses.
  const std::vector<std::string> choices = {"Cancel", "RI", "FL"};
  // Declared before the responder is installed because the lambda captures it by reference and
  // reads it only when a message box arrives, by which time the assignment has filled it in.
  SB::Platform::MessageBoxResponder previous;
  previous = SB::Platform::SetMessageBoxResponder([&](const MessageBoxRequest& request) {
    // Other questions raised while the file opens go to the responder that was there before, or
    // get Ok if there was none.
    if (request.labels != choices) {
      return previous ? previous(request) : MessageBoxResult::Ok;
    }
    // The buttons are Yes, No, Cancel in label order.
    if (image == "RI") return MessageBoxResult::No;
    // "FL" is the third label, so the third button, Cancel, selects it; "RI" is the second and is
    // selected by No. The button names say nothing about the meaning here.
    if (image == "FL") return MessageBoxResult::Cancel;
    // Reached when `image` is neither "RI" nor "FL". The flag lets OpenInput tell an unanswered
    // question from an unreadable file.
    asked = true;
    return MessageBoxResult::Yes;  // "Cancel": no provider
  });
  DataProvider provider;
  try {
    provider = OpenTCF(path);
  } catch (...) {
    // The responder refers to this function's locals, so it must be replaced before leaving by an
    // exception too; a later message box would otherwise use dead references.
    SB::Platform::SetMessageBoxResponder(previous);
    throw;
  }
  SB::Platform::SetMessageBoxResponder(previous);
  return provider;
}

bool IsZarrStore(const std::string& folder) {
  // Trailing slashes are dropped so that the last path part is the folder's name: "scan.zarr/"
  // becomes "scan.zarr". The size test keeps "/" itself from becoming empty.
  std::string name = folder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  DirectoryDescription description;
  description.InspectByReferenceFile(boost::filesystem::path(name), false);
  return description.GetFileType() == DirectoryDescription::ZARR ||
         ZarrReader().DoesFileExist(folder);
}

}  // namespace

bool IsRemoteLocation(const std::string& input) {
  return input.rfind("http://", 0) == 0 || input.rfind("https://", 0) == 0 || input.rfind("s3://", 0) == 0;
}

// Where a remote store's copies are kept between runs: one folder per
// location in the user's application data, with its bookkeeping folder.
std::string RemoteCacheFolder(const std::string& location, bool* made) {
  // The name comes from a hash of the exact text, so the same location finds its folder again in a
  // later run, while another spelling, such as one with an added slash, gets a folder of its own.
  const boost::filesystem::path folder = SB::FileSystem::GetAbsolutePath(
      boost::filesystem::path("ZarrCache") / sha256(location).substr(0, 16), SB::Location::LocalAppData);
  std::error_code code;
  // Must be asked before the folders are created, or it would always be true. symlink_status does
  // not follow links, so even a dangling link counts as something that was there before.
  const bool existed = fs::exists(fs::symlink_status(fs::path(folder.string()), code));
  fs::create_directories(fs::path(folder.string()) / ".Velmora", code);
  // A failed creation is not reported here; `made` is then false, and the caller meets the failure
  // when it uses the folder.
  if (made) *made = !existed && fs::is_directory(fs::path(folder.string()), code);
  return folder.string();
}

void RemoveFailedCacheFolder(const std::string& folder, bool made) {
  // A folder kept from earlier runs holds their copies: it stays.
  if (!made || folder.empty()) return;
  std::error_code code;
  // A failure to remove is only printed: the caller already has the error that matters to the
  // user, and this must not replace it.
  fs::remove_all(fs::path(folder), code);
  if (code) {
    std::fprintf(UserErr(), "velmora: the cache folder %s could not be removed: %s\n", folder.c_str(),
                 code.message().c_str());
  }
}

// Cleans up after its own failures, so a caller needs RemoveFailedCacheFolder only when this
// returned true and the project then failed to open.
bool LocateProject(const std::string& input, boost::filesystem::path& projectPath,
                   std::string& error, bool* madeCache) {
  std::error_code code;
  if (madeCache) *madeCache = false;
  projectPath = input;
  if (IsRemoteLocation(input)) {
    // A remote store opens in place from its folder in the user's
    // application data, which keeps its copies and its metadata.
    LoadSettings();
    WebUtils::Service::StartProcessWide();
    bool made = false;
    const fs::path folder = RemoteCacheFolder(input, &made);
    const fs::path storePath = folder / ".Velmora" / "storePath.txt";
    // The location is written under a temporary name and then renamed in the same folder, so
    // storePath.txt never holds half a location, even if the write is interrupted.
    const fs::path written = folder / ".Velmora" / "storePath.txt.tmp";
    {
      std::ofstream out(written, std::ios::binary | std::ios::trunc);
      out << input;
      // Closing before the test flushes the buffer, so a full disk shows up as a failed stream
      // here instead of going unnoticed in the destructor.
      out.close();
      if (!out) {
        error = "cannot write " + written.string();
        RemoveFailedCacheFolder(folder.string(), made);
        return false;
      }
    }
    fs::rename(written, storePath, code);
    if (code) {
      error = "cannot write " + storePath.string() + ": " + code.message();
      RemoveFailedCacheFolder(folder.string(), made);
      return false;
    }
    projectPath = folder.string();
    if (!ProjectIO::IsAProjectFile(projectPath)) {
      error = input + " is not a project";
      RemoveFailedCacheFolder(folder.string(), made);
      return false;
    }
    // Set only on success; on the failure paths above the folder has already been dealt with and
    // the caller's flag stays false.
    if (madeCache) *madeCache = made;
    return true;
  } else if (!fs::exists(input, code)) {
    error = input + " does not exist";
    return false;
  }
  // Either test is enough: the path is a project itself, or a MouseLight file is found for it.
  if (!ProjectIO::IsAProjectFile(projectPath) && ProjectIO::FindMouselightFile(projectPath).empty()) {
    error = input + " is not a project";
    return false;
  }
  // Asked before the engine opens it, which would report the same failure
  // as an assertion.
  if (const std::string why = ProjectIO::WhyStandardProjectCannotOpen(projectPath); !why.empty()) {
    error = input + " " + why;
    return false;
  }
  return true;
}

namespace {

constexpr const char* kArchivePrefix = "bossdb:";

// Uses the same X,Y,Z form as the --offset and --size options, so the message can be compared with
// what was typed.
std::string Text(const glm::ivec3& v) {
  return std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z);
}

}  // namespace

// A window of the web archive, named "bossdb:<collection>/<experiment>/<channel>".
static DataProvider OpenArchiveWindow(const std::string& input, const ArchiveWindow& window,
                                      std::string& error) {
  // Splits at every slash and keeps empty parts, so that the check below sees them: "a/b/c" gives
  // three names, "a//c" has an empty middle one, and "a/b/c/" gives a fourth, empty one. The last
  // two are refused.
  std::vector<std::string> names;
  const std::string path = input.substr(std::strlen(kArchivePrefix));
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    names.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (names.size() != 3 || names[0].empty() || names[1].empty() || names[2].empty()) {
    error = input + " does not name an archive channel: bossdb:<collection>/<experiment>/<channel>";
    return DataProvider();
  }
  // Checked before the settings are loaded and the web service starts, so an incomplete command
  // fails without any network use.
  if (!window.given) {
    error = "a bossdb: input needs the window to read: --offset X,Y,Z --size X,Y,Z";
    return DataProvider();
  }
  LoadSettings();
  WebUtils::Service::StartProcessWide();
  DataProvider provider = GetBossDBDataProvider(names[0], names[1], names[2], window.offset, window.size);
  if (!provider.Valid()) {
    error = "cannot read the window at " + Text(window.offset) + " of size " + Text(window.size) + " from " +
            input + ": it does not fit the archive's coordinate frame, or the experiment has no channel " +
            "the engine reads (" + LoggedCause() + ")";
  }
  return provider;
}

// The flag is set before the work starts, so a later call returns at once even if the first one
// did not finish.
void LoadSettings() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  // readlink does not terminate its result. The zeroed buffer and the limit of one byte less than
  // its size leave a final zero in place.
  char self[4096] = {};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // If the host's own path cannot be read, the resources folder is simply not added and loading
  // goes on. The search path has to be added before ConfigManager runs, so that the shipped
  // defaults can be found.
  if (length > 0) {
    SB::FileSystem::AddResourcesSearchPath(
        (fs::path(self).parent_path() / "resources").string());
  }
  ConfigManager::Init();
  ConfigManager::LoadConfig();
}

// A project holds at most four channels: a store with more is refused
// rather than converted without the rest.
static std::string ZarrChannelProblem(const ZarrReader& reader, const std::string& location) {
  // The count is taken from the first level. A reader without levels counts as 0 channels and
  // passes, since this check is only about too many.
  const int channels = reader.GetLevels().empty() ? 0 : reader.GetLevels()[0].shape.c;
  if (channels <= 4) return {};
  return "cannot read the OME-Zarr store " + location + ": it has " + std::to_string(channels) +
         " channels; at most 4 are supported";
}

// The cast gives null for any other reader and for an empty provider, so both lead to an empty
// warning.
std::string InputWarning(const DataProvider& input) {
  if (const auto* reader = dynamic_cast<const ZarrReader*>(input.GetReader().get())) {
    return reader->GetNoChunkWarning();
  }
  return {};
}

DataProvider OpenInput(const std::vector<std::string>& inputs, std::string& error,
                       bool isTimeSeries, const std::string& tcfImage, const ArchiveWindow& window) {
  error.clear();
  if (inputs.empty()) {
    error = "no input given";
    return DataProvider();
  }
  // The prefix is recognised only for a single input. In a longer list a "bossdb:" name is looked
  // up as a file like the others.
  const bool archive = inputs.size() == 1 && inputs[0].rfind(kArchivePrefix, 0) == 0;
  if (archive) return OpenArchiveWindow(inputs[0], window, error);
  // A window given with another kind of input is refused rather than ignored, since the user would
  // otherwise get the whole volume without notice.
  if (window.given) {
    error = "--offset and --size belong to a bossdb: input";
    return DataProvider();
  }
  // An OME-Zarr store on a web server or in an S3 bucket, read through the
  // local cache of its objects.
  if (inputs.size() == 1 && IsRemoteLocation(inputs[0])) {
    LoadSettings();
    WebUtils::Service::StartProcessWide();
    auto reader = std::make_shared<ZarrReader>();
    bool made = false;
    const std::string cache = RemoteCacheFolder(inputs[0], &made);
    if (!reader->OpenFile(inputs[0], cache)) {
      error = "cannot read the OME-Zarr store at " + inputs[0] + ": " + LoggedCause();
      reader.reset();  // its cache writes its bookkeeping as it goes
      RemoveFailedCacheFolder(cache, made);
      return DataProvider();
    }
    error = ZarrChannelProblem(*reader, inputs[0]);
    if (!error.empty()) return DataProvider();
    return DataProvider(reader);
  }
  std::vector<std::string> files;
  Kind kind = Kind::None;
  std::error_code code;
  // A path that does not exist gives false here instead of throwing, and goes on to FilesOfList,
  // which reports it as missing.
  const bool folder = inputs.size() == 1 && fs::is_directory(inputs[0], code);
  // An OME-Zarr store (a folder the directory description types as Zarr, by
  // its ".zarr" name, or one holding ".zattrs" or "zarr.json"): its
  // full-resolution level is converted.
  if (folder && IsZarrStore(inputs[0])) {
    DataProvider provider = OpenZarrStore(inputs[0]);
    if (!provider.Valid()) {
      error = "cannot read the OME-Zarr store " + inputs[0] + ": " + LoggedCause();
    } else if (const auto* reader = dynamic_cast<const ZarrReader*>(provider.GetReader().get())) {
      error = ZarrChannelProblem(*reader, inputs[0]);
      if (!error.empty()) return DataProvider();
    }
    return provider;
  }
  if (folder ? !FilesOfFolder(inputs[0], files, kind, error)
             : !FilesOfList(inputs, files, kind, error)) {
    return DataProvider();
  }
  // The subject of the later messages: the folder or single file as the user typed it, or a
  // general phrase for a list.
  const std::string what = folder || files.size() == 1 ? inputs[0] : "the listed files";
  // The switch below passes only files[0] for these kinds. Without this check a folder with two
  // CZI files would convert the first and silently drop the second.
  const bool oneFileKind = kind == Kind::Nifti || kind == Kind::Nrrd || kind == Kind::Mrc ||
                           kind == Kind::Imaris || kind == Kind::Tcf || kind == Kind::Czi ||
                           kind == Kind::Lif || kind == Kind::Nd2 || kind == Kind::SlideBook ||
                           kind == Kind::Oir;
  if (oneFileKind && files.size() > 1) {
    error = what + " holds several " + NameOf(kind) + " files; convert one at a time";
    return DataProvider();
  }
  // The vendor readers find their libraries through the user's settings.
  if (kind == Kind::Nd2 || kind == Kind::SlideBook || kind == Kind::Oir) LoadSettings();

  DataProvider provider;
  try {
    switch (kind) {
      case Kind::Tiff:
        // The time-series choice matters only for several TIFF files; a single one is opened
        // without it.
        provider = files.size() == 1 ? OpenTIFF(files[0]) : OpenTIFFs(files, isTimeSeries);
        break;
      case Kind::Png: provider = OpenPNGs(files); break;
      case Kind::Jpeg: provider = OpenJPEGs(files); break;
      case Kind::Bmp: provider = OpenBMPs(files); break;
      case Kind::Dicom:
        // The decoders have to be registered before the files are opened, so that compressed pixel
        // data can be decoded.
        DICOMReader::RegisterDecoderCodecs();
        provider = OpenDICOMs(files);
        break;
      case Kind::Nifti: {
        // The reader's own verdict: a refused file still has a size.
        auto reader = std::make_shared<NIFTIReader>();
        if (!reader->OpenFile(files[0])) {
          error = "cannot read " + what + ": " + reader->GetProblem();
          return DataProvider();
        }
        provider = DataProvider(std::move(reader));
        break;
      }
      case Kind::Nrrd: provider = OpenNRRD(files[0], isTimeSeries); break;
      case Kind::Mrc: provider = OpenMRC(files[0]); break;
      case Kind::Imaris: provider = OpenHDF5(files[0]); break;
      case Kind::Czi: provider = OpenCZI(files[0]); break;
      case Kind::Lif: provider = OpenLIF(files[0]); break;
      case Kind::Tcf: {
        bool asked = false;
        provider = OpenTcfAnswering(files[0], tcfImage, asked);
        // Has to come before the general check for an empty provider, which would say that the
        // file holds no image and not how to choose one.
        if (asked) {
          error = what + " holds both a refractive-index (RI) and a fluorescence (FL) image; " +
                  "choose one with --tcf-image RI or --tcf-image FL";
          return DataProvider();
        }
        break;
      }
      case Kind::Nd2: provider = OpenNd2(files[0]); break;
      case Kind::SlideBook: provider = Open3i(files[0]); break;
      case Kind::Oir: {
        provider = OpenOlympus(files[0]);
        // Every channel of the file goes into the project.
        const int channels = provider.GetChannelsCount();
        if (channels < 1 || channels > 4) {
          error = "cannot read " + what + ": it has " + std::to_string(channels) +
                  " channels; the engine converts 1 to 4";
          return DataProvider();
        }
        // Lists the channel indices from 0 up: a file with 3 channels gives {0, 1, 2}.
        std::vector<int> all(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) all[static_cast<size_t>(c)] = c;
        provider.SetIncludedChannels(all);
        break;
      }
      case Kind::None: break;
    }
  } catch (const std::exception& e) {
    // A reader's exception without a reason of its own: the reason it logged.
    const std::string logged = FirstLoggedError();
    // The text of TIFFException<0> serves as the mark of an exception without a reason. If what()
    // equals it and something was logged, the logged text is used; otherwise what() is reported.
    error = "cannot read " + what + ": " +
            (std::string(e.what()) == TIFFReader::TIFFException<0>().what() && !logged.empty()
                 ? logged
                 : std::string(e.what()));
    return DataProvider();
  }
  // An empty provider is given size 0, so one test covers both it and an image without voxels. The
  // test stops at size.x, and GetFrameCount is not called on an empty provider.
  const glm::ivec3 size = provider.Valid() ? provider.GetSize() : glm::ivec3(0);
  if (size.x < 1 || size.y < 1 || size.z < 1 || provider.GetFrameCount() < 1) {
    error = "cannot read " + what + ": it holds no " + NameOf(kind) + " image the engine reads";
    // The reader's own reason, when it logged one.
    if (const std::string logged = FirstLoggedError(); !logged.empty())
      error += " (" + logged + ")";
    return DataProvider();
  }
  // A series missing a file would convert without its slices.
  const std::vector<std::string> leftOut = provider.GetFilesLeftOut();
  // Names the first file and counts the others: with three files left out, the message gives one
  // name "(and 2 more file(s))".
  if (!leftOut.empty()) {
    error = "cannot read " + what + ": " + leftOut.front() +
            (leftOut.size() > 1 ? " (and " + std::to_string(leftOut.size() - 1) + " more file(s))"
                                : std::string()) +
            "; without it the volume would be incomplete";
    return DataProvider();
  }
  return provider;
}

}  // namespace VelmoraHost
