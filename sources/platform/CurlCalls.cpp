// libcurl's calls, bound on first use: the engine does not link libcurl
// (with its TLS, Kerberos, LDAP, SSH and IDN libraries, some thirty shared
// libraries to load and relocate before main in every process), it loads it
// the first time a request is made. Each call the engine makes is defined
// here with curl's own declaration and forwards to the library's function;
// the definitions are hidden, so nothing outside the engine binds to them.
// A new call the engine makes fails to link until it is added here.
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#pragma GCC visibility push(hidden)
#include <curl/curl.h>

namespace {

// The function from the library the engine was built against, by its file
// name in the system's library path, as the loader would have found it at
// start-up. A library or function that is not there ends the process as a
// missing library at start-up would, naming it.
void* CurlFunction(const char* name) {
  static void* const handle = [] {
    void* loaded = ::dlopen(VELMORA_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (loaded == nullptr) {
      const char* why = ::dlerror();
      std::fprintf(stderr, "velmora: cannot load %s: %s\n", VELMORA_CURL_SONAME, why ? why : "");
      std::_Exit(127);
    }
    return loaded;
  }();
  void* function = ::dlsym(handle, name);
  if (function == nullptr) {
    std::fprintf(stderr, "velmora: %s lacks the function %s\n", VELMORA_CURL_SONAME, name);
    std::_Exit(127);
  }
  return function;
}

}  // namespace

// Bound once per function (the lookup is thread-safe as a local static).
#define VELMORA_CURL_BIND(name) \
  static const auto real = reinterpret_cast<decltype(&name)>(CurlFunction(#name))

extern "C" {

CURLcode curl_global_init(long flags) {
  VELMORA_CURL_BIND(curl_global_init);
  return real(flags);
}
void curl_global_cleanup(void) {
  VELMORA_CURL_BIND(curl_global_cleanup);
  real();
}
void curl_free(void* p) {
  VELMORA_CURL_BIND(curl_free);
  real(p);
}
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  VELMORA_CURL_BIND(curl_slist_append);
  return real(list, data);
}
void curl_slist_free_all(struct curl_slist* list) {
  VELMORA_CURL_BIND(curl_slist_free_all);
  real(list);
}
const char* curl_easy_strerror(CURLcode code) {
  VELMORA_CURL_BIND(curl_easy_strerror);
  return real(code);
}
CURL* curl_easy_init(void) {
  VELMORA_CURL_BIND(curl_easy_init);
  return real();
}
// One argument follows the option; its type is given by the option's
// number range (curl.h's CURLOPTTYPE_*).
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  VELMORA_CURL_BIND(curl_easy_setopt);
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    const long value = va_arg(args, long);
    code = real(curl, option, value);
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    const curl_off_t value = va_arg(args, curl_off_t);
    code = real(curl, option, value);
  } else {
    // Object, string, list, callback data, function and blob pointers.
    void* const value = va_arg(args, void*);
    code = real(curl, option, value);
  }
  va_end(args);
  return code;
}
CURLcode curl_easy_perform(CURL* curl) {
  VELMORA_CURL_BIND(curl_easy_perform);
  return real(curl);
}
void curl_easy_cleanup(CURL* curl) {
  VELMORA_CURL_BIND(curl_easy_cleanup);
  real(curl);
}
// Every CURLINFO takes one pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  VELMORA_CURL_BIND(curl_easy_getinfo);
  va_list args;
  va_start(args, info);
  void* const answer = va_arg(args, void*);
  va_end(args);
  return real(curl, info, answer);
}
CURLU* curl_url(void) {
  VELMORA_CURL_BIND(curl_url);
  return real();
}
void curl_url_cleanup(CURLU* handle) {
  VELMORA_CURL_BIND(curl_url_cleanup);
  real(handle);
}
CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  VELMORA_CURL_BIND(curl_url_get);
  return real(handle, what, part, flags);
}
CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  VELMORA_CURL_BIND(curl_url_set);
  return real(handle, what, part, flags);
}

}  // extern "C"

#pragma GCC visibility pop
