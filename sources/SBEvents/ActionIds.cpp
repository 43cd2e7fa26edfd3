/*
 * Numbers action names in the order they are first interned, using one mutex-guarded table for the
 * process.
 */
#include "SBEvents/ActionIds.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace SB::ActionIds {

namespace {
struct Table {
  std::mutex mutex;
  std::unordered_map<std::string, std::uint32_t> ids;
};
Table& GetTable() {
  static Table* table = new Table();  // never destroyed: receivers may intern at exit
  return *table;
}
}  // namespace

std::uint32_t Intern(std::string_view name) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  // A known name keeps its id. The size is read before the insertion, so the first name gets 1.
  auto [it, added] =
      table.ids.try_emplace(std::string(name), static_cast<std::uint32_t>(table.ids.size() + 1));
  (void)added;
  return it->second;
}

}  // namespace SB::ActionIds
