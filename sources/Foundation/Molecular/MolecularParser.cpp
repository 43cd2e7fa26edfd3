/*
 * Gives the file readers their shared services: element data for atoms, dictionary bonds for
 * residues, and failure messages shown off the parsing thread. The constructor loads the
 * process-wide dictionary and fills the reader's element index, so both are ready before a derived
 * Parse asks for them. AddResidueBonds finds a residue type through the reader's cache or a binary
 * search, then walks its atom records in the data bytes. Failure texts go into one process-wide
 * queue which a single detached worker empties; its mutex guards the texts and the count of
 * unanswered ones.
 */
#include "Foundation/Molecular/MolecularParser.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace Molecular {
namespace {

// ---- Residue dictionary: loaded once per process, read-only afterwards ----

struct Dictionary {
  std::vector<char> header;
  std::vector<char> data;
  size_t entryCount = 0;
  std::vector<HETHeaderEntry> entries;  // decoded header
};

// Gives either the whole resource or an empty vector: a short read counts as a failure, so callers
// never see half a file.
std::vector<char> ReadResource(const char* name) {
  std::vector<char> bytes;
  SB::FileHandle file = SB::FileSystem::OpenFile(name, SB::IFile::FILE_READ);
  if (!file.Valid()) {
    Print(LOG_WARNING, "The residue dictionary resource \"%s\" could not be opened", name);
    return bytes;
  }
  bytes.assign(file.GetSize(), 0);
  size_t read = 0;
  if (!bytes.empty() && (!file.Read(bytes.data(), bytes.size(), &read) || read != bytes.size())) {
    Print(LOG_WARNING, "The residue dictionary resource \"%s\" could not be read", name);
    bytes.clear();
  }
  return bytes;
}

const Dictionary& LoadedDictionary() {
  static const Dictionary* dictionary = [] {
    auto* d = new Dictionary();  // kept for the life of the process
    d->header = ReadResource("het_dictionary_header");
    d->data = ReadResource("het_dictionary");
    // The division drops an incomplete last entry: 30 bytes give 2 entries, and a missing header
    // gives none, which makes every lookup fail quietly.
    d->entryCount = d->header.size() / 12;
    d->entries.resize(d->entryCount);
    for (size_t i = 0; i < d->entryCount; ++i) {
      const char* raw = d->header.data() + 12 * i;
      HETHeaderEntry& e = d->entries[i];
      std::memcpy(e.name, raw, 4);
      // Offset and count are copied as stored, so the little-endian file needs a little-endian
      // machine.
      std::memcpy(&e.offset, raw + 4, 4);
      std::memcpy(&e.count, raw + 8, 4);
    }
    return d;
  }();
  return *dictionary;
}

// Builds the cache key from three bytes, first byte lowest: "GLY" becomes 0x594C47. The unsigned
// casts keep a byte above 127 from spreading its sign into the other two.
uint32_t PackName(const char name[3]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(name[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(name[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(name[2])) << 16;
}

// An atom matches a dictionary name when its name is a blank followed by the
// dictionary name's first three characters, or all four characters agree.
bool Matches(const Atom& atom, const char* dictionaryName) {
  // The atom name " CA " matches the left-justified "CA  " here. Both comparisons are
  // length-limited because neither name has a terminator.
  if (atom.name[0] == ' ' && std::strncmp(atom.name + 1, dictionaryName, 3) == 0) return true;
  return std::strncmp(atom.name, dictionaryName, 4) == 0;
}

// The first match in file order wins, so a repeated atom name gets bonds only on its first atom.
const Atom* FindMatch(const std::vector<Atom>& atoms, const char* dictionaryName) {
  for (const Atom& atom : atoms) {
    if (Matches(atom, dictionaryName)) return &atom;
  }
  return nullptr;
}

// ---- Element table ----

constexpr ElementEntry kElements[] = {
    {{'C', ' '}, 35, 35, 35, 0.85f},     {{'H', ' '}, 255, 255, 255, 0.6f},
    {{'N', ' '}, 135, 200, 255, 0.775f}, {{'O', ' '}, 255, 13, 13, 0.76f},
    {{'P', ' '}, 254, 128, 0, 0.9f},     {{'S', ' '}, 255, 255, 48, 0.9f},
    {{'K', ' '}, 143, 64, 212, 0.9f},    {{'V', ' '}, 166, 166, 171, 0.9f},
    {{'C', 'A'}, 61, 255, 0, 0.9f},      {{'C', 'O'}, 240, 144, 160, 0.9f},
    {{'C', 'U'}, 200, 128, 51, 0.9f},    {{'F', 'E'}, 224, 102, 51, 0.9f},
    {{'M', 'G'}, 138, 255, 0, 0.9f},     {{'M', 'N'}, 156, 122, 199, 0.9f},
    {{'N', 'A'}, 171, 92, 242, 0.9f},    {{'Z', 'N'}, 125, 128, 176, 0.9f},
};
constexpr ElementEntry kFallback = {{' ', ' '}, 0, 204, 0, 0.9f};

bool IsSymbolByte(unsigned char c) {
  return c == ' ' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Both remainders are at most 26, so the slot stays within the 729 entries. "CA" gives 11 * 27 +
// 13 = 310.
int Slot(unsigned char c0, unsigned char c1) { return (c1 % 27) * 27 + (c0 % 27); }

// ---- Failure reports: shown one after another by a worker of their own ----

struct ReportQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> texts;
  size_t pending = 0;  // queued and not yet answered
  bool workerStarted = false;
};

ReportQueue& Reports() {
  // Never destroyed: the worker may still be waiting for an answer at exit.
  static ReportQueue* queue = new ReportQueue();
  return *queue;
}

void ReportWorker() {
  ReportQueue& q = Reports();
  std::unique_lock<std::mutex> lock(q.mutex);
  for (;;) {
    q.changed.wait(lock, [&] { return !q.texts.empty(); });
    std::string text = std::move(q.texts.front());
    q.texts.pop_front();
    lock.unlock();
    // The lock is released during the message so that parsers can go on queueing. The count drops
    // only afterwards, which is why an empty queue does not yet mean that all reports are
    // answered.
    NotificationMessage("%s", text.c_str());
    lock.lock();
    --q.pending;
    q.changed.notify_all();
  }
}

}  // namespace

MolecularParser::MolecularParser() : m_elementEntries(new ElementEntry[std::size(kElements)]) {
  m_residueCache.max_load_factor(1.0f);
  LoadedDictionary();
  for (size_t i = 0; i < std::size(kElements); ++i) {
    m_elementEntries[i] = kElements[i];
    const ElementEntry& e = m_elementEntries[i];
    // The index points into this reader's own array, which is never resized, so the pointers last
    // as long as the reader.
    m_elements[Slot(static_cast<unsigned char>(e.symbol[0]),
                    static_cast<unsigned char>(e.symbol[1]))] = &e;
  }
}

// The structure returned by Parse dies with its reader.
MolecularParser::~MolecularParser() { delete m_structure; }

void MolecularParser::SetElementInfo(Atom& atom, const char symbol[2]) const {
  const auto c0 = static_cast<unsigned char>(symbol[0]);
  const auto c1 = static_cast<unsigned char>(symbol[1]);
  const ElementEntry* entry = nullptr;
  if (IsSymbolByte(c0) && IsSymbolByte(c1)) entry = m_elements[Slot(c0, c1)];
  if (!entry) entry = &kFallback;
  atom.element.symbol[0] = entry->symbol[0];
  atom.element.symbol[1] = entry->symbol[1];
  atom.element.color[0] = entry->red;
  atom.element.color[1] = entry->green;
  atom.element.color[2] = entry->blue;
  atom.element.radius = entry->radius;
}

void MolecularParser::AddResidueBonds(Residue& residue) {
  const Dictionary& dictionary = LoadedDictionary();
  const uint32_t key = PackName(residue.name);
  const HETHeaderEntry* entry = nullptr;
  if (auto it = m_residueCache.find(key); it != m_residueCache.end()) {
    entry = it->second;
  } else if (dictionary.entryCount > 0) {
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(dictionary.entryCount) - 1;
    // The search relies on the header being sorted by name in byte order. A cancel ends it without
    // an entry, and only names that were found enter the cache.
    while (low <= high && !m_cancel.load()) {
      const int64_t middle = low + (high - low) / 2;
      const HETHeaderEntry& probe = dictionary.entries[static_cast<size_t>(middle)];
      const int order = std::strncmp(residue.name, probe.name, 3);
      if (order == 0) {
        entry = &probe;
        m_residueCache.emplace(key, entry);
        break;
      }
      if (order < 0) {
        high = middle - 1;
      } else {
        low = middle + 1;
      }
    }
  }
  if (!entry) {
    const char name[4] = {residue.name[0], residue.name[1], residue.name[2], 0};
    Print(LOG_INFO, "Residue information for \"%s\" not found in HET Dictionary", name);
    return;
  }

  const std::vector<char>& data = dictionary.data;
  size_t offset = entry->offset;
  for (int32_t record = 0; record < entry->count; ++record) {
    if (m_cancel.load()) return;
    // A record that runs past the data ends the walk: the resource is ours,
    // but a damaged copy must not be read beyond its bytes.
    if (offset > data.size() || data.size() - offset < 5) return;
    const char* ownName = data.data() + offset;
    const size_t partners = static_cast<unsigned char>(ownName[4]);
    // A record with 3 partners takes 5 + 4 * 3 = 17 bytes.
    const size_t length = 5 + 4 * partners;
    if (data.size() - offset < length) return;
    const Atom* own = FindMatch(residue.atoms, ownName);
    if (own) {
      for (size_t i = 0; i < partners; ++i) {
        const Atom* partner = FindMatch(residue.atoms, ownName + 5 + 4 * i);
        // The list is followed as it stands: a pair listed under both of its atoms gives two
        // bonds.
        if (partner) residue.bonds.push_back(Bond{*own, *partner});
      }
    }
    // Advances even when the residue lacks the atom, since the next record starts only after this
    // one's partners.
    offset += length;
  }
}

void MolecularParser::ReportParseFailure(std::string text) {
  ReportQueue& q = Reports();
  std::lock_guard<std::mutex> lock(q.mutex);
  // Checked under the mutex, so only one worker is ever started.
  if (!q.workerStarted) {
    std::thread(ReportWorker).detach();
    q.workerStarted = true;
  }
  q.texts.push_back(std::move(text));
  ++q.pending;
  // Worker and waiting callers share this condition, so waking just one thread could miss the
  // worker.
  q.changed.notify_all();
}

void WaitForParseReports() {
  ReportQueue& q = Reports();
  std::unique_lock<std::mutex> lock(q.mutex);
  q.changed.wait(lock, [&] { return q.pending == 0; });
}

}  // namespace Molecular
