/*
 * Builds the requests for the two machine services, a form body for EC2 and JSON for SSM, and
 * turns the answers into a list or a yes or no. SetCredentials has to run first, since it fills
 * the credentials and account identifier kept in the base class. Each request then takes the same
 * path: Refusal decides whether it may go out, a static function or ChangeState forms the body,
 * Post signs and sends it, and a failure is logged and not thrown. Post may replace the stored
 * credentials on the way, so later calls use the renewed ones.
 */
#include "AWS/CloudCompute.h"

#include <json/json.h>
#include <cctype>

#include <pugixml.hpp>

#include "Online/UserAuthenticator.h"
#include "SBFramework/SBAssert.h"

namespace {

// Sent with each EC2 request here. The element names that ReadDescribeInstances looks for belong
// to the answers of this version, so the two change together.
constexpr const char* kEc2Version = "2016-11-15";

// Percent-encodes a value for a form body, byte by byte: "a b/c" becomes "a%20b%2Fc". Without it,
// an "&" or "=" inside a value would be read as the start of another parameter.
std::string CloudComputeFormValue(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    // Where char is signed, a byte of 0x80 or more would be negative, which isalnum does not
    // accept and which would index kHex below zero.
    const auto byte = static_cast<unsigned char>(c);
    // The limit of 0x80 keeps a locale from passing accented letters through as they are.
    if ((byte < 0x80 && std::isalnum(byte)) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      // High half first, then the low half: ":" is 0x3A and gives "3A".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// Prefers the readable message and falls back to the error when there is none.
std::string CloudComputeMessage(const S3::Outcome& outcome) {
  return outcome.errorMessage.empty() ? outcome.error : outcome.errorMessage;
}

}  // namespace

// The authenticator is held as a plain pointer and never deleted here, so it has to outlive the
// handler.
CloudComputeClient::CloudComputeClient(UserAuthenticator* authenticator, std::string service)
    : m_userAuthenticator(authenticator), m_service(std::move(service)) {}

// Uses the pointer unchecked; both callers test it first. The account identifier is left alone, so
// a renewal inside Post does not change it.
void CloudComputeClient::ReadCredentials() {
  m_credentials.accessKeyId = m_userAuthenticator->GetAwsTokenID();
  m_credentials.secretAccessKey = m_userAuthenticator->GetAwsTokenSecret();
  m_credentials.sessionToken = m_userAuthenticator->GetAwsSessionToken();
}

void CloudComputeClient::SetCredentials() {
  if (!m_userAuthenticator) {
    VLERROR("Cloud machines: no account to take credentials from");
    return;
  }
  ReadCredentials();
  const std::string role = m_userAuthenticator->GetAwsRoleID();
  // Keeps what follows the last colon: "a:b:42" gives "42", and a role without a colon is taken
  // whole.
  const size_t colon = role.rfind(':');
  m_accountID = colon == std::string::npos ? role : role.substr(colon + 1);
  // Set even when the tokens or the account came back empty; Refusal catches those cases
  // separately.
  m_hasClient = true;
}

// Leaves m_hasClient set, so a call made afterwards is refused for its missing account identifier,
// not as never signed in.
void CloudComputeClient::ClearCredentials() {
  m_credentials = S3::Credentials();
  m_accountID.clear();
}

// Gives the first reason that applies. Callers read an empty string as permission to send.
std::string CloudComputeClient::Refusal() const {
  if (!m_hasClient) return "not signed in to the cloud";
  if (m_accountID.empty()) return "no account identifier";
  if (m_credentials.Empty()) return "no credentials";
  return {};
}

S3::Outcome CloudComputeClient::Post(const std::vector<std::string>& headers,
                                     const std::string& body) {
  const S3::ClientConfiguration configuration = S3::ConfigurationFromSettings(kRegion);
  const std::string url = S3::ServiceUrl(m_service, configuration);
  S3::Outcome outcome = S3::SignedPost(m_credentials, configuration, m_service, url, headers, body);
  // The order of the tests matters: the login is attempted only after an expired token and with an
  // authenticator present. If it fails, the first outcome is returned.
  if (!outcome.success && outcome.errorCode == "ExpiredToken" && m_userAuthenticator &&
      m_userAuthenticator->LogInWithToken() == UserAuthenticator::SUCCESS) {
    // Repeated with the renewed credentials: the expired ones would be refused again.
    ReadCredentials();
    // This outcome is final, even if it reports an expired token again, so there is no endless
    // loop.
    outcome = S3::SignedPost(m_credentials, configuration, m_service, url, headers, body);
  }
  return outcome;
}

EC2Handler::EC2Handler(UserAuthenticator* authenticator)
    : CloudComputeClient(authenticator, "ec2") {}

std::string EC2Handler::DescribeInstancesBody(const std::string& userID) {
  // "%3A" is the colon of "tag:UserID", already encoded; only the value passes through the
  // encoder.
  return std::string("Action=DescribeInstances&Version=") + kEc2Version +
         "&Filter.1.Name=tag%3AUserID&Filter.1.Value.1=" + CloudComputeFormValue(userID);
}

bool EC2Handler::ReadDescribeInstances(const std::string& xml, std::vector<InstanceDetails>& out,
                                       std::string& error) {
  // The result is emptied at once and filled only at the end, so a failure halfway leaves no
  // partial list behind.
  out.clear();
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size())) {
    error = "the answer is not an XML document";
    return false;
  }
  const pugi::xml_node response = document.child("DescribeInstancesResponse");
  if (!response) {
    error = "the answer is not a DescribeInstancesResponse";
    return false;
  }
  std::vector<InstanceDetails> instances;
  // Instances come grouped in reservations and are flattened in document order. A missing set
  // yields an empty node with no children, so the answer counts as valid and gives no instances.
  for (const pugi::xml_node reservation : response.child("reservationSet").children("item")) {
    for (const pugi::xml_node instance : reservation.child("instancesSet").children("item")) {
      InstanceDetails details;
      details.instanceID = instance.child_value("instanceId");
      details.instanceState = instance.child("instanceState").child_value("name");
      // A missing element reads as an empty string, which is why testing for emptiness is enough.
      if (details.instanceID.empty() || details.instanceState.empty()) {
        error = "an instance of the answer has no identifier or no state";
        return false;
      }
      instances.push_back(std::move(details));
    }
  }
  out = std::move(instances);
  return true;
}

