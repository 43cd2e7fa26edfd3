/*
 * Sends web requests that block their caller, and decides from an address's text whether
 * credentials may go there and what of it may be logged. Both address checks rest on one splitter,
 * which cuts out scheme and authority; an empty authority makes the first refuse and the second
 * return a placeholder.
 */
#include "Online/BlockingRequest.h"

#include <json/json.h>
#include <chrono>

#include "Online/UrlConnection.h"
#include "SBFramework/SBAssert.h"

namespace WebUtils {

namespace {

// The text between "://" and the first "/", "?" or "#".
std::string BlockingRequestAuthority(const std::string& url, std::string& scheme) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return std::string();
  scheme = url.substr(0, colon);
  const size_t start = colon + 3;
  const size_t end = url.find_first_of("/?#", start);
  std::string authority =
      url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // User information never goes further.
  const size_t at = authority.rfind('@');
  // Cutting at the last '@' leaves no part of the user information behind: "a@b@host" becomes
  // "host".
  if (at != std::string::npos) authority.erase(0, at + 1);
  return authority;
}

std::string BlockingRequestLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool IsCredentialSafeUrl(const std::string& url) {
  std::string scheme;
  const std::string authority = BlockingRequestLower(BlockingRequestAuthority(url, scheme));
  if (authority.empty()) return false;
  scheme = BlockingRequestLower(scheme);
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  std::string host = authority;
  // A bracketed IPv6 host has colons of its own, so it ends at ']' and not at the first ':'.
  // "[::1]:8080" gives "[::1]"; without a closing bracket the whole text stays and matches no
  // loopback name.
  if (!host.empty() && host[0] == '[') {
    host = host.substr(0, host.find(']') == std::string::npos ? host.size() : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::string BaseAddressForLog(const std::string& url) {
  std::string scheme;
  const std::string authority = BlockingRequestAuthority(url, scheme);
  if (authority.empty()) return "(no address)";
  return scheme + "://" + authority;
}

UrlResponsePtr SendBlocking(Service& service, UrlRequest& request, const char* what,
                            int limitSeconds) {
  // Tested before anything is queued, as a connection thread waiting here could not serve its own
  // requests.
  if (Service::IsConnectionThread()) {
    VLERROR("%s cannot wait for its answer on an HTTP connection thread", what);
    return nullptr;
  }
  if (service.GetConnectionCount() <= 0) {
    VLERROR("%s cannot be sent: the HTTP service is not running", what);
    return nullptr;
  }
  const UrlResponsePtr response =
      service.SendAndWait(request, SB::FileHandle(), std::chrono::seconds(limitSeconds));
  // An answer that is not null can still report a failure, so callers check its state or status
  // code.
  if (!response) VLWARNING("%s had no answer within %d s", what, limitSeconds);
  return response;
}

std::string WriteCompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value) + "\n";
}

}  // namespace WebUtils
