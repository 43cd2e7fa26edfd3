#pragma once
// Helpers for the web-service clients that block their caller: which
// addresses may carry credentials, what of an address goes into the log, and
// a send that refuses to run where it could never end.

#include <string>

#include <json/value.h>

#include "Online/UrlRequest.h"

namespace WebUtils {

class Service;

// https, or plain http to a loopback host (127.0.0.1, localhost, [::1]):
// the only addresses a password or a token may travel to.
bool IsCredentialSafeUrl(const std::string& url);

// Scheme, host and port of the address ("https://example.org:8443"): the
// only part of a credential-bearing address that may reach the log.
std::string BaseAddressForLog(const std::string& url);

// Queues the request on `service` and waits for its end. Null, with an error
// in the log naming `what`, when called on an HTTP connection thread (the
// wait could never end), when the service has no connections, or when no
// answer came within the limit (the request is then cancelled).
UrlResponsePtr SendBlocking(Service& service, UrlRequest& request, const char* what,
                            int limitSeconds = 600);

// A request body: the JsonCpp writer's compact form, one line ending in a
// line feed.
std::string WriteCompactJson(const Json::Value& value);

}  // namespace WebUtils
