/*
 * Turns room-service calls into HTTP requests and their JSON replies into plain structs. A call
 * checks its arguments where a rule applies, builds the URL with Path from the base address and
 * escaped parts, and hands it to Ask, which blocks and succeeds only on status 200. The reply is
 * then read through Text and Integer, which replace missing or wrongly typed fields with empty or
 * 0, so callers get defaults instead of exceptions. The state shared between calls is the base
 * address override, guarded by its mutex; each Answer lives on its caller's stack.
 */
#include "Multiplayer/ServerSecretaryRelay.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include <json/value.h>
#include <json/writer.h>

#include "ConfigSettings/ConfigManager.h"
#include "Online/BlockingRequest.h"
#include "Online/UrlConnection.h"
#include "Online/UrlRequest.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "StateSync/StateProcessors.h"

namespace SecretaryDetail {

// Held just long enough to copy or replace g_base, never during a request, so a slow backend
// cannot block a change of address.
std::mutex g_baseMutex;
std::string g_base;  // empty: the setting

// After a failed Ask, status tells the cases apart: 0 when no response came, the HTTP code when it
// was something other than 200. Body and json are filled for status 200 alone.
struct Answer {
  int status = 0;
  std::string body;
  Json::Value json;
};

// One request, waited for. Refused at once where waiting could never end: on
// a connection thread of the request layer, or when the service has no
// connections.
bool Ask(int method, const std::string& url, const std::string& body, Answer& answer,
         std::chrono::milliseconds limit = std::chrono::milliseconds(0), bool* late = nullptr) {
  WebUtils::Service& service = WebUtils::Service::GetInstance();
  if (WebUtils::Service::IsConnectionThread()) {
    Print(LOG_WARNING, "Room service: a blocking call on an HTTP connection thread is refused");
    return false;
  }
  if (service.GetConnectionCount() == 0) {
    Print(LOG_WARNING, "Room service: the HTTP service is not running");
    return false;
  }
  WebUtils::UrlRequest request;
  request.SetMethod(method);
  request.SetUrl(url);
  if (!body.empty()) request.SetData(body);
  const WebUtils::UrlResponsePtr response = service.SendAndWait(request, SB::FileHandle(), limit);
  if (!response) {
    if (late && limit.count() > 0) *late = true;  // the limit passed
    return false;
  }
  answer.status = response->GetStatusCode();
  if (answer.status != 200) return false;
  // Both forms are kept because the callers differ: checkValidRoomHash compares the raw text, the
  // others that use the reply read the parsed value.
  response->GetResponseString(answer.body);
  answer.json = response->GetResponseJson();
  return true;
}

// The object test must come first, since JsonCpp does not allow a lookup by key on an array,
// string or number. An absent key gives a null value, which is not a string and so ends as empty
// text.
std::string Text(const Json::Value& object, const char* key) {
  if (!object.isObject()) return {};
  const Json::Value& value = object[key];
  return value.isString() ? value.asString() : std::string();
}

// isInt also covers the range: 5 is returned as 5, while 5.5, 3000000000 and the text "5" all
// become 0. A caller cannot tell such a 0 from a real one.
int32_t Integer(const Json::Value& object, const char* key) {
  if (!object.isObject()) return 0;
  const Json::Value& value = object[key];
  return value.isInt() ? value.asInt() : 0;
}

ServerInfo ServerFrom(const Json::Value& object) {
  ServerInfo info;
  std::string address = Text(object, "public_ip");
  // Address 0 stands for "none given"; the conversion is skipped for empty text.
  info.address = address.empty() ? 0 : Network::str2ip(address);
  info.name = Text(object, "instance_id");
  info.region = Text(object, "region");
  info.procHash = Text(object, "proc_hash");
  info.userCount = Integer(object, "usercount");
  return info;
}

std::string Path(const std::vector<std::string>& parts) {
  return ServerSecretaryRelay::JoinPath(ServerSecretaryRelay::GetBaseAddress(), parts);
}

}  // namespace SecretaryDetail

using namespace SecretaryDetail;

