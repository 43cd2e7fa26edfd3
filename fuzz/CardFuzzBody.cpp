/*
 * Runs fuzz bytes through card storage and the notebook import. The two card bodies accept an
 * input, write it out, read it back and abort if a second writing differs from the first. The
 * import body instead spends the bytes in order, through one cursor, on table choice, rows and a
 * picture, then runs the import on the resulting folder. That body keeps its data folder and card
 * manager for the whole process, so it clears the notebook files at the start of each call.
 */
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <json/json.h>
#include <sqlite3.h>
#include <unistd.h>

#include "CardFuzzBodies.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "cards/CardManager.h"
#include "SBFramework/SBJsonText.h"
#include "cards/CardRecord.h"
#include "notebook-import/NotebookImport.h"

namespace {

std::string CardFuzzEncode(const CardRecord& card) {
  auto* memory = new SB::MemoryFileAppenable();
  SB::FileHandle handle(memory, boost::filesystem::path());
  WriteCardRecord(handle, card);
  // The bytes are copied out while the handle is still in scope.
  return std::string(memory->GetPointerConst(), memory->GetSize());
}

CardRecord CardFuzzDecode(const char* data, size_t size) {
  SB::FileHandle handle(new SB::MemoryFileNoCopy(data, size), boost::filesystem::path());
  return ReadCardRecord(handle);
}

// Takes values off the input: a byte, or a run of bytes.
struct CardFuzzInput {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  // Past the end this gives 0, so a short input still yields a full row.
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::string Bytes(size_t n) {
    // Since at never passes size, the subtraction cannot wrap, and a request that is too long gets
    // what is left.
    n = std::min(n, size - at);
    std::string out(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return out;
  }
};

// Binds one value whose type comes from the next byte modulo 5; spent input therefore binds null.
// Numbers are signed: byte 255 becomes -1 and is bound as the integer -1000003.
void CardFuzzBind(sqlite3_stmt* statement, int column, CardFuzzInput& in) {
  const uint8_t kind = in.Byte();
  switch (kind % 5) {
    case 0: sqlite3_bind_null(statement, column); break;
    case 1:
      sqlite3_bind_int64(statement, column, static_cast<int8_t>(in.Byte()) * 1000003LL);
      break;
    case 2: sqlite3_bind_double(statement, column, static_cast<int8_t>(in.Byte()) / 7.0); break;
    case 3: {
      const std::string text = in.Bytes(in.Byte() % 48);
      // SQLite must take its own copy, because text is gone before the statement is stepped.
      sqlite3_bind_text(statement, column, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
      break;
    }
    default: {
      const std::string blob = in.Bytes(in.Byte() % 16);
      sqlite3_bind_blob(statement, column, blob.data(), static_cast<int>(blob.size()),
                        SQLITE_TRANSIENT);
    }
  }
}

}  // namespace

namespace VelmoraFuzz {

void CardRecordBinaryOneInput(const uint8_t* data, size_t size) {
  CardRecord card;
  try {
    card = CardFuzzDecode(reinterpret_cast<const char*>(data), size);
  } catch (const std::exception&) {
    return;  // too short: the stream's error
  }
  const std::string once = CardFuzzEncode(card);
  // The comparison is with the first encoding, not the input, which may hold the same card in
  // another form. This decode is outside the try, so an encoding that cannot be read back also
  // ends the run.
  const std::string twice = CardFuzzEncode(CardFuzzDecode(once.data(), once.size()));
  if (once != twice) std::abort();
}

void CardRecordJsonOneInput(const uint8_t* data, size_t size) {
  Json::Value value;
  std::string errors;
  const char* text = reinterpret_cast<const char*>(data);
  if (!SB::ParseJsonText(text, text + size, value, errors)) return;
  CardRecord first;
  first.FromJson(value);
  const Json::Value json = first.ToJson();
  CardRecord second;
  second.FromJson(json);
  if (second.ToJson() != json) std::abort();
}

void NotebookImportOneInput(const uint8_t* data, size_t size) {
  // The folder's name outlives every static: it is removed at exit, after
  // the card manager below (made later) has closed its database.
  static const std::string* const home = [] {
    char folder[] = "/tmp/velmora-notebook-fuzz-XXXXXX";
    const char* made = mkdtemp(folder);
    if (!made) std::abort();
    setenv("XDG_DATA_HOME", made, 1);
    // The string is never deleted, so the exit handler can still read it; folder itself is local
    // to this lambda.
    auto* name = new std::string(made);
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(*home, error);
    });
    return name;
  }();
  static CardManager cards;
  const std::filesystem::path local =
      SB::FileSystem::GetAbsolutePath("", SB::Location::LocalAppData).string();
  std::error_code error;
  // Leftovers of the previous input would make CREATE TABLE fail and mix old rows with new ones.
  std::filesystem::remove(local / "localdb.sqlite", error);
  std::filesystem::remove_all(local / "media", error);
  std::filesystem::create_directories(local / "media", error);
  CardFuzzInput in{data, size};
  sqlite3* db = nullptr;
  if (sqlite3_open((local / "localdb.sqlite").c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return;
  }
  const char* const tables[] = {
      "CREATE TABLE QuorelNotebookBackend_volumeattachment (a,b,c,d,e,f);",
      "CREATE TABLE QuorelNotebookBackend_slidertable (a,b,c,d);",
      "CREATE TABLE QuorelNotebookBackend_card (a,b,c,d,e,f,g,h,i,j,k,l,m);"};
  const uint8_t which = in.Byte();
  // A set bit leaves its table out: 5 creates only the slider table.
  for (int t = 0; t < 3; ++t)
    if (!(which & (1 << t))) sqlite3_exec(db, tables[t], nullptr, nullptr, nullptr);
  const char* const inserts[] = {
      "INSERT INTO QuorelNotebookBackend_volumeattachment VALUES (?,?,?,?,?,?);",
      "INSERT INTO QuorelNotebookBackend_slidertable VALUES (?,?,?,?);",
      "INSERT INTO QuorelNotebookBackend_card VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?);"};
  // These counts must match the placeholders in inserts, entry by entry.
  const int columns[] = {6, 4, 13};
  const int rows = in.Byte() % 25;
  for (int row = 0; row < rows && in.More(); ++row) {
    const int table = in.Byte() % 3;
    sqlite3_stmt* statement = nullptr;
    // The table may have been left out above; such a row uses up only its table byte.
    if (sqlite3_prepare_v2(db, inserts[table], -1, &statement, nullptr) != SQLITE_OK) continue;
    for (int c = 1; c <= columns[table]; ++c) CardFuzzBind(statement, c, in);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  // What is left is the picture named "m" (a card may name it).
  const std::string picture = in.Bytes(size);
  if (FILE* out = std::fopen((local / "media" / "m").c_str(), "wb")) {
    std::fwrite(picture.data(), 1, picture.size(), out);
    std::fclose(out);
  }
  ImportNotebookDatabase(cards);
}

}  // namespace VelmoraFuzz
