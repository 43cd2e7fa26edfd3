/*
 * Keeps one process-wide pointer to the installed dashboard and falls back to a built-in one that
 * refuses each request, so callers can send without a null check.
 */
#include "platform/Dashboard.h"

#include <atomic>

namespace Platform {
namespace {

class AbsentDashboard : public IDashboard {
 public:
  DashboardAnswer Send(const DashboardRequest&) override {
    DashboardAnswer answer;
    answer.error = "no class dashboard is configured in this build";
    return answer;
  }
};

AbsentDashboard g_absent;
// Atomic, so a binding can be swapped while other threads look it up; the pointer does not keep
// the binding alive.
std::atomic<IDashboard*> g_installed{nullptr};

}  // namespace

std::string DashboardRequest::Field(const std::string& name) const {
  // The first field of that name wins when a name repeats.
  for (const auto& [key, value] : fields)
    if (key == name) return value;
  return {};
}

IDashboard& GetDashboard() {
  IDashboard* installed = g_installed.load();
  return installed ? *installed : g_absent;
}

void SetDashboard(IDashboard* dashboard) { g_installed.store(dashboard); }

bool HasDashboard() { return g_installed.load() != nullptr; }

}  // namespace Platform
