#pragma once
// Helpers of the molecular structure tests.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/Molecular/MolecularParser.h"
#include "Foundation/Molecular/MolecularStructure.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "platform/MessageBox.h"

namespace MolecularTest {

inline std::string Encode(const Molecular::Structure& structure) {
  SB::FileHandle handle(new SB::MemoryFileAppenable(), boost::filesystem::path());
  SBSerialisation::WriteStructure(handle, structure);
  return std::string(handle.GetPointerConst(), handle.GetSize());
}

inline void Decode(const std::string& bytes, Molecular::Structure& structure) {
  SB::FileHandle view(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()),
                      boost::filesystem::path());
  SBSerialisation::ReadStructure(view, structure);
}

// Records the texts of the boxes shown while it lives. With `hold` set, every
// box waits until Release is called, as a person who has not answered yet.
class BoxRecorder {
 public:
  explicit BoxRecorder(bool hold = false) : m_hold(hold) {
    m_previous = SB::Platform::SetMessageBoxResponder(
        [this](const SB::Platform::MessageBoxRequest& request) {
          std::unique_lock<std::mutex> lock(m_mutex);
          m_texts.push_back(request.text);
          m_changed.notify_all();
          m_changed.wait(lock, [this] { return !m_hold; });
          return SB::Platform::MessageBoxResult::Ok;
        });
  }
  ~BoxRecorder() {
    Release();
    Molecular::WaitForParseReports();
    SB::Platform::SetMessageBoxResponder(m_previous);
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = false;
    m_changed.notify_all();
  }
  // Waits for the reports queued so far, then answers what was shown.
  std::vector<std::string> Texts() {
    Molecular::WaitForParseReports();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
  }
  // Waits until at least n boxes have been shown (without answering them).
  void WaitForShown(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_texts.size() >= n; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_texts;
  bool m_hold;
  SB::Platform::MessageBoxResponder m_previous;
};

}  // namespace MolecularTest
