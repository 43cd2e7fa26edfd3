#include "Application/vlApplication.h"

#include <cstdlib>
#include <cstring>

#include "Application/FileSystemSetup.h"
#include "ConfigSettings/ConfigManager.h"
#include "Online/UrlConnection.h"
#include "Core/Core.h"
#include "Foundation/Voxels/Medical/DICOMReader.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBCameraFreeFlightController.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "platform/HostWindow.h"
#include "platform/SBGL.h"

namespace {
constexpr std::uint64_t kAllEvents = 0x7FFFFFFFFFFFFFFFull;

bool HasGLExtension(const char* name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* extension = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
    if (extension && std::strcmp(extension, name) == 0) return true;
  }
  return false;
}

void SetGlobalVec3(const char* name, float x, float y, float z) {
  SB::MaterialManager& materials = SB::MaterialManager::GetInstance();
  if (SBParameter* parameter = materials.GetGlobalParameter(name)) {
    const float value[3] = {x, y, z};
    parameter->SetVec3(materials.GetGlobalValueBlock(), value);
  }
}
}  // namespace

vlApplication::vlApplication() = default;

vlApplication::~vlApplication() { Free(); }

void vlApplication::SetupFileSystem() {
  SB::FileSystem::DumpSystemPaths();
  SB::Setup::RegisterDataArchive(SB::HostWindow::GetModulePath());
  const std::string text =
      SB::FileSystem::OpenFile("buildInfo.txt", SB::IFile::FILE_READ, SB::Location::Resources)
          .ReadAllText();
  SB::Setup::ParseBuildInfo(text, m_buildNumber, m_gitDescribe);
  ConfigManager::LoadConfig();
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
}

int vlApplication::BuildNumberValue(const std::string& text) {
  if (text == "local") return 0;
  return std::atoi(text.c_str());
}

int vlApplication::Init() {
  ConfigManager::Init();
  BoostInit();
  // The text program and the clear values need the context.
  if (m_hasGlfw) {
    TextEngine::GetInstance().SetShader(
        SB::ShaderManager::GetInstance().GetShader("textShader.vs", "textShader.fs"));
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
  }
  WebUtils::Service::StartProcessWide();
  m_core = new Core(m_dpi, m_hasGlfw, m_torchMode);
  if (m_hasGlfw)
    m_core->SetVRamSizeGLint(HasGLExtension("GL_NVX_gpu_memory_info") ? 0x9049 : 0x87FC);
  m_core->SetBuildNumber(BuildNumberValue(m_buildNumber));
  if (!m_hasGlfw) return 0;

  if (SB::Camera* camera = m_core->GetCamera()) {
    camera->SetClipPlanes(0.07f, 100.0f);
    camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
  }
  m_core->GetVRWorldTransform()->SetOffset(glm::vec3(0.0f, -1.5f, 1.5f));
  m_cameraController = m_core->GetCameraController();
  m_cameraController->SetCamera(m_core->GetCamera());
  m_cameraController->SetSpeed(1.0f);
  SB::EventManager* events = m_core->GetEventManager();
  events->AddListener<SB::BasicEvents::OnMouseButtonEvent>(m_cameraController, kAllEvents);
  events->AddListener<SB::BasicEvents::OnMouseMoveEvent>(m_cameraController, kAllEvents);
  events->AddListener<SB::BasicEvents::OnKeyEvent>(m_cameraController, kAllEvents);
  events->AddListener<SB::BasicEvents::OnJoystickMoveEvent>(m_cameraController, kAllEvents);

  SetGlobalVec3("u_sunDirection", 1.0f, 1.0f, 1.0f);
  SetGlobalVec3("u_sunLuminance", 1.0f, 1.0f, 1.0f);
  SetGlobalVec3("u_skyLuminance", 0.5f, 0.5f, 0.5f);

  ConfigManager::SetBoolVariable("dvrStressTest", false);
  for (auto& fbo : m_fbos) fbo = std::make_unique<SB::FBO>();
  m_fbos[1]->Init(1, 1, true, false, true, true);
  m_fbos[0]->InitMultisample(1, 1, true, false, true, true, 16);
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  DICOMReader::RegisterDecoderCodecs();
  if (ConfigManager::GetStringVariable("avatarName").empty())
    ConfigManager::SetStringVariable("avatarName", SB::HostWindow::GetUserName());
  m_fbos[2]->Init(1, 1, true, true, true, true);
  return 0;
}

void vlApplication::Free() {
  if (!m_core) {
    Print(LOG_WARNING,
          "vlApplication::Free() was called, but vlApplication has already been freed!");
    return;
  }
  if (m_hasGlfw) RenderSchemes::Free();
  m_cameraController = nullptr;
  Core* core = m_core;
  m_core = nullptr;
  delete core;
  if (m_hasGlfw) {
    TextEngine::GetInstance().ReleaseResources();
    DICOMReader::CleanupDecoderCodecs();
  }
}

void vlApplication::Reset() {
  if (m_core) Free();
  for (auto& fbo : m_fbos) fbo.reset();
  m_hwnd = nullptr;
  m_cameraController = nullptr;
  m_vrSizes = {};
  m_screenSizes = {};
  m_dpi = glm::ivec2(0, 0);
  m_hasGlfw = false;
  m_torchMode = false;
  m_buildNumber.clear();
  m_gitDescribe.clear();
  m_frameCount = 0;
}

void vlApplication::Update(float dt) {
  (void)dt;
  ++m_frameCount;
}

void vlApplication::DrawAll() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, m_screenSizes.m_framebufferWidth, m_screenSizes.m_framebufferHeight);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void vlApplication::OnShow() {}

void vlApplication::InjectHWND(void* hwnd) {
  m_hwnd = hwnd;
  if (m_core) m_core->InjectHWND(hwnd);
}

void vlApplication::CloseOpenedProject() {
  if (m_core) m_core->CloseProjects();
}
