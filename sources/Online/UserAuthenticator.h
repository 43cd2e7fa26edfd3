#pragma once
// The signed-in user. Only the administrator identifier the dashboard reports
// carry is here so far; signing in comes with the online-services work.
//
// Engine thread only.

#include <string>

class UserAuthenticator {
 public:
  UserAuthenticator() = default;
  UserAuthenticator(const UserAuthenticator&) = delete;
  UserAuthenticator& operator=(const UserAuthenticator&) = delete;

  // The administrator (class) identifier of the signed-in user; empty when
  // nobody is signed in.
  const std::string& GetAdminID() const { return m_adminId; }
  void SetAdminID(const std::string& id) { m_adminId = id; }
  // Whether a user is signed in (signing in sets it).
  bool IsLoggedIn() const { return m_loggedIn; }
  void SetIsLoggedIn(bool loggedIn) { m_loggedIn = loggedIn; }

 private:
  std::string m_adminId;
  bool m_loggedIn = false;
};
