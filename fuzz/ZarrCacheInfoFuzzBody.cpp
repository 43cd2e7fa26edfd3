// The cache bookkeeping fuzz body (see ZarrFuzzBodies.h).
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrCacheStore.h"
#include "ZarrFuzzBodies.h"

namespace VelmoraFuzz {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One folder per process: settings beside it, the cache folder inside it and
// a file beside the cache that must survive every input.
struct Place {
  fs::path base;
  fs::path cache;
  Place() {
    char pattern[] = "/tmp/velmora-cachefuzz-XXXXXX";
    base = mkdtemp(pattern);
    ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    cache = base / "cache";
    ConfigManager::SetFloatVariable("defaultZarrCacheLimit", 250.0f);
  }
  ~Place() {
    std::error_code code;
    fs::remove_all(base, code);
  }
  void Reset() const {
    Write(base / "outside.txt", "beside the cache");
    Write(cache / "side.vlm", "a project's side file");
    Write(cache / "0" / ".zarray", "{}");
    Write(cache / "0" / "0.0.0", std::string(100, 'a'));
    Write(cache / "0" / "0.0.1", std::string(200, 'b'));
    fs::create_directories(cache / ".Velmora");
  }
};

}  // namespace

void ZarrCacheInfoOneInput(const uint8_t* data, size_t size) {
  static Place place;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::map<std::string, uint64_t> stamps;
  bool hasLimit = false;
  uint64_t limit = 0;
  std::string why;
  Zarr::CacheStore::ParseCacheInfo(text, stamps, hasLimit, limit, why);

  place.Reset();
  Write(place.cache / ".Velmora" / "cacheInfo.json", text);
  {
    Zarr::CacheStore cache;
    cache.Open(L"http://host/store.zarr", place.cache.wstring());
    cache.Read(L"0/0.0.1");
  }  // trimmed to its limit and saved here
  if (!fs::exists(place.base / "outside.txt") || !fs::exists(place.cache / "side.vlm") ||
      !fs::exists(place.cache / "0" / ".zarray")) {
    std::abort();
  }
}

}  // namespace VelmoraFuzz
