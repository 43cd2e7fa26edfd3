/*
 * Gives mesh import its file and pixel helpers: a check on image names, a temporary folder, sample
 * conversion and whole-file reading. The helpers do not call one another. Failures are reported
 * through return values, as an empty path, an empty Raster or false, and the file system queries
 * take an error_code so that they do not throw. Only PrivateFolder keeps state: its path, which
 * stays empty if creation failed, and a counter that numbers its files.
 */
#include "Foundation/MeshSet/internal/ImportSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace MeshImport {

fs::path ImagePathInside(const fs::path& folder, const std::string& name, std::string& why) {
  if (name.empty()) {
    why = "the name is empty";
    return {};
  }
  // With backslashes turned into slashes, a name in UNC form starts with '/' and is caught by the
  // absolute path test below.
  std::string relative = name;
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  const bool drive =
      relative.size() >= 2 && relative[1] == ':' &&
      ((relative[0] >= 'A' && relative[0] <= 'Z') || (relative[0] >= 'a' && relative[0] <= 'z'));
  if (relative[0] == '/' || drive) {
    why = "it is an absolute path";
    return {};
  }
  // Normalising moves any remaining \"..\" to the front, so looking at the first component is
  // enough: \"a/../b.png\" becomes \"b.png\" and passes, \"a/../../b.png\" becomes \"../b.png\"
  // and is refused.
  const fs::path normal = fs::path(relative).lexically_normal();
  if (normal.empty() || *normal.begin() == "..") {
    why = "it lies outside the model's folder";
    return {};
  }
  const fs::path candidate = folder / normal;
  std::error_code code;
  if (!fs::exists(candidate, code)) {
    why = "it does not exist";
    return {};
  }
  // Links may still lead out: compare the resolved paths.
  const fs::path base = fs::weakly_canonical(folder, code);
  const fs::path real = fs::weakly_canonical(candidate, code);
  if (code) {
    why = code.message();
    return {};
  }
  // The comparison goes by path components, not characters, so /m/tex2 does not count as lying
  // inside /m/tex. The folder itself would give \".\", which the regular file test turns away.
  const fs::path inside = real.lexically_relative(base);
  if (inside.empty() || *inside.begin() == ".." || !fs::is_regular_file(real, code)) {
    why = "it lies outside the model's folder";
    return {};
  }
  return candidate;
}

PrivateFolder::PrivateFolder() {
  std::error_code code;
  fs::path base = fs::temp_directory_path(code);
  if (code) base = "/tmp";
  // mkdtemp overwrites the six X characters in place, so it needs a writable string, and m_path
  // takes it only after success.
  std::string pattern = (base / "velmora-import-XXXXXX").string();
  // mkdtemp makes the folder with mode 0700 under a name chosen for us.
  if (::mkdtemp(pattern.data())) m_path = pattern;
}

PrivateFolder::~PrivateFolder() {
  if (m_path.empty()) return;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code code;
  fs::remove_all(m_path, code);
}

fs::path PrivateFolder::WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  if (m_path.empty()) return {};
  std::string extension;
  const size_t dot = name.find_last_of('.');
  // Accepts a dot followed by one to seven characters. Only this ending is taken from `name`; the
  // rest of the file name is made here.
  if (dot != std::string::npos && dot + 1 < name.size() && name.size() - dot <= 8) {
    extension = name.substr(dot);
    for (size_t i = 1; i < extension.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(extension[i]);
      if (!std::isalnum(c)) extension.clear();
      if (extension.empty()) break;
    }
  }
  // The counter moves on even when the write then fails, so a later call does not meet a leftover
  // partial file under the same name.
  const fs::path file = m_path / ("texture-" + std::to_string(m_count++) + extension);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {};
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return {};
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return {};
  return file;
}

