#include "SBFramework/SBUsableCores.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace SB {

namespace {

std::string_view TrimmedCores(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

std::optional<long long> WholeNumberOfCores(std::string_view text) {
  text = TrimmedCores(text);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<unsigned> QuotaOverPeriod(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  const long long cores = (quota + period - 1) / period;
  return static_cast<unsigned>(std::clamp<long long>(cores, 1, 1 << 20));
}

std::string ReadCgroupFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The quota of the process's own cgroup (v2 unified hierarchy, else v1's
// cpu controller). Only the process's own group is read: a parent's limit
// shows there too once the container runtime set it on the group we are in.
std::optional<unsigned> CgroupQuotaCores() {
  const std::string groups = ReadCgroupFile("/proc/self/cgroup");
  std::istringstream lines(groups);
  std::string line;
  while (std::getline(lines, line)) {
    // "hierarchy-id:controllers:path"
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (path.find("..") != std::string::npos) continue;
    if (controllers.empty()) {
      if (auto cores = CoresOfCpuMax(ReadCgroupFile("/sys/fs/cgroup" + path + "/cpu.max")))
        return cores;
    } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
      for (const char* root : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        const std::string group = std::string(root) + path;
        if (auto cores = CoresOfCfsQuota(ReadCgroupFile(group + "/cpu.cfs_quota_us"),
                                         ReadCgroupFile(group + "/cpu.cfs_period_us")))
          return cores;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<unsigned> CoresOfCpuMax(std::string_view text) {
  text = TrimmedCores(text);
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  if (text.substr(0, space) == "max") return std::nullopt;
  const auto quota = WholeNumberOfCores(text.substr(0, space));
  const auto period = WholeNumberOfCores(text.substr(space + 1));
  if (!quota || !period) return std::nullopt;
  return QuotaOverPeriod(*quota, *period);
}

std::optional<unsigned> CoresOfCfsQuota(std::string_view quota, std::string_view period) {
  const auto q = WholeNumberOfCores(quota);
  const auto p = WholeNumberOfCores(period);
  if (!q || !p) return std::nullopt;
  return QuotaOverPeriod(*q, *p);
}

unsigned UsableCores() {
  unsigned cores = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  // The quota is read once: pools ask on every parallel loop, and the files
  // behind it do not change while the process runs. The affinity mask is
  // asked each time (one system call): a thread may narrow its own.
  static const std::optional<unsigned> quota = CgroupQuotaCores();
  if (quota) cores = cores ? std::min(cores, *quota) : *quota;
  return std::max(cores, 1u);
}

}  // namespace SB
