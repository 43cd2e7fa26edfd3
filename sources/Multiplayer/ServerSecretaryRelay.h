#pragma once
// The engine's client of the room-service backend: the list of running
// session servers, private rooms booked for the customer account, the server
// of a private room found by its access code, the codes in use and room
// hashes. Every call is one HTTP request through the process-wide service
// and blocks until it has been answered (or has failed).
//
// Whatever the backend answers is untrusted: replies that are not status 200,
// not JSON, or JSON of other types give empty results. Access codes are
// checked before any request, and every path part is escaped, so that no
// argument can change which path is asked for.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Multiplayer/MultiplayerClient.h"

struct PrivateRoomInfo {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  double duration = 0;  // the backend's answers do not carry it (0)
  std::string accessCode;
};

class ServerSecretaryRelay {
 public:
  static constexpr const char* kCodeAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  static constexpr size_t kCodeLength = 6;

  ServerSecretaryRelay() = default;

  void SetAccountID(const std::string& id) { m_accountID = id; }
  const std::string& GetAccountID() const { return m_accountID; }

  static std::vector<ServerInfo> GetServerInfos();
  // `name` "DNE" when the room is not known (or the code is not a code).
  static ServerInfo FindPrivateRoom(const std::string& accessCode);
  // The same, given up after `limit` (0: none): then "DNE" with `late` set.
  static ServerInfo FindPrivateRoom(const std::string& accessCode, std::chrono::milliseconds limit,
                                    bool& late);
  std::vector<PrivateRoomInfo> GetPrivateRooms() const;
  // False when the backend refused, or before any request when the code is
  // not a code or the duration rounds up to less than 1 or more than 2^31-1.
  bool SchedulePrivateInstance(const PrivateRoomInfo& room) const;
  static bool DeleteScheduledRoom(const std::string& accessCode);
  // A code not in use; empty when no free one was found.
  std::string GetAccessCode() const;
  // True only for a status-200 body of exactly "True".
  static bool checkValidRoomHash(const std::string& roomHash);
  // Deletes "token.json" at the program-data location, if it is there.
  static void DeleteTokenPath();

  // Six characters of the code alphabet.
  static bool IsAccessCode(const std::string& text);
  // The backend's base address: the one set here, else the setting
  // "roomServiceAddress".
  static std::string GetBaseAddress();
  static void SetBaseAddress(const std::string& base);
  // The base, then each part escaped (dots too, so that no part reads as
  // "." or ".."), joined with "/".
  static std::string JoinPath(const std::string& base, const std::vector<std::string>& parts);

 private:
  std::string GenerateAccessCode() const;

  std::string m_accountID = "-1";
};
