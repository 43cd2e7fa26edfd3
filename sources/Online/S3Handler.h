#pragma once
// The user's cloud storage account. Only the account identifier is here so
// far; transfers come with the cloud-storage work.
//
// Engine thread only.

#include <string>

class S3Handler {
 public:
  S3Handler() = default;
  S3Handler(const S3Handler&) = delete;
  S3Handler& operator=(const S3Handler&) = delete;

  // A copy of the account identifier; empty when no account is set.
  std::string GetAccountID() const { return m_accountId; }
  void SetAccountID(const std::string& id) { m_accountId = id; }

 private:
  std::string m_accountId;
};
