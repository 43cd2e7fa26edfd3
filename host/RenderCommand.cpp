// velmora render <project> --out view.png [--size WxH] [--render N|mip|dvr]
//                [--camera-json FILE] [--timeout S] [--stereo anaglyph]
//
// Draws a converted project off screen in a hidden window's GL context and
// writes the picture as a PNG: the engine's core, the render schemes, the
// dense voxel renderer and the octree driver, with a camera looking along -z
// at the whole volume. Frames (Update and Draw) run until no brick is
// missing, or the time-out passes. The view and projection matrices can be
// written as JSON so that the picture can be checked independently.

#include <png.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/SBGL.h"  // before GLFW: the GL prototypes
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <glm/gtc/type_ptr.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "HostCommands.h"
#include "ProjectFileIO/Project.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "platform/SBGL.h"
#include "Application/vlApplication.h"
#include "SBFramework/SBVR/AnaglyphVR/AnaglyphVR.h"

namespace fs = std::filesystem;

namespace VelmoraHost {
namespace {

// The volume's box centred on the origin, its longest side 1; volume space
// is world space.
class FittedPlacement : public VolumePlacement {
 public:
  explicit FittedPlacement(const glm::vec3& extent) : m_half(0.5f * extent) {}
  void GetBoundingBox(float box[6]) const override {
    const float b[6] = {-m_half.x, -m_half.y, -m_half.z, m_half.x, m_half.y, m_half.z};
    std::copy(b, b + 6, box);
  }
  float GetScale() const override { return 1.0f; }
  glm::mat4 GetModelMatrix() const override { return glm::mat4(1.0f); }
  glm::mat4 GetInverseModelMatrix() const override { return glm::mat4(1.0f); }
  glm::vec3 m_half;
};

bool ParseSize(const std::string& text, int& width, int& height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  char* end = nullptr;
  const long w = std::strtol(text.c_str(), &end, 10);
  if (end != text.c_str() + x) return false;
  const long h = std::strtol(text.c_str() + x + 1, &end, 10);
  if (*end != '\0' || w < 1 || h < 1 || w > 8192 || h > 8192) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

// RGB rows top first; false with `error` set when the file cannot be written.
bool WritePNG(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
              std::string& error) {
  const std::string partial = path + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    std::remove(partial.c_str());
    error = "libpng could not encode the picture";
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<size_t>(y) * width * 3]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  const bool closed = std::fclose(file) == 0;
  std::error_code code;
  if (closed) fs::rename(partial, path, code);
  if (!closed || code) {
    std::remove(partial.c_str());
    error = closed ? code.message() : std::string("the file could not be completed");
    return false;
  }
  return true;
}

std::string MatrixJson(const glm::mat4& m) {
  std::string text = "[";
  const float* v = glm::value_ptr(m);
  char number[32];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(number, sizeof number, "%.9g", static_cast<double>(v[i]));
    text += (i ? ", " : "") + std::string(number);
  }
  return text + "]";
}

// Reads the bound frame buffer as RGB rows, top first.
std::vector<uint8_t> ReadRGB(int width, int height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = &rgba[static_cast<size_t>(height - 1 - y) * width * 4];
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = row[x * 4 + c];
    }
  }
  return rgb;
}

// Both eyes through the anaglyph back end: the left eye draws red, the right
// eye green and blue, each from the application camera moved sideways by
// half the back end's eye separation and aimed at the volume's centre.
int RenderAnaglyph(Core& core, OctreeDriver& driver, SB::FBO& target, int width, int height,
                   std::vector<uint8_t>& rgb) {
  SB::VR::AnaglyphVR vr(&core);
  if (!vr.Init(width, height)) return Complain(1, "the anaglyph back end did not start");
  vr.InitBuffers();
  SB::ScreenBufferSizes sizes;
  sizes.m_framebufferWidth = sizes.m_windowWidth = width;
  sizes.m_framebufferHeight = sizes.m_windowHeight = height;
  vr.SetViewportSize(sizes);
  vr.BindEyeFramebuffer();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  SB::Camera* camera = core.GetCamera();
  const SB::Camera centre = *camera;
  const glm::vec3 right = glm::normalize(glm::cross(centre.GetDirection(), centre.GetUp()));
  for (int eye = 0; eye < vr.GetEyeCount(); ++eye) {
    SB::VR::EyeInfo info;
    vr.BeginEye(eye, info);
    vr.UpdateEye();
    vr.BindEyeFramebuffer();
    glViewport(0, 0, width, height);
    SB::Camera eyeCamera = centre;
    eyeCamera.SetPosition(centre.GetPosition() + right * info.eyePosition.x);
    eyeCamera.SetTarget(glm::vec3(0.0f));
    eyeCamera.SetUp(centre.GetUp());
    eyeCamera.Update();
    driver.SetFakeHeadPosition(eyeCamera.GetPosition());
    driver.Draw(0, false, &eyeCamera);
    vr.ResolveEye(eye);
  }
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // The eye buffer may be multisampled: resolve it into the plain target.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, vr.GetFrameBuffer().GetId());
  target.BindDraw();
  glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  vr.Present(sizes);
  target.BindRead();
  rgb = ReadRGB(width, height);
  driver.SetFakeHeadPosition(centre.GetPosition());
  return 0;
}

