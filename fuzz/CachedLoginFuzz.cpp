// libFuzzer entry: the cached login reader over arbitrary bytes (the file
// sits in the user's folder, where anything may have written it). Whatever
// it accepts must write back to a file that reads as the same sign-in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Online/UserAuthenticator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UserAuthenticator::UserCredentials read;
  if (!UserAuthenticator::DeserializeCredentials(reinterpret_cast<const char*>(data), size, read)) {
    return 0;
  }
  const std::string again = UserAuthenticator::SerializeCredentials(read);
  if (again.size() > size) std::abort();
  UserAuthenticator::UserCredentials back;
  if (!UserAuthenticator::DeserializeCredentials(again.data(), again.size(), back) ||
      !(back == read)) {
    std::abort();
  }
  return 0;
}
