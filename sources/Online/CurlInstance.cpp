/*
 * Counts the live holders of libcurl's global state under one mutex, so that initialisation and
 * cleanup made through this class cannot overlap. An instance takes its reference in the
 * constructor and gives back only what it took.
 */
#include "Online/CurlInstance.h"

#include <curl/curl.h>

#include <mutex>

#include "SBFramework/SBAssert.h"

namespace WebUtils {
namespace {

// One counter and flag for the process, made when the library loads.
struct CurlGlobal {
  std::mutex mutex;
  int counter = 0;
  bool initialised = false;
};

CurlGlobal& Global() {
  static CurlGlobal global;
  return global;
}

}  // namespace

CurlInstance::CurlInstance() {
  CurlGlobal& global = Global();
  std::lock_guard<std::mutex> lock(global.mutex);
  if (global.counter > 0) {
    ++global.counter;
    m_holdsReference = true;
    return;
  }
  Print(LOG_INFO, "Initialize Curl");
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    VLERROR("Curl initialization failed");
    curl_global_cleanup();
    global.counter = 0;
    global.initialised = false;
    return;
  }
  global.initialised = true;
  global.counter = 1;
  m_holdsReference = true;
}

CurlInstance::~CurlInstance() {
  CurlGlobal& global = Global();
  std::lock_guard<std::mutex> lock(global.mutex);
  // An instance whose initialisation failed holds no reference and must not count down. If A
  // failed and B then succeeded, the counter is 1; without this test A's destructor would clean
  // libcurl up while B still uses it.
  if (!m_holdsReference || !global.initialised) return;
  if (--global.counter == 0) {
    Print(LOG_INFO, "Destroy Curl");
    curl_global_cleanup();
    global.initialised = false;
  }
}

int CurlInstance::GetReferenceCount() {
  std::lock_guard<std::mutex> lock(Global().mutex);
  return Global().counter;
}

bool CurlInstance::IsInitialised() {
  std::lock_guard<std::mutex> lock(Global().mutex);
  return Global().initialised;
}

}  // namespace WebUtils