struct Options {
  std::string project;
  std::string out;
  int width = 512;
  int height = 512;
  std::string render = "mip";
  std::string cameraJson;
  double timeout = 60.0;
  bool anaglyph = false;
};

int Parse(const std::vector<std::string>& arguments, Options& o) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (a == "--out" && hasValue) {
      o.out = arguments[++i];
    } else if (a == "--size" && hasValue) {
      if (!ParseSize(arguments[++i], o.width, o.height)) {
        return Complain(2, "--size takes WIDTHxHEIGHT (1 to 8192 each), not '" + arguments[i] + "'");
      }
    } else if (a == "--render" && hasValue) {
      o.render = arguments[++i];
    } else if (a == "--camera-json" && hasValue) {
      o.cameraJson = arguments[++i];
    } else if (a == "--timeout" && hasValue) {
      char* end = nullptr;
      o.timeout = std::strtod(arguments[++i].c_str(), &end);
      if (end == arguments[i].c_str() || *end != '\0' || !(o.timeout > 0.0) || !std::isfinite(o.timeout)) {
        return Complain(2, "--timeout takes a positive number of seconds, not '" + arguments[i] + "'");
      }
    } else if (a == "--stereo" && hasValue) {
      if (arguments[++i] != "anaglyph") {
        return Complain(2, "--stereo takes 'anaglyph', not '" + arguments[i] + "'");
      }
      o.anaglyph = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Complain(2, "render: unexpected option '" + a + "'");
    } else if (o.project.empty()) {
      o.project = a;
    } else {
      return Complain(2, "render: unexpected argument '" + a + "'");
    }
  }
  if (o.project.empty() || o.out.empty()) {
    return Complain(2, "render needs a project and an output: velmora render <project> --out view.png");
  }
  return 0;
}

// Picks the render: an index of the scheme file, "mip" (the multipurpose
// render's maximum projection) or "dvr" (emission and absorption).
bool ChooseRender(RenderSchemes& schemes, const std::string& name) {
  if (name == "mip") {
    schemes.ActivateRender(0, true);
    if (schemes.GetCurrentRender() == nullptr) return false;
    schemes.GetCurrentRender()->EnableOption("MAXPROJECTION", true, true);
    return schemes.GetCurrentRender()->IsOptionEnabled("MAXPROJECTION");
  }
  if (name == "dvr") {
    schemes.ActivateRender(1, true);
    return schemes.GetCurrentRenderID() == 1;
  }
  char* end = nullptr;
  const long index = std::strtol(name.c_str(), &end, 10);
  if (end == name.c_str() || *end != '\0' || index < 0 || index >= schemes.GetRenderCount()) return false;
  schemes.ActivateRender(static_cast<int>(index), true);
  return true;
}

}  // namespace