bool ServerSecretaryRelay::IsAccessCode(const std::string& text) {
  if (text.size() != kCodeLength) return false;
  // strchr also finds the terminating zero of the alphabet, so a zero byte inside the text has to
  // be refused separately. Case matters: "ab12cz" passes, "AB12CZ" does not.
  for (char c : text)
    if (c == '\0' || !std::strchr(kCodeAlphabet, c)) return false;
  return true;
}

std::string ServerSecretaryRelay::GetBaseAddress() {
  {
    std::lock_guard<std::mutex> lock(g_baseMutex);
    if (!g_base.empty()) return g_base;
  }
  return ConfigManager::GetStringVariable("roomServiceAddress");
}

void ServerSecretaryRelay::SetBaseAddress(const std::string& base) {
  std::lock_guard<std::mutex> lock(g_baseMutex);
  g_base = base;
}

std::string ServerSecretaryRelay::JoinPath(const std::string& base,
                                           const std::vector<std::string>& parts) {
  // Trailing slashes go first so that the joint has exactly one: "base//" with the parts "a", ".."
  // and "b" gives "base/a/%2E%2E/b".
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  for (const std::string& part : parts) {
    std::string encoded;
    WebUtils::UrlEncode(part, encoded);
    url += '/';
    // Dots are replaced after the encoding; done before it, the percent sign of "%2E" would itself
    // be escaped.
    for (char c : encoded)
      if (c == '.')
        url += "%2E";
      else
        url += c;
  }
  return url;
}

std::vector<ServerInfo> ServerSecretaryRelay::GetServerInfos() {
  Json::Value body(Json::objectValue);
  body["Processor hash"] = StateProcessorRegister::GetProcessorHash();
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  Answer answer;
  std::vector<ServerInfo> servers;
  if (!Ask(WebUtils::UrlRequest::POST, Path({"serverApp", "prepareAndSendRooms"}),
           Json::writeString(builder, body), answer) ||
      !answer.json.isArray())
    return servers;
  // An element that is not an object is skipped, and the rest of the list is still used.
  for (const Json::Value& element : answer.json)
    if (element.isObject()) servers.push_back(ServerFrom(element));
  return servers;
}

ServerInfo ServerSecretaryRelay::FindPrivateRoom(const std::string& accessCode) {
  bool late = false;
  // With a limit of 0 Ask never sets the flag, so it can be dropped here.
  return FindPrivateRoom(accessCode, std::chrono::milliseconds(0), late);
}

ServerInfo ServerSecretaryRelay::FindPrivateRoom(const std::string& accessCode,
                                                 std::chrono::milliseconds limit, bool& late) {
  ServerInfo info;
  // Set before any check, so that every early return below reports the room as not found.
  info.name = "DNE";
  late = false;
  Answer answer;
  // The code is the room's only key: it goes over https alone (plain http
  // only to this machine).
  const std::string base = ServerSecretaryRelay::GetBaseAddress();
  if (!WebUtils::IsCredentialSafeUrl(base)) {
    Print(LOG_WARNING,
          "Room service: %s is neither https nor this machine; no access code is sent to it",
          WebUtils::BaseAddressForLog(base).c_str());
    return info;
  }
  // The code is tested first: the short circuit means a malformed one never becomes part of a URL.
  if (!IsAccessCode(accessCode) ||
      !Ask(WebUtils::UrlRequest::POST, Path({"serverApp", "findPrivateInstance", accessCode}), {},
           answer, limit, &late))
    return info;
  return ServerFrom(answer.json);
}

std::vector<PrivateRoomInfo> ServerSecretaryRelay::GetPrivateRooms() const {
  Answer answer;
  std::vector<PrivateRoomInfo> rooms;
  if (!Ask(WebUtils::UrlRequest::POST, Path({"serverApp", "getScheduledRoomsForKey", m_accountID}),
           {}, answer) ||
      !answer.json.isArray())
    return rooms;
  for (const Json::Value& element : answer.json) {
    if (!element.isObject()) continue;
    PrivateRoomInfo room;
    room.year = Integer(element, "year");
    room.month = Integer(element, "month");
    room.day = Integer(element, "day");
    room.hour = Integer(element, "hour");
    room.minute = Integer(element, "minute");
    // A room whose code is missing or not text is still listed, with an empty code.
    room.accessCode = Text(element, "accessCode");
    rooms.push_back(room);
  }
  return rooms;
}

