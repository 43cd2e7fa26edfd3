#pragma once
// The class dashboard's service as this program sees it: one request out,
// one answer back. The dashboard's own transport (authenticated web service)
// is not part of this build, so the installed dashboard is "absent" unless a
// binding is installed with SetDashboard: every request then fails, naming
// why. Tests install a scripted one.
//
// Thread: whoever sends; the binding decides how it sends.

#include <string>
#include <utility>
#include <vector>

namespace Platform {

struct DashboardRequest {
  // "fingerprint", "server_status", "presentation_status" or "commands".
  std::string kind;
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of a field; empty when absent.
  std::string Field(const std::string& name) const;
};

struct DashboardAnswer {
  bool ok = false;
  // The answer's text (the pending commands, one a line, for "commands").
  std::string body;
  // Why the request failed.
  std::string error;
};

class IDashboard {
 public:
  virtual ~IDashboard() = default;
  virtual DashboardAnswer Send(const DashboardRequest& request) = 0;
};

// The installed dashboard: the one given to SetDashboard, else the absent one.
IDashboard& GetDashboard();
// Installs a binding (not owned; null puts the absent one back).
void SetDashboard(IDashboard* dashboard);
// Whether a binding is installed.
bool HasDashboard();

}  // namespace Platform
