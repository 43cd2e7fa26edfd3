#pragma once
// The user's own cloud machines: EC2Handler lists the instances tagged with
// the user's account identifier and starts or stops one; SSMHandler runs a
// PowerShell script on one through the systems-manager service. Both sign
// their requests with the compute role's temporary credentials.
//
// A call before SetCredentials, or with an empty account identifier (a role
// identifier ending in ":"), is refused and sends nothing.
//
// Threads: the calling host thread, which each call blocks until the
// service answers; calls on one handler one at a time.

#include <memory>
#include <string>
#include <vector>

#include "platform/S3/S3Client.h"

class UserAuthenticator;

// What the two handlers share: credentials, the account, re-login.
class CloudComputeClient {
 public:
  explicit CloudComputeClient(UserAuthenticator* authenticator, std::string service);
  virtual ~CloudComputeClient() = default;
  CloudComputeClient(const CloudComputeClient&) = delete;
  CloudComputeClient& operator=(const CloudComputeClient&) = delete;

  static constexpr const char* kRegion = "us-east-2";

  void SetCredentials();
  // Forgets the credentials and the account identifier.
  void ClearCredentials();
  std::string GetAccountID() const { return m_accountID; }

 protected:
  // Why a call may not be sent; empty when it may.
  std::string Refusal() const;
  // One signed POST; an "ExpiredToken" answer signs the user in again with
  // the stored token and, when that succeeds, repeats the request once with
  // the renewed credentials.
  S3::Outcome Post(const std::vector<std::string>& headers, const std::string& body);

  UserAuthenticator* m_userAuthenticator = nullptr;
  S3::Credentials m_credentials;
  std::string m_accountID;
  bool m_hasClient = false;

 private:
  void ReadCredentials();
  std::string m_service;
};

class EC2Handler : public CloudComputeClient {
 public:
  struct InstanceDetails {
    std::string instanceID;
    std::string instanceState;  // "pending", "running", "stopped", ...
    bool operator==(const InstanceDetails&) const = default;
  };

  explicit EC2Handler(UserAuthenticator* authenticator);

  // The instances tagged "UserID" = the account identifier, from one page of
  // the answer; empty on failure (logged) and when none is tagged.
  std::vector<InstanceDetails> DescribeInstances();
  bool StartInstance(const std::string& instanceID);
  bool StopInstance(const std::string& instanceID);

  // The Query API body of a DescribeInstances for the tag value.
  static std::string DescribeInstancesBody(const std::string& userID);
  // Reads a DescribeInstances answer: false (with the reason) for one that
  // is not such a document or whose instance lacks its identifier or state.
  static bool ReadDescribeInstances(const std::string& xml, std::vector<InstanceDetails>& out,
                                    std::string& error);

 private:
  bool ChangeState(const char* action, const char* verb, const std::string& instanceID);
};

class SSMHandler : public CloudComputeClient {
 public:
  explicit SSMHandler(UserAuthenticator* authenticator);

  // True once the service has accepted the command (its run is not awaited).
  bool SendPowerShellCommand(const std::string& instanceID, const std::string& command,
                             const std::string& workingDirectory);

  // The JSON body of the SendCommand request.
  static std::string SendCommandBody(const std::string& instanceID, const std::string& command,
                                     const std::string& workingDirectory);
};