bool ServerSecretaryRelay::SchedulePrivateInstance(const PrivateRoomInfo& room) const {
  // The whole duration, rounded up; a length a 32-bit number cannot hold
  // would book some other length.
  const double duration = std::ceil(room.duration);
  // Written as !(duration >= 1.0) so that NaN, for which every comparison is false, is refused
  // too. A duration of 0.2 rounds up to 1 and passes, 90.5 books 91, and 0 is refused. The upper
  // bound also keeps the cast to int32_t below defined.
  if (!IsAccessCode(room.accessCode) || !(duration >= 1.0) || duration > 2147483647.0) {
    Print(LOG_WARNING, "Room service: a room needs an access code and a duration of 1 to %d",
          2147483647);
    return false;
  }
  Answer answer;
  // The backend gets these values by position in the path, so their order is part of the protocol.
  return Ask(WebUtils::UrlRequest::POST,
             Path({"serverApp", "schedulePrivateInstance", std::to_string(room.year),
                   std::to_string(room.month), std::to_string(room.day), std::to_string(room.hour),
                   std::to_string(room.minute), room.accessCode, m_accountID,
                   std::to_string(int32_t(duration)), StateProcessorRegister::GetProcessorHash()}),
             {}, answer);
}

bool ServerSecretaryRelay::DeleteScheduledRoom(const std::string& accessCode) {
  Answer answer;
  return IsAccessCode(accessCode) &&
         Ask(WebUtils::UrlRequest::POST, Path({"serverApp", "cancelScheduledRoom", accessCode}), {},
             answer);
}

std::string ServerSecretaryRelay::GetAccessCode() const {
  std::set<std::string> inUse;
  Answer answer;
  if (Ask(WebUtils::UrlRequest::GET, Path({"serverApp", "getAccessCodes"}), {}, answer) &&
      answer.json.isArray())
    for (const Json::Value& element : answer.json)
      if (element.isString()) inUse.insert(element.asString());
  // 36^6 codes: a free one is found at the first or second try unless the
  // list is absurd.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string code = GenerateAccessCode();
    // Empty means the random source failed; trying again is pointless, so the caller gets an empty
    // code.
    if (code.empty()) break;
    if (!inUse.count(code)) return code;
  }
  return {};
}

std::string ServerSecretaryRelay::GenerateAccessCode() const {
  // The system's random source, each byte kept only below 252 (7 x 36), so
  // that every character is equally likely.
  std::string code;
  // Characters gathered so far survive a further draw, so rejected bytes or a short read just cost
  // another round.
  while (code.size() < kCodeLength) {
    uint8_t bytes[16];
    const ssize_t got = getrandom(bytes, sizeof bytes, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      Print(LOG_ERROR, "Room service: no random bytes for an access code: %s",
            std::strerror(errno));
      return {};
    }
    // Only the bytes really delivered are looked at. Byte 251 maps to index 35, "z"; 252 to 255
    // would map to 0 to 3 again and favour the first four characters.
    for (ssize_t i = 0; i < got && code.size() < kCodeLength; ++i)
      if (bytes[i] < 252) code += kCodeAlphabet[bytes[i] % 36];
  }
  return code;
}

bool ServerSecretaryRelay::checkValidRoomHash(const std::string& roomHash) {
  Answer answer;
  // The comparison is with the raw body, so quotes or a trailing newline give false. False also
  // covers a failed request, not just a hash the backend rejects.
  return Ask(WebUtils::UrlRequest::GET, Path({"serverApp", "checkValidRoomHash", roomHash}), {},
             answer) &&
         answer.body == "True";
}

void ServerSecretaryRelay::DeleteTokenPath() {
  // The file only: a folder of that name is someone else's.
  if (SB::FileSystem::IsFile("token.json", SB::Location::ProgramData))
    SB::FileSystem::Delete("token.json", SB::Location::ProgramData);
}
