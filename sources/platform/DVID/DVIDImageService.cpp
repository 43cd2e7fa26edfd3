/*
 * Fetches one arbitrary grey plane of a DVID volume per call and copies it into the caller's
 * buffer. RetrieveArbImage checks what it can before any traffic, gets the voxel size (kept under
 * a mutex once fetched), turns the plane's corners into real-world URL text, downloads a PNG
 * through Get and checks its size while decoding. The output buffer is written last, so a failure
 * leaves it untouched. Each request uses its own curl handle; what calls share and change is the
 * kept voxel size and the cancel flag, which is polled during transfers.
 */
#include "platform/DVID/DVIDImageService.h"

#include <curl/curl.h>
#include <png.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include <json/json.h>
#include <glm/geometric.hpp>

namespace DVID {

namespace {

// Real-world coordinates as DVID writes them: "x_y_z".
std::string Point(const glm::dvec3& p) {
  // Fixed notation keeps exponents out of the path: (1, 2.5, 3) becomes
  // "1.000000_2.500000_3.000000".
  char text[128];
  std::snprintf(text, sizeof(text), "%.6f_%.6f_%.6f", p.x, p.y, p.z);
  return text;
}

std::string Escaped(const std::string& text) {
  std::string out;
  static const char* kHex = "0123456789ABCDEF";
  // The bytes must be unsigned: std::isalnum is undefined for negative values, and the shift below
  // indexes kHex. A slash, 0x2F, becomes "%2F" and so cannot split a path segment.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // "." and ".." stay path segments of their own even escaped by the rule
  // above; spell their dots out.
  if (out == "." || out == "..") {
    std::string dots;
    for (size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return dots;
  }
  return out;
}

bool IsHttpAddress(const std::string& server) {
  // A search backwards from position 0 can match only at the start, so this is a prefix test; it
  // is case-sensitive.
  return server.rfind("http://", 0) == 0 || server.rfind("https://", 0) == 0;
}

// curl may deliver a reply in many pieces, so each is appended. Returning anything but the number
// of bytes offered makes curl abort the transfer.
size_t Append(char* data, size_t size, size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// curl calls this repeatedly during a transfer; a nonzero result aborts it, and Get then reports
// the failure like any other curl error.
int Progress(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// An 8-bit grey image of exactly width x height from PNG bytes.
bool DecodeGrey(const std::string& bytes, int width, int height, std::vector<unsigned char>& out,
                std::string* error) {
  png_image image;
  // libpng's simplified interface needs the struct zeroed and its version set before the first
  // call.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    if (error) *error = std::string("the reply is not a PNG image (") + image.message + ")";
    return false;
  }
  // This has to come before the pixels are read: the buffer is sized from the requested
  // dimensions, while libpng writes as many rows as the image itself has.
  if (static_cast<int>(image.width) != width || static_cast<int>(image.height) != height) {
    if (error) {
      *error = "the reply is " + std::to_string(image.width) + " x " +
               std::to_string(image.height) + " pixels, not the " + std::to_string(width) + " x " +
               std::to_string(height) + " asked for";
    }
    png_image_free(&image);
    return false;
  }
  // libpng converts whatever the file holds to this format, one byte per pixel, so a row is
  // exactly width bytes.
  image.format = PNG_FORMAT_GRAY;
  out.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  if (!png_image_finish_read(&image, nullptr, out.data(), width, nullptr)) {
    if (error) *error = std::string("the reply's PNG image is damaged (") + image.message + ")";
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<ImageService> ImageService::Create(const ServiceConfig& config,
                                                   std::string* error) {
  if (!config.server.empty() && !IsHttpAddress(config.server)) {
    if (error)
      *error = "the DVID server address \"" + config.server + "\" is not an http(s) address";
    return nullptr;
  }
  return std::shared_ptr<ImageService>(new ImageService(config));
}

std::string ImageService::NodeUrl() const {
  // Trailing slashes are dropped so that joining the path never doubles one.
  std::string server = m_config.server;
  while (!server.empty() && server.back() == '/') server.pop_back();
  return server + "/api/node/" + Escaped(m_config.uuid) + "/" + Escaped(m_config.instance);
}

// The reply is appended to body, so callers pass an empty string; after a failure it may hold a
// partial reply or the server's error text.
bool ImageService::Get(const std::string& url, std::string& body, std::string* error) {
  CURL* handle = curl_easy_init();
  if (!handle) {
    if (error) *error = "no HTTP handle";
    return false;
  }
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its timeouts, which would be unsuitable with retrievals on
  // several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, m_config.connectTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, m_config.timeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Velmora");
  // DVID takes the user as a query option; it identifies, it does not sign in.
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &m_cancelled);
  // Without this curl never calls Progress, and Cancel would have no effect on a running transfer.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(handle);
  if (code != CURLE_OK) {
    if (error) *error = std::string(curl_easy_strerror(code)) + " for " + url;
    return false;
  }
  // curl counts a 404 as a completed transfer, so the status is tested separately. Redirects are
  // not followed, so a 3xx answer fails here too.
  if (status < 200 || status >= 300) {
    if (error) *error = "the server answered " + std::to_string(status) + " for " + url;
    return false;
  }
  return true;
}

bool ImageService::VoxelSize(glm::dvec3& size, std::string* error) {
  // Held across the request, so simultaneous first callers wait and share one answer. A failure
  // stores nothing, and the next call asks again.
  std::lock_guard lock(m_infoMutex);
  if (m_voxelSize) {
    size = *m_voxelSize;
    return true;
  }
  std::string body;
  if (!Get(NodeUrl() + "/info?u=" + Escaped(m_config.user), body, error)) return false;
  Json::Value info;
  Json::CharReaderBuilder builder;
  std::string parseError;
  std::istringstream in(body);
  if (!Json::parseFromStream(builder, in, &info, &parseError) || !info.isObject()) {
    if (error) *error = "the instance's info is not JSON";
    return false;
  }
  const Json::Value extended = info.get("Extended", Json::Value());
  const Json::Value voxel =
      extended.isObject() ? extended.get("VoxelSize", Json::Value()) : Json::Value();
  if (!voxel.isArray() || voxel.size() != 3 || !voxel[0].isNumeric() || !voxel[1].isNumeric() ||
      !voxel[2].isNumeric()) {
    if (error) *error = "the instance's info gives no voxel size";
    return false;
  }
  const glm::dvec3 v(voxel[0].asDouble(), voxel[1].asDouble(), voxel[2].asDouble());
  // Phrased as a negated "all positive" so that NaN fails as well; the sum then catches an
  // infinite component.
  if (!(v.x > 0.0 && v.y > 0.0 && v.z > 0.0) || !std::isfinite(v.x + v.y + v.z)) {
    if (error) *error = "the instance's voxel size is not positive";
    return false;
  }
  m_voxelSize = v;
  size = v;
  return true;
}

void ImageService::PlaneCorners(int width, int height, const int center[3], const double axis1[3],
                                const double axis2[3], glm::dvec3& topLeft, glm::dvec3& topRight,
                                glm::dvec3& bottomLeft) {
  // Pixels are counted by their centres, so width pixels span width - 1 steps. With centre x 10
  // and axis1 (1, 0, 0), width 5 runs from x 8 to 12, and width 4 from 8.5 to 11.5.
  const glm::dvec3 c(center[0], center[1], center[2]);
  const glm::dvec3 a(axis1[0], axis1[1], axis1[2]);
  const glm::dvec3 b(axis2[0], axis2[1], axis2[2]);
  // Pixel centres lie symmetric about the centre.
  topLeft = c - a * (0.5 * (width - 1)) - b * (0.5 * (height - 1));
  topRight = topLeft + a * static_cast<double>(width - 1);
  bottomLeft = topLeft + b * static_cast<double>(height - 1);
}

bool ImageService::RetrieveArbImage(int width, int height, const int center[3],
                                    const double axis1[3], const double axis2[3],
                                    unsigned char* out, int zoom, bool centerCut,
                                    std::string* error) {
  if (width <= 0 || height <= 0 || !out) {
    if (error) *error = "an empty slice";
    return false;
  }
  if (zoom != 0 || centerCut) {
    if (error) *error = "only full-resolution planes are served";
    return false;
  }
  if (m_config.server.empty()) {
    if (error) *error = "no DVID server address is set";
    return false;
  }
  const glm::dvec3 a(axis1[0], axis1[1], axis1[2]);
  const glm::dvec3 b(axis2[0], axis2[1], axis2[2]);
  if (std::abs(glm::dot(a, b)) > 0.0001) {
    if (error) *error = "the slice's axes are not orthogonal";
    return false;
  }
  glm::dvec3 voxel;
  if (!VoxelSize(voxel, error)) return false;
  // Scaling an axis by the voxel size per component gives the real-world length of one pixel step.
  // With voxels of 8 x 8 x 40, axes (1, 0, 0) and (0, 0, 1) give 8 and 40 and are refused below,
  // while (0, 0, 0.2) as the second axis gives 8 and passes.
  const double resA = glm::length(a * voxel);
  const double resB = glm::length(b * voxel);
  if (!(resA > 0.0) || !(resB > 0.0) || !std::isfinite(resA + resB)) {
    if (error) *error = "the slice's axes are empty";
    return false;
  }
  // The plane request takes one resolution for both directions.
  if (std::abs(resA - resB) > 1e-4 * std::max(resA, resB)) {
    if (error) *error = "the slice's pixels are not square on the server's voxel grid";
    return false;
  }
  glm::dvec3 topLeft, topRight, bottomLeft;
  PlaneCorners(width, height, center, axis1, axis2, topLeft, topRight, bottomLeft);
  char res[64];
  std::snprintf(res, sizeof(res), "%.6f", resA);
  // The corners are still in voxels here; multiplying by the voxel size puts them in the same
  // units as the resolution.
  const std::string url = NodeUrl() + "/arb/" + Point(topLeft * voxel) + "/" +
                          Point(topRight * voxel) + "/" + Point(bottomLeft * voxel) + "/" + res +
                          "/png?u=" + Escaped(m_config.user);
  std::string body;
  if (!Get(url, body, error)) return false;
  std::vector<unsigned char> pixels;
  if (!DecodeGrey(body, width, height, pixels, error)) return false;
  // DecodeGrey has made pixels exactly width x height bytes, the size the caller's buffer must
  // have.
  std::memcpy(out, pixels.data(), pixels.size());
  return true;
}

}  // namespace DVID