int RunRender(const std::vector<std::string>& arguments) {
  Options o;
  if (const int status = Parse(arguments, o); status != 0) return status;
  std::error_code code;
  if (!fs::exists(o.project, code)) return Complain(1, o.project + " does not exist");
  if (!ProjectIO::IsAProjectFile(boost::filesystem::path(o.project))) {
    return Complain(1, o.project + " is not a project");
  }
  const fs::path outFolder = fs::absolute(fs::path(o.out), code).parent_path();
  if (!fs::is_directory(outFolder, code)) {
    return Complain(1, "cannot write " + o.out + ": its folder " + outFolder.string() + " does not exist");
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return Complain(1, "velmora render needs an X display (for example xvfb-run)");
  }
  LoadSettings();

  ProjectIO::Project project = ProjectIO::OpenProject(boost::filesystem::path(o.project));
  if (project.GetStatus() == ProjectIO::PS_CONVERSION_WAS_INTERRUPTED) {
    return Complain(1, o.project + " was not converted completely; convert it again");
  }
  if (project.GetStatus() != ProjectIO::PS_VALID) {
    return Complain(1, o.project + " cannot be opened (see the messages above)");
  }
  if (project.GetFrameCount() < 1) return Complain(1, o.project + " holds no frame to draw");

  if (!glfwInit()) return Complain(1, "velmora render needs an X display (for example xvfb-run)");
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "velmora render", nullptr, nullptr);
  if (window == nullptr) {
    glfwTerminate();
    return Complain(1, "no OpenGL context could be created on display " + std::string(display));
  }
  glfwMakeContextCurrent(window);
  SB::GL::SetEntryPointsLoaded(true);
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");

  int status = 0;
  {
    Core core(glm::ivec2(96, 96), true);
    RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
    auto schemes = std::make_unique<RenderSchemes>();
    auto renderer = std::make_unique<DenseVoxelRenderer>();
    renderer->Init(100, 100);
    if (!ChooseRender(*schemes, o.render)) {
      status = Complain(2, "--render takes a render number, 'mip' or 'dvr', not '" + o.render + "'");
    }

    // The volume's physical extent, longest side 1 (the pyramid covers the
    // padded size).
    const glm::vec3 voxels = glm::vec3(project.GetProjectDimensionsInUnitVoxels());
    glm::vec3 spacing = project.GetVoxelSize();
    if (!(spacing.x > 0 && spacing.y > 0 && spacing.z > 0)) spacing = glm::vec3(1.0f);
    glm::vec3 extent = voxels * spacing;
    extent /= std::max(extent.x, std::max(extent.y, extent.z));
    FittedPlacement placement(extent);

    const float fov = 40.0f;
    const float aspect = static_cast<float>(o.width) / static_cast<float>(o.height);
    const float halfTan = std::tan(glm::radians(fov) * 0.5f);
    const float fit = 0.5f * std::max(extent.y, extent.x / aspect) * 1.1f;
    SB::Camera* camera = core.GetCamera();
    camera->SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
    camera->SetPosition(glm::vec3(0.0f, 0.0f, 0.5f * extent.z + fit / halfTan));
    camera->SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    camera->SetFieldOfView(fov, aspect);
    camera->SetClipPlanes(0.01f, 100.0f);
    camera->Update();
    camera->SetPixelsPerRadian(static_cast<float>(o.height) / glm::radians(fov));

    auto driver = OctreeDriver::Create();
    driver->Init(project, &placement, schemes.get(), renderer.get(), &core, false);
    driver->SetUseFakeHeadPosition(true);
    driver->SetFakeHeadPosition(camera->GetPosition());

    SB::FBO target;
    if (status == 0 && target.Init(o.width, o.height, true, false, true, false) != 0) {
      status = Complain(1, "no off-screen target of " + std::to_string(o.width) + "x" +
                               std::to_string(o.height) + " could be made");
    }
    auto drawOnce = [&](SB::Camera* eyeCamera) {
      driver->Draw(0, false, eyeCamera);
    };
    auto frame = [&] {
      driver->Update();
      target.Bind();
      glViewport(0, 0, o.width, o.height);
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      drawOnce(camera);
    };
    const auto start = std::chrono::steady_clock::now();
    bool settled = false;
    for (int i = 0; status == 0; ++i) {
      frame();
      if (i > 1 && driver->GetCountOfMissingBlock() == 0 && driver->GetUploadedThisUpdate() == 0) {
        settled = true;
        break;
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (seconds > o.timeout) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (status == 0 && !settled) {
      status = Complain(1, "gave up after " + std::to_string(o.timeout) + " s: " +
                               std::to_string(driver->GetCountOfMissingBlock()) +
                               " bricks are still missing; nothing was written");
    }
    std::vector<uint8_t> rgb;
    if (status == 0 && o.anaglyph) {
      status = RenderAnaglyph(core, *driver, target, o.width, o.height, rgb);
    } else if (status == 0) {
      target.BindRead();
      rgb = ReadRGB(o.width, o.height);
    }
    if (status == 0 && !o.cameraJson.empty()) {
      float box[6];
      placement.GetBoundingBox(box);
      std::ofstream json(o.cameraJson);
      json << "{\n  \"width\": " << o.width << ",\n  \"height\": " << o.height
           << ",\n  \"view\": " << MatrixJson(camera->GetWorldToCameraMatrix())
           << ",\n  \"projection\": " << MatrixJson(camera->GetProjectionMatrix())
           << ",\n  \"model\": " << MatrixJson(placement.GetModelMatrix()) << ",\n  \"box\": [" << box[0]
           << ", " << box[1] << ", " << box[2] << ", " << box[3] << ", " << box[4] << ", " << box[5]
           << "]\n}\n";
      json.close();
      if (!json) status = Complain(1, "cannot write " + o.cameraJson);
    }
    if (status == 0) {
      std::string error;
      if (!WritePNG(o.out, o.width, o.height, rgb, error)) {
        status = Complain(1, "cannot write " + o.out + ": " + error);
      } else {
        std::fprintf(stderr, "velmora: wrote %s (%dx%d)\n", o.out.c_str(), o.width, o.height);
      }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    driver.reset();
    renderer.reset();
    schemes.reset();
    RenderSchemes::Free();
    SB::ShaderManager::GetInstance().Release();
  }
  SB::GL::SetEntryPointsLoaded(false);
  glfwMakeContextCurrent(nullptr);
  glfwDestroyWindow(window);
  glfwTerminate();
  return status;
}

}  // namespace VelmoraHost
