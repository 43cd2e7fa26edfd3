#pragma once
// Arbitrary-plane 8-bit slices of a DVID grayscale instance, in place of a
// DVID client kit: one blocking HTTP client over libcurl speaking DVID's
// published REST interface.
//
//   GET <server>/api/node/<uuid>/<instance>/info
//       once, for the instance's voxel size (Extended.VoxelSize), since the
//       plane request takes real-world coordinates (voxel x voxel size);
//   GET <server>/api/node/<uuid>/<instance>/arb/<top left>/<top right>/
//       <bottom left>/<res>/png
//       the plane whose first pixel centre is the top left point, its last
//       pixel of the first row the top right one and of the first column
//       the bottom left one, at `res` real-world units per pixel.
//
// The server address must be an http or https address; the UUID and the
// instance name are escaped into the path, so metadata cannot change which
// resource is asked for. Retrievals run on the caller's thread; Cancel,
// from any thread, makes a running retrieval give up.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <glm/vec3.hpp>

namespace DVID {

struct ServiceConfig {
  std::string server;  // e.g. "http://emdata.example.org:8000"
  std::string uuid;
  std::string instance;
  std::string user = "anonymous";
  long connectTimeoutSeconds = 10;
  long timeoutSeconds = 60;
};

class ImageService {
 public:
  // Null, with *error set, when the server address is neither empty nor an
  // http(s) address. An empty address makes a service whose retrievals
  // fail with a message naming the missing address.
  static std::shared_ptr<ImageService> Create(const ServiceConfig& config, std::string* error);

  // Fills `out` (width x height bytes, rows along axis1 stacked along
  // axis2, tightly packed) with the plane through `center` (voxels) whose
  // pixel steps are axis1 and axis2 (voxels). False with *error when the
  // request is refused (axes not orthogonal within 0.0001, of different
  // real-world lengths, or zero), the server cannot be reached or answers
  // with an error, or the image is not width x height 8-bit pixels; `out`
  // is then left as it was. `zoom` and `centerCut` are accepted for the
  // kit's call shape; only 0 and false are served.
  bool RetrieveArbImage(int width, int height, const int center[3], const double axis1[3],
                        const double axis2[3], unsigned char* out, int zoom, bool centerCut,
                        std::string* error);

  // Makes a running retrieval give up as soon as the transfer notices.
  void Cancel() { m_cancelled.store(true); }

  const ServiceConfig& GetConfig() const { return m_config; }

  // The plane's three defining points in voxels (top left, top right,
  // bottom left pixel centres), as the request sends them before scaling.
  static void PlaneCorners(int width, int height, const int center[3], const double axis1[3],
                           const double axis2[3], glm::dvec3& topLeft, glm::dvec3& topRight,
                           glm::dvec3& bottomLeft);

 private:
  explicit ImageService(ServiceConfig config) : m_config(std::move(config)) {}
  bool Get(const std::string& url, std::string& body, std::string* error);
  std::string NodeUrl() const;
  bool VoxelSize(glm::dvec3& size, std::string* error);

  ServiceConfig m_config;
  std::atomic<bool> m_cancelled{false};
  std::mutex m_infoMutex;
  std::optional<glm::dvec3> m_voxelSize;
};

}  // namespace DVID
