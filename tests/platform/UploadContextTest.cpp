// The shared upload context on Mesa under Xvfb: jobs run on its own thread
// with a context sharing the engine's objects, textures made there are whole
// when Wait returns, and without such a context nothing starts and jobs run
// on the caller.
#include "platform/UploadContext.h"

#include <gtest/gtest.h>

#include "platform/SBGL.h"  // the engine's GL declarations, before the window library
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class UploadContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(glfwInit()) << "no display for an OpenGL context: run under xvfb-run";
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    m_engine = glfwCreateWindow(16, 16, "engine", nullptr, nullptr);
    ASSERT_NE(m_engine, nullptr);
    m_upload = glfwCreateWindow(1, 1, "upload", nullptr, m_engine);
    ASSERT_NE(m_upload, nullptr);
    glfwMakeContextCurrent(m_engine);
  }
  void TearDown() override {
    SB::GL::UploadContext::Stop();
    glfwMakeContextCurrent(nullptr);
    if (m_upload) glfwDestroyWindow(m_upload);
    if (m_engine) glfwDestroyWindow(m_engine);
    glfwTerminate();
  }
  bool StartShared() {
    GLFWwindow* window = m_upload;
    return SB::GL::UploadContext::Start(
        [window] {
          glfwMakeContextCurrent(window);
          return glfwGetCurrentContext() == window;
        },
        [] { glfwMakeContextCurrent(nullptr); });
  }
  GLFWwindow* m_engine = nullptr;
  GLFWwindow* m_upload = nullptr;
};

TEST_F(UploadContextTest, TexturesMadeOnTheUploadThreadAreWholeOnTheEngineContext) {
  ASSERT_TRUE(StartShared());
  EXPECT_TRUE(SB::GL::UploadContext::Running());
  EXPECT_FALSE(StartShared()) << "a second upload context while one runs";
  const int n = 32;
  std::vector<uint16_t> voxels(static_cast<size_t>(n) * n * n);
  for (size_t i = 0; i < voxels.size(); ++i) voxels[i] = static_cast<uint16_t>(i * 2654435761u);
  GLuint names[4] = {0, 0, 0, 0};
  glGenTextures(4, names);
  const std::thread::id caller = std::this_thread::get_id();
  // Several jobs in a row, each posted before the last has been waited for.
  std::vector<std::thread::id> ranOn;
  for (GLuint name : names) {
    SB::GL::UploadContext::Post([&, name] {
      ranOn.push_back(std::this_thread::get_id());
      glBindTexture(GL_TEXTURE_3D, name);
      glTexStorage3D(GL_TEXTURE_3D, 1, GL_R16, n, n, n);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
      glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, n, n, n, GL_RED, GL_UNSIGNED_SHORT,
                      voxels.data());
      glBindTexture(GL_TEXTURE_3D, 0);
    });
  }
  SB::GL::UploadContext::Wait();
  ASSERT_EQ(ranOn.size(), 4u);
  for (const std::thread::id& id : ranOn) EXPECT_NE(id, caller);
  for (GLuint name : names) {
    std::vector<uint16_t> back(voxels.size(), 0);
    glBindTexture(GL_TEXTURE_3D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, back.data());
    EXPECT_EQ(back, voxels) << "texture " << name;
  }
  glBindTexture(GL_TEXTURE_3D, 0);
  glDeleteTextures(4, names);
  SB::GL::UploadContext::Stop();
  EXPECT_FALSE(SB::GL::UploadContext::Running());
  // Stopped: a job runs on the caller, at once.
  std::thread::id after;
  SB::GL::UploadContext::Post([&] { after = std::this_thread::get_id(); });
  EXPECT_EQ(after, caller);
}

// TryPost hands a job over only to an upload thread with nothing left to
// finish; otherwise the job is dropped unrun and the caller does the work.
TEST_F(UploadContextTest, TryPostTakesAJobOnlyWhenTheUploadThreadIsFree) {
  bool ran = false;
  EXPECT_FALSE(SB::GL::UploadContext::TryPost([&] { ran = true; })) << "no upload thread";
  ASSERT_TRUE(StartShared());
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::thread::id heldOn;
  ASSERT_TRUE(SB::GL::UploadContext::TryPost([&] {
    std::unique_lock<std::mutex> lock(mutex);
    heldOn = std::this_thread::get_id();
    changed.wait(lock, [&] { return release; });
  }));
  EXPECT_FALSE(SB::GL::UploadContext::TryPost([&] { ran = true; })) << "a job not yet finished";
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  SB::GL::UploadContext::Wait();
  EXPECT_NE(heldOn, std::this_thread::get_id());
  EXPECT_FALSE(ran) << "a refused job is dropped, not run later";
  std::thread::id ranOn;
  EXPECT_TRUE(SB::GL::UploadContext::TryPost([&] { ranOn = std::this_thread::get_id(); }));
  SB::GL::UploadContext::Wait();
  EXPECT_EQ(ranOn, heldOn);
}

TEST_F(UploadContextTest, AContextThatCannotBeMadeCurrentStartsNothing) {
  bool released = false;
  EXPECT_FALSE(SB::GL::UploadContext::Start([] { return false; }, [&] { released = true; }));
  EXPECT_FALSE(SB::GL::UploadContext::Running());
  EXPECT_FALSE(released) << "release runs only after a context was made current";
  bool ran = false;
  SB::GL::UploadContext::Post([&] { ran = true; });
  EXPECT_TRUE(ran);
  SB::GL::UploadContext::Wait();
  SB::GL::UploadContext::Stop();
  // A later start with a real context still works.
  EXPECT_TRUE(StartShared());
}

}  // namespace