std::vector<EC2Handler::InstanceDetails> EC2Handler::DescribeInstances() {
  const std::string refusal = Refusal();
  if (!refusal.empty()) {
    VLERROR("EC2 error describing instances: %s", refusal.c_str());
    return {};
  }
  const S3::Outcome outcome =
      Post({"Content-Type: application/x-www-form-urlencoded; charset=utf-8"},
           DescribeInstancesBody(m_accountID));
  if (!outcome.success) {
    VLERROR("EC2 error describing instances: %s", CloudComputeMessage(outcome).c_str());
    return {};
  }
  std::vector<InstanceDetails> instances;
  std::string error;
  if (!ReadDescribeInstances(outcome.body, instances, error)) {
    VLERROR("EC2 error describing instances: %s", error.c_str());
    return {};
  }
  return instances;
}

// The action goes into the request and the verb only into the log lines, as with "StopInstances"
// and "stopping".
bool EC2Handler::ChangeState(const char* action, const char* verb, const std::string& instanceID) {
  std::string refusal = Refusal();
  // Checked only when nothing else stands in the way, so a missing sign-in is reported first.
  if (refusal.empty() && instanceID.empty()) refusal = "no instance named";
  if (!refusal.empty()) {
    VLERROR("EC2 error %s instance %s: %s", verb, instanceID.c_str(), refusal.c_str());
    return false;
  }
  const std::string body = std::string("Action=") + action + "&Version=" + kEc2Version +
                           "&InstanceId.1=" + CloudComputeFormValue(instanceID);
  const S3::Outcome outcome =
      Post({"Content-Type: application/x-www-form-urlencoded; charset=utf-8"}, body);
  if (!outcome.success) {
    VLERROR("EC2 error %s instance %s: %s", verb, instanceID.c_str(),
            CloudComputeMessage(outcome).c_str());
    return false;
  }
  // The request was accepted; the answer's body is not read, and the new state has to be looked up
  // with DescribeInstances.
  return true;
}

bool EC2Handler::StartInstance(const std::string& instanceID) {
  return ChangeState("StartInstances", "starting", instanceID);
}

bool EC2Handler::StopInstance(const std::string& instanceID) {
  return ChangeState("StopInstances", "stopping", instanceID);
}

SSMHandler::SSMHandler(UserAuthenticator* authenticator)
    : CloudComputeClient(authenticator, "ssm") {}

std::string SSMHandler::SendCommandBody(const std::string& instanceID, const std::string& command,
                                        const std::string& workingDirectory) {
  Json::Value body(Json::objectValue);
  body["DocumentName"] = "AWS-RunPowerShellScript";
  // The identifier and the command travel as lists of one; append turns the absent member into an
  // array.
  body["InstanceIds"].append(instanceID);
  body["Parameters"]["commands"].append(command);
  // Left out entirely when empty, so no blank directory is sent.
  if (!workingDirectory.empty()) body["Parameters"]["workingDirectory"].append(workingDirectory);
  Json::StreamWriterBuilder writer;
  // An empty indentation writes the whole body on one line.
  writer["indentation"] = "";
  return Json::writeString(writer, body);
}

bool SSMHandler::SendPowerShellCommand(const std::string& instanceID, const std::string& command,
                                       const std::string& workingDirectory) {
  std::string refusal = Refusal();
  if (refusal.empty() && instanceID.empty()) refusal = "no instance named";
  if (!refusal.empty()) {
    VLERROR("SSM error running PowerShell command: %s", refusal.c_str());
    return false;
  }
  // The operation is named in the X-Amz-Target header, whereas the EC2 requests carry it as Action
  // in the body.
  const S3::Outcome outcome =
      Post({"Content-Type: application/x-amz-json-1.1", "X-Amz-Target: AmazonSSM.SendCommand"},
           SendCommandBody(instanceID, command, workingDirectory));
  if (!outcome.success) {
    VLERROR("SSM error running PowerShell command: %s", CloudComputeMessage(outcome).c_str());
    return false;
  }
  return true;
}
