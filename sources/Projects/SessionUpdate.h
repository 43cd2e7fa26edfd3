#pragma once
// One change a volume project hands to the multi-user session: the name of
// the session client's setter and its value. The project builds these; the
// session client, when one is connected, sends them in the order given.

#include <functional>
#include <string>

#include <json/value.h>

struct SessionUpdate {
  std::string setter;
  Json::Value value;
};

// Receives the updates of one project; empty when there is no session.
using SessionPublisher = std::function<void(const SessionUpdate&)>;
