// CurlInstance: a reference on libcurl's process-wide initialisation. The
// first live instance initialises libcurl, the last one cleans it up; an
// initialisation that fails is tried again by the next instance.
#pragma once

namespace WebUtils {

class CurlInstance {
 public:
  CurlInstance();
  ~CurlInstance();
  CurlInstance(const CurlInstance&) = delete;
  CurlInstance& operator=(const CurlInstance&) = delete;

  // How many instances hold libcurl initialised now (for tests and checks).
  static int GetReferenceCount();
  static bool IsInitialised();

 private:
  bool m_holdsReference = false;  // false when libcurl's initialisation failed
};

}  // namespace WebUtils