// Each pixel passes through four 16-bit values, red, green, blue and alpha, so one path serves all
// pairs of types. When the types are equal the source is returned unconverted.
Raster ConvertPixels(const Raster& source, Raster::DataType type) {
  const Raster::DataType from = source.GetDataType();
  auto usable = [](Raster::DataType t) {
    const Raster::SampleType s = Raster::GetSampleType(t);
    return Raster::IsValidDataType(t) &&
           (s == Raster::SampleType::UInt8 || s == Raster::SampleType::UInt16);
  };
  if (!usable(from) || !usable(type) || !source.Valid()) return Raster();
  if (from == type) return source;
  const glm::ivec3 size = source.GetSize();
  Raster out = Raster::ConstructEmpty(type, size);
  if (!out.Valid()) return Raster();
  const int inChannels = Raster::GetChannelCount(from);
  const int outChannels = Raster::GetChannelCount(type);
  const bool in16 = Raster::GetBytesPerSample(from) == 2;
  const bool out16 = Raster::GetBytesPerSample(type) == 2;
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      const uint8_t* in = source.GetScanLinePtr(y, z);
      uint8_t* o = out.GetScanLinePtr(y, z);
      if (!in || !o) return Raster();
      for (int x = 0; x < size.x; ++x) {
        uint32_t v[4] = {0, 0, 0, 65535};  // 16-bit scale
        for (int c = 0; c < inChannels; ++c) {
          const size_t i = static_cast<size_t>(x) * inChannels + c;
          uint16_t s;
          if (in16) {
            std::memcpy(&s, in + 2 * i, 2);
          } else {
            // 257 maps 255 to exactly 65535. Going back by the high byte restores the value: 128
            // becomes 32896, and 32896 >> 8 is 128.
            s = static_cast<uint16_t>(in[i] * 257u);
          }
          v[c] = s;
        }
        if (inChannels <= 2) {
          // Grey (and alpha): the grey value in red, green and blue.
          if (inChannels == 2) v[3] = v[1];
          // This overwrites v[1], which holds the alpha of a two-channel pixel, so the alpha must
          // have been moved to v[3] before.
          v[1] = v[2] = v[0];
        } else if (inChannels == 3) {
          v[3] = 65535;
        }
        uint32_t w[4];
        // One and two channels take the first value as grey: for a colour source that is red
        // alone, with no weighting of green and blue.
        if (outChannels == 1) {
          w[0] = v[0];
        } else if (outChannels == 2) {
          w[0] = v[0], w[1] = v[3];
        } else {
          for (int c = 0; c < 4; ++c) w[c] = v[c];
        }
        for (int c = 0; c < outChannels; ++c) {
          const size_t i = static_cast<size_t>(x) * outChannels + c;
          if (out16) {
            const uint16_t s = static_cast<uint16_t>(w[c]);
            std::memcpy(o + 2 * i, &s, 2);
          } else {
            o[i] = static_cast<uint8_t>(w[c] >> 8);
          }
        }
      }
    }
  }
  return out;
}

bool ReadWholeFile(const fs::path& file, std::vector<uint8_t>& bytes, std::string& why,
                   uint64_t limit) {
  std::error_code code;
  // Tested before opening, since opening a named pipe, for instance, could block.
  if (!fs::is_regular_file(file, code)) {
    why = fs::exists(file, code) ? "it is not a regular file" : "it does not exist";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    why = std::string("it cannot be opened (") + std::strerror(errno) + ")";
    return false;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  // tellg gives -1 on failure, so the sign is tested before the cast. The default limit of 1 << 34
  // is 17179869184 bytes.
  if (size < 0 || static_cast<uint64_t>(size) > limit) {
    why = "its size cannot be read or is too large";
    return false;
  }
  bytes.resize(static_cast<size_t>(size));
  if (size > 0) in.read(reinterpret_cast<char*>(bytes.data()), size);
  // A read that gets fewer bytes than asked sets the fail state, so a file that shrank after its
  // size was taken is refused. An empty file skips the read and succeeds with no bytes.
  if (!in) {
    why = "it could not be read whole";
    return false;
  }
  return true;
}

}  // namespace MeshImport
