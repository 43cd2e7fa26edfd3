// The metadata database accessor on real LevelDB databases: lifecycle,
// experiments, key grammar, prefix scans, batched deletions and copies, and
// the failures that must reach the caller (lock, damage, closed database).

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MetaTestSupport.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "support/TestSupport.h"

namespace {

using ProjectIO::DBAccessor;
using ProjectIO::DBIterator;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using VelmoraTest::RecordingSink;

// Every key and value of the database, in key order.
std::map<std::string, std::string> Dump(const DBAccessor& db) {
  std::map<std::string, std::string> all;
  DBIterator it(db, "");
  // The cursor is declared outside the loop so that it can still be asked for an error afterwards.
  // A scan broken off by a failed read also ends the loop and would otherwise pass for a smaller
  // database.
  for (; it.IsValid(); it.Next()) all[it.GetKey()] = std::string(it.GetValueView());
  EXPECT_FALSE(it.HasError()) << it.GetErrorText();
  return all;
}

// The keys stay in the order the cursor visits them, so a comparison with ElementsAre checks the
// order as well as the content.
std::vector<std::string> KeysWithPrefix(const DBAccessor& db, const char* prefix) {
  std::vector<std::string> keys;
  for (DBIterator it(db, prefix); it.IsValid(); it.Next()) keys.push_back(it.GetKey());
  return keys;
}

// The tests take db, Folder() and Reopen() from the base fixture.
class DBAccessorTest : public MetaTest::Database {};

TEST(DBAccessorState, FreshAccessorIsClosedWithDefaultExperimentAndEmptyPath) {
  DBAccessor db;
  EXPECT_FALSE(db.IsOpen());
  EXPECT_EQ(db.GetCurrentExperiment(), "default");
  EXPECT_TRUE(db.GetDBPath().empty());
}

TEST(DBAccessorState, ClosedDatabaseRefusesWritesAndReportsReads) {
  RecordingSink log;
  DBAccessor db;
  EXPECT_FALSE(db.PutValue("k", "v"));
  EXPECT_FALSE(db.DeleteKey("k"));
  EXPECT_FALSE(db.DeleteKeysWithPrefix("k"));
  EXPECT_FALSE(db.PutExperimentInt("n", 1));
  EXPECT_TRUE(log.Contains("not open"));
  std::string value;
  EXPECT_FALSE(db.GetValue("k", value));
  // A read with a default throws on a closed database instead of returning the 7, so a caller
  // cannot mistake the failure for a value that was never set. GetValue just returns false, as it
  // does for an absent key.
  EXPECT_THROW(db.GetExperimentInt("n", 7), ProjectIO::DBError);
  DBIterator it(db, "");
  EXPECT_FALSE(it.IsValid());
  EXPECT_TRUE(it.HasError());
}

TEST(DBAccessorState, CopiesShareOpenDatabasePathAndExperiment) {
  VelmoraTest::TempDir tmp;
  DBAccessor first;
  // The copy is made before the database is opened and still sees it open, so copies share one
  // state and do not each hold a snapshot. Closing through either one closes it for both.
  DBAccessor copy = first;
  ASSERT_TRUE(MetaTest::Open(first, tmp / "db", MetaTest::NewProjectOptions()));
  EXPECT_TRUE(copy.IsOpen());
  EXPECT_EQ(copy.GetDBPath(), boost::filesystem::path((tmp / "db").string()));
  ASSERT_TRUE(copy.AddExperiment("second"));
  ASSERT_TRUE(copy.SetExperiment("second"));
  EXPECT_EQ(first.GetCurrentExperiment(), "second");
  EXPECT_EQ(first.ReadCurrentExperimentName(), "second");
  first.Close();
  EXPECT_FALSE(copy.IsOpen());
  EXPECT_EQ(copy.GetCurrentExperiment(), "second");  // the state survives a close
}

TEST_F(DBAccessorTest, NewDatabaseListsOnlyTheDefaultExperiment) {
  EXPECT_THAT(db.GetDirectories(), ElementsAre("default"));
  EXPECT_TRUE(db.HasExperiment("default"));
  EXPECT_EQ(db.ReadCurrentExperimentName(), "default");  // no "currentExp" yet
}

TEST_F(DBAccessorTest, RawValuesKeepEveryByteAndDeletingAnAbsentKeySucceeds) {
  // The explicit length is needed: built from the literal alone, the string would end at the first
  // zero byte and hold just "a".
  const std::string binary("a\0b\xff\x00", 5);
  ASSERT_TRUE(db.PutValue("raw", binary));
  ASSERT_TRUE(db.PutValue("empty", ""));
  // The preset text shows that a failed read leaves the output alone. That and the return value
  // distinguish an absent key from a stored empty value.
  std::string out = "unchanged";
  EXPECT_FALSE(db.GetValue("absent", out));
  EXPECT_EQ(out, "unchanged");
  ASSERT_TRUE(db.GetValue("raw", out));
  EXPECT_EQ(out, binary);
  ASSERT_TRUE(db.GetValue("empty", out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(db.DeleteKey("raw"));
  EXPECT_FALSE(db.GetValue("raw", out));
  EXPECT_TRUE(db.DeleteKey("never-written"));
}

TEST_F(DBAccessorTest, ValuesSurviveReopeningButANewAccessorStartsAtDefault) {
  ASSERT_TRUE(db.AddExperiment("B"));
  ASSERT_TRUE(db.SetExperiment("B"));
  ASSERT_TRUE(db.PutExperimentInt("count", 42));
  db.Close();
  EXPECT_EQ(db.GetCurrentExperiment(), "B");  // a closed state keeps its experiment

  DBAccessor reopened;  // a new project's accessor
  ASSERT_TRUE(MetaTest::Open(reopened, Folder(), MetaTest::ExistingProjectOptions()));
  // SetExperiment stores the selected name, but opening does not apply it: a caller who wants to
  // resume in "B" must read the stored name and select it.
  EXPECT_EQ(reopened.GetCurrentExperiment(), "default");
  EXPECT_EQ(reopened.ReadCurrentExperimentName(), "B");
  EXPECT_THAT(reopened.GetDirectories(), ElementsAre("B", "default"));
  // The lookup goes to the scope of "default", where no count exists, so the default comes back.
  // The 42 lies under "B" and appears once that is selected.
  EXPECT_EQ(reopened.GetExperimentInt("count", -1), -1);
  ASSERT_TRUE(reopened.SetExperiment("B"));
  EXPECT_EQ(reopened.GetExperimentInt("count", -1), 42);
}

TEST_F(DBAccessorTest, SelectingAnUnregisteredExperimentChangesNothing) {
  ASSERT_TRUE(db.AddExperiment("A"));
  ASSERT_TRUE(db.SetExperiment("A"));
  // A refused selection must leave both the selection in memory and the stored name as they were,
  // or the two would disagree.
  EXPECT_FALSE(db.SetExperiment("never-added"));
  EXPECT_EQ(db.GetCurrentExperiment(), "A");
  EXPECT_EQ(db.ReadCurrentExperimentName(), "A");
}

TEST_F(DBAccessorTest, ExperimentIntsAreScopedToTheirExperiment) {
  ASSERT_TRUE(db.AddExperiment("A"));
  ASSERT_TRUE(db.AddExperiment("B"));
  ASSERT_TRUE(db.SetExperiment("A"));
  ASSERT_TRUE(db.PutExperimentInt("n", -5));
  ASSERT_TRUE(db.SetExperiment("B"));
  EXPECT_EQ(db.GetExperimentInt("n", 99), 99);
  ASSERT_TRUE(db.PutExperimentInt("n", 7));
  ASSERT_TRUE(db.SetExperiment("A"));
  EXPECT_EQ(db.GetExperimentInt("n", 99), -5);
  std::string raw;
  ASSERT_TRUE(db.GetValue("A::n", raw));
  // As a 32-bit two's complement number -5 is 0xfffffffb, stored with the lowest byte first: fb ff
  // ff ff. The key is the experiment's name, "::" and the given key.
  EXPECT_EQ(raw, std::string("\xfb\xff\xff\xff", 4));  // exactly the four bytes
}

TEST_F(DBAccessorTest, PrefixScanVisitsKeysInBytewiseOrderAndStopsAfterThePrefix) {
  // The keys are written out of order, with "o" and "q" as neighbours on either side of the range.
  // Bytes compare as unsigned, so "p\xff" comes after "pb"; a signed comparison would put it
  // before "pa". A key that is the beginning of another comes first.
  for (const char* key : {"pb", "p\xff", "p", "pa", "q", "o", "pa\x01"}) {
    ASSERT_TRUE(db.PutValue(key, "v"));
  }
  EXPECT_THAT(KeysWithPrefix(db, "p"), ElementsAre("p", "pa", "pa\x01", "pb", "p\xff"));
  EXPECT_THAT(KeysWithPrefix(db, "pa"), ElementsAre("pa", "pa\x01"));
  EXPECT_TRUE(KeysWithPrefix(db, "zz").empty());
}

TEST_F(DBAccessorTest, DeletingAPrefixThatMatchesNothingSucceedsAndChangesNothing) {
  ASSERT_TRUE(db.PutValue("keep", "1"));
  const auto before = Dump(db);
  EXPECT_TRUE(db.DeleteKeysWithPrefix("nothing-here"));
  EXPECT_EQ(Dump(db), before);
}

// A batch built in pieces on other threads, reserved and joined, is written
// as one: every change in order (a later change of a key wins), or nothing
// on a closed database.
TEST_F(DBAccessorTest, ABatchJoinedFromPiecesIsWrittenAsOneInOrder) {
  ASSERT_TRUE(db.PutValue("old", "1"));
  ASSERT_TRUE(db.PutValue("k2", "stale"));
  constexpr int kPieces = 4, kEach = 1000;
  // The vector gets its full size before any thread starts and each thread touches only its own
  // element, so no lock is needed. Piece p holds the keys from p * 1000 up to p * 1000 + 999, all
  // with the letter 'a' + p as value.
  std::vector<DBAccessor::Batch> pieces(kPieces);
  std::vector<std::thread> threads;
  for (int p = 0; p < kPieces; ++p) {
    threads.emplace_back([&pieces, p] {
      for (int i = 0; i < kEach; ++i)
        pieces[p].Put("k" + std::to_string(p * kEach + i), std::string(1, char('a' + p)));
    });
  }
  for (std::thread& thread : threads) thread.join();
  DBAccessor::Batch batch;
  size_t bytes = 0;
  for (const DBAccessor::Batch& piece : pieces) bytes += piece.Bytes();
  // The extra 64 bytes leave room for the two changes that come from no piece, the deletion of
  // "old" and the last put of "k2".
  batch.Reserve(bytes + 64);
  EXPECT_EQ(batch.Count(), 0u) << "a reservation is no change";
  batch.Delete("old");
  for (const DBAccessor::Batch& piece : pieces) batch.Append(piece);
  batch.Put("k2", "last");
  // Changes are counted, not distinct keys: 4000 puts from the pieces, one deletion and one more
  // put make 4002, although "k2" is put twice.
  EXPECT_EQ(batch.Count(), size_t(kPieces * kEach + 2));
  ASSERT_TRUE(db.Apply(batch, "the pieces"));
  Reopen();
  std::map<std::string, std::string> all = Dump(db);
  EXPECT_EQ(all.count("old"), 0u);
  EXPECT_EQ(all.count(""), 0u) << "the reservation left no record";
  for (int i = 0; i < kPieces * kEach; ++i) {
    const std::string key = "k" + std::to_string(i);
    // The key's number gives its piece: 2500 / 1000 is 2, so "k2500" holds "c". "k2" goes from
    // "stale" to "a" with the first piece and then to "last", because that put was added after the
    // pieces.
    ASSERT_EQ(all[key], i == 2 ? "last" : std::string(1, char('a' + i / kEach))) << key;
  }
  EXPECT_EQ(KeysWithPrefix(db, "k").size(), size_t(kPieces * kEach));

  RecordingSink log;
  DBAccessor closed;
  DBAccessor::Batch refused;
  refused.Put("x", "y");
  EXPECT_FALSE(closed.Apply(refused, "x"));
  EXPECT_TRUE(log.Contains("not open"));
}

// Room made several times over (once covered by the room made before, once
// larger) and a batch handed on with its room hold no change: only what is
// put afterwards is written.
TEST_F(DBAccessorTest, ABatchWithRoomMadeAgainAndHandedOnHoldsOnlyItsChanges) {
  ASSERT_TRUE(db.PutValue("kept", "1"));
  // Starting from a dump keeps whatever the fixture has already stored in the comparison, so the
  // final check covers the whole database and not just the keys named here.
  std::map<std::string, std::string> expected = Dump(db);
  DBAccessor::Batch made;
  made.Reserve(1 << 20);
  made.Reserve(1 << 10);
  made.Reserve(3 << 20);
  EXPECT_EQ(made.Count(), 0u);
  // The move hands the reserved room to a new batch, and the Reserve after it works on room that
  // this batch did not make itself.
  DBAccessor::Batch batch(std::move(made));
  batch.Reserve(2 << 20);
  EXPECT_EQ(batch.Count(), 0u);
  const std::string big(3 << 20, 'v');  // more than all the room made
  batch.Put("a", "x");
  batch.Put("big", big);
  batch.Delete("kept");
  batch.Reserve(8 << 20);  // too late: the batch holds changes
  EXPECT_EQ(batch.Count(), 3u);
  ASSERT_TRUE(db.Apply(batch, "the changes"));
  expected.erase("kept");
  expected["a"] = "x";
  expected["big"] = big;
  Reopen();
  const std::map<std::string, std::string> all = Dump(db);
  EXPECT_EQ(all.count(""), 0u) << "the room left no record";
  EXPECT_EQ(all, expected);
}

// Whether a batch changes the database is decided by each key's last
// change: one that puts a key back as it is stored, or deletes what it put,
// is no change, and one real change among many is found.
TEST_F(DBAccessorTest, ABatchWhoseLastChangesRepeatTheStoreIsNoChange) {
  ASSERT_TRUE(db.PutValue("a", "stored"));
  ASSERT_TRUE(db.PutValue("b", "kept"));
  // The two puts above are changes themselves. Reopening starts afresh, and the assertion confirms
  // that HasChanged is false before the batch is applied.
  Reopen();
  ASSERT_FALSE(db.HasChanged());
  DBAccessor::Batch same;
  // Followed to its last change, "a" ends as "stored" again, "new" is put and then deleted,
  // "never" did not exist, and "b" repeats its value. Judging each record alone would wrongly
  // count the first put of "a".
  same.Put("a", "other");
  same.Put("a", "stored");
  same.Put("new", "x");
  same.Delete("new");
  same.Delete("never");
  same.Put("b", "kept");
  ASSERT_TRUE(db.Apply(same, "repeats"));
  EXPECT_FALSE(db.HasChanged());
  DBAccessor::Batch changed;
  // The real change comes first and is followed by a thousand repeats, so looking only at the end
  // of the batch would miss it.
  changed.Put("b", "changed");
  for (int i = 0; i < 1000; ++i) changed.Put("a", "stored");
  ASSERT_TRUE(db.Apply(changed, "one change"));
  EXPECT_TRUE(db.HasChanged());
  std::string value;
  ASSERT_TRUE(db.GetValue("b", value));
  EXPECT_EQ(value, "changed");
}

// Experiments whose names begin alike must never see each other's keys.
class ExperimentIsolationTest : public DBAccessorTest {
 protected:
  void SetUp() override {
    DBAccessorTest::SetUp();
    // The name "a" begins both "ab" and "a b", and only the "::" after it separates their keys. A
    // space sorts before ':' and 'b' after it, so the keys of "a b" and "ab" lie on either side of
    // those of "a". The loop leaves "b" selected, so tests that use scoped calls select their
    // experiment first.
    for (const char* name : {"a", "ab", "a b", "b"}) {
      ASSERT_TRUE(db.AddExperiment(name));
      ASSERT_TRUE(db.SetExperiment(name));
      ASSERT_TRUE(db.PutExperimentInt("labels::1", 1));
      ASSERT_TRUE(db.PutExperimentInt("labels::2", 2));
      ASSERT_TRUE(db.PutExperimentInt("meshes::x", 3));
    }
    ASSERT_TRUE(db.PutValue("project-wide", "p"));
  }
};

TEST_F(ExperimentIsolationTest, DeletingAnExperimentLeavesExperimentsWithLongerNames) {
  ASSERT_TRUE(db.SetExperiment("a"));
  ASSERT_TRUE(db.DeleteExperiment("a"));
  EXPECT_FALSE(db.HasExperiment("a"));
  EXPECT_TRUE(KeysWithPrefix(db, "a::").empty());
  EXPECT_THAT(KeysWithPrefix(db, "ab::"),
              ElementsAre("ab::labels::1", "ab::labels::2", "ab::meshes::x"));
  EXPECT_EQ(KeysWithPrefix(db, "a b::").size(), 3u);
  EXPECT_THAT(db.GetDirectories(), ElementsAre("a b", "ab", "b", "default"));
  // The selection still names the deleted experiment; a caller that goes on working has to select
  // another one.
  EXPECT_EQ(db.GetCurrentExperiment(), "a");  // not changed by the deletion
  std::string value;
  EXPECT_TRUE(db.GetValue("project-wide", value));
}

TEST_F(ExperimentIsolationTest, ScopedPrefixDeletionStaysInTheCurrentExperiment) {
  ASSERT_TRUE(db.SetExperiment("a"));
  // The prefix is taken relative to the current experiment and so stands for "a::labels::". The
  // same labels under "ab" must remain.
  ASSERT_TRUE(db.DeleteExperimentKeysWithPrefix("labels::"));
  EXPECT_THAT(KeysWithPrefix(db, "a::"), ElementsAre("a::meshes::x"));
  EXPECT_EQ(KeysWithPrefix(db, "ab::labels::").size(), 2u);
  ASSERT_TRUE(db.DeleteExperimentKey("meshes::x"));
  EXPECT_TRUE(KeysWithPrefix(db, "a::").empty());
  EXPECT_EQ(KeysWithPrefix(db, "ab::meshes::").size(), 1u);
}

TEST_F(ExperimentIsolationTest, CopyingAPrefixReplacesTheTargetsKeysOnly) {
  ASSERT_TRUE(db.SetExperiment("b"));
  // This key exists only in the target and must be gone afterwards, which shows that the copy
  // replaces the prefix and does not merge into it. The 22 written below shows that values are
  // copied too, since the target held 2.
  ASSERT_TRUE(db.PutExperimentInt("labels::9", 9));  // no counterpart in the source
  ASSERT_TRUE(db.SetExperiment("a"));
  ASSERT_TRUE(db.PutExperimentInt("labels::2", 22));
  const auto before = Dump(db);

  ASSERT_TRUE(db.CopyExperimentKeys("labels::", "a", "b"));
  auto after = Dump(db);
  EXPECT_THAT(KeysWithPrefix(db, "b::labels::"), ElementsAre("b::labels::1", "b::labels::2"));
  EXPECT_EQ(after["b::labels::2"], before.at("a::labels::2"));
  // Everything outside b::labels:: is as it was.
  for (auto& [key, value] : before) {
    // Searching backwards from position 0 can match only at the start, so this skips exactly the
    // keys that begin with the copied prefix.
    if (key.rfind("b::labels::", 0) == 0) continue;
    EXPECT_EQ(after[key], value) << key;
  }
}

TEST_F(ExperimentIsolationTest, CopyingAWholeExperimentLeavesSimilarNamesAlone) {
  const auto before = Dump(db);
  ASSERT_TRUE(db.CopyKeysWithPrefix("a::", "c::"));
  EXPECT_THAT(KeysWithPrefix(db, "c::"),
              ElementsAre("c::labels::1", "c::labels::2", "c::meshes::x"));
  EXPECT_FALSE(db.HasExperiment("c"));  // copying does not register
  auto after = Dump(db);
  for (auto& [key, value] : before) EXPECT_EQ(after[key], value) << key;
  // Exactly three more keys: the copied ones, and no registry entry for "c".
  EXPECT_EQ(after.size(), before.size() + 3);
}

TEST_F(ExperimentIsolationTest, OverlappingCopiesAreRefusedAndChangeNothing) {
  RecordingSink log;
  const auto before = Dump(db);
  // A copy first has to clear its target, so source and target must not share keys. Copying "a::"
  // onto "a::labels::" would delete part of its own source, and the reverse would delete all of
  // it. An empty source prefix covers every key, the target's included.
  EXPECT_FALSE(db.CopyExperimentKeys("labels::", "a", "a"));
  EXPECT_FALSE(db.CopyKeysWithPrefix("a::", "a::labels::"));
  EXPECT_FALSE(db.CopyKeysWithPrefix("a::labels::", "a::"));
  EXPECT_FALSE(db.CopyKeysWithPrefix("", "x::"));
  EXPECT_FALSE(db.CopyKeysFromDB("labels::", "a", db));
  EXPECT_EQ(Dump(db), before);
  EXPECT_TRUE(log.Contains("overlaps"));
  EXPECT_TRUE(log.Contains("same experiment"));
  EXPECT_TRUE(log.Contains("same database"));
}

TEST_F(ExperimentIsolationTest, CopyFromAnotherDatabaseReplacesThatExperimentsPrefix) {
  // Locals are destroyed in reverse order, so the accessor goes before the folder object it was
  // opened in.
  VelmoraTest::TempDir otherTmp;
  DBAccessor other;
  ASSERT_TRUE(MetaTest::Open(other, otherTmp / "db", MetaTest::NewProjectOptions()));
  ASSERT_TRUE(other.AddExperiment("a"));
  ASSERT_TRUE(other.SetExperiment("a"));
  ASSERT_TRUE(other.PutExperimentInt("labels::7", 70));

  ASSERT_TRUE(db.CopyKeysFromDB("labels::", "a", other));
  // The target had labels 1 and 2 and the source only 7, so nothing but 7 may remain. Other
  // prefixes and experiments keep their keys.
  EXPECT_THAT(KeysWithPrefix(db, "a::labels::"), ElementsAre("a::labels::7"));
  EXPECT_EQ(KeysWithPrefix(db, "ab::labels::").size(), 2u);
  EXPECT_EQ(KeysWithPrefix(db, "a::meshes::").size(), 1u);
}

// Names that could forge a scope or leave the project folder.
class ExperimentNameTest : public DBAccessorTest,
                           public ::testing::WithParamInterface<std::string> {};

TEST_P(ExperimentNameTest, IsRefusedEverywhereWithAClearMessage) {
  RecordingSink log;
  const std::string name = GetParam();
  const auto before = Dump(db);
  EXPECT_FALSE(db.AddExperiment(name));
  EXPECT_FALSE(db.HasExperiment(name));
  EXPECT_FALSE(db.SetExperiment(name));
  EXPECT_FALSE(db.DeleteExperiment(name));
  // The name is tried as target and as source, because either one becomes part of a key prefix.
  // The empty key prefix stands for the whole experiment.
  EXPECT_FALSE(db.CopyExperimentKeys("", "default", name));
  EXPECT_FALSE(db.CopyExperimentKeys("", name, "default"));
  EXPECT_EQ(Dump(db), before);
  EXPECT_EQ(db.GetCurrentExperiment(), "default");
  EXPECT_TRUE(log.Contains("refused the experiment name")) << log.Text();
}

// A colon is dangerous even at the end of a name: "a:" followed by "::n" gives "a:::n", which
// begins with "a::" and would count as a key of "a". The length 8 keeps the zero byte inside its
// name, and 256 bytes is one more than the longest name accepted below.
INSTANTIATE_TEST_SUITE_P(Hostile, ExperimentNameTest,
                         ::testing::Values(std::string(), ".", "..", "a::b", "a:", ":", "x/y",
                                           "/abs", "..\\up", "c:\\root",
                                           std::string("nul\0byte", 8), "tab\there",
                                           std::string(256, 'n')),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // suffixes, so the index is used in place of the name itself.
                           return "Case" + std::to_string(info.index);
                         });

TEST_F(DBAccessorTest, OrdinaryNamesAreAccepted) {
  // These lie close to the refused cases: a single dot inside a name, a space, bytes outside
  // ASCII, a name that merely begins with "default", and the full 255 bytes.
  for (const std::string& name : std::vector<std::string>{
           "a", "exp 1", "Zellkern-Färbung", "default2", "x.y", std::string(255, 'n')}) {
    EXPECT_TRUE(db.AddExperiment(name)) << name;
    EXPECT_TRUE(db.SetExperiment(name)) << name;
    EXPECT_EQ(db.GetCurrentExperiment(), name);
  }
}

TEST_F(DBAccessorTest, AComposedKeyOf1023BytesIsStoredWholeAndALongerOneIsRefused) {
  RecordingSink log;
  // "default::" takes 9 bytes, so the key is 1014 bytes long and the composed key exactly 1023.
  // One more character makes it 1024. The limit applies to the whole key, so a longer experiment
  // name leaves less room.
  const std::string fits(1023 - std::string("default::").size(), 'k');
  ASSERT_TRUE(db.PutExperimentInt(fits.c_str(), 5));
  std::string raw;
  ASSERT_TRUE(db.GetValue(("default::" + fits).c_str(), raw));
  EXPECT_EQ(db.GetExperimentInt(fits.c_str(), 0), 5);

  const std::string tooLong = fits + "k";
  EXPECT_FALSE(db.PutExperimentInt(tooLong.c_str(), 6));
  EXPECT_TRUE(log.Contains("longer than 1023 bytes"));
  // Reading with a key that is too long returns the default and does not throw: no such key can
  // have been stored.
  EXPECT_EQ(db.GetExperimentInt(tooLong.c_str(), -1), -1);
  // Nothing was cut to 1023 bytes and written over the first key.
  EXPECT_EQ(db.GetExperimentInt(fits.c_str(), 0), 5);
}

TEST_F(DBAccessorTest, AShortRawIntegerIsAnErrorNotADefault) {
  RecordingSink log;
  // The raw write goes to the full key that GetExperimentInt composes for "n" while "default" is
  // selected, which places a value there that PutExperimentInt would not produce.
  ASSERT_TRUE(db.PutValue("default::n", std::string("\x01\x02", 2)));
  EXPECT_THROW(db.GetExperimentInt("n", 0), ProjectIO::DBError);
  EXPECT_TRUE(log.Contains("has 2 bytes; an int32 needs 4"));
}

TEST_F(DBAccessorTest, ACursorLeftOpenPastCloseStaysUsable) {
  RecordingSink log;
  ASSERT_TRUE(db.PutValue("k1", "v1"));
  DBIterator it(db, "k");
  db.Close();
  // Closing while a cursor is open is reported in the log, yet the cursor keeps its data readable,
  // as the checks below show.
  EXPECT_TRUE(log.Contains("cursors still use it"));
  ASSERT_TRUE(it.IsValid());
  EXPECT_EQ(it.GetKey(), "k1");
  EXPECT_EQ(it.GetValueView(), "v1");
}

TEST_F(DBAccessorTest, CompactionKeepsEveryValue) {
  for (int i = 0; i < 500; ++i) {
    // The fill byte wraps after 255, so key 256 is filled with zero bytes again and the values
    // cover every byte.
    ASSERT_TRUE(db.PutValue(("k" + std::to_string(i)).c_str(), std::string(100, char(i))));
  }
  const auto before = Dump(db);
  db.Compact();
  Reopen();
  EXPECT_EQ(Dump(db), before);
}

// A second opener of the same folder finds LevelDB's LOCK held: it must fail
// with LevelDB's text while the first keeps its data and keeps working.
TEST_F(DBAccessorTest, ASecondOpenerOfTheSameFolderIsRefusedByTheLock) {
  ASSERT_TRUE(db.PutValue("k", "first"));
  DBAccessor second;
  second.SetDBPath(Folder().string());
  std::string error;
  EXPECT_FALSE(second.Open(MetaTest::ExistingProjectOptions(), &error));
  EXPECT_THAT(error, HasSubstr("LOCK"));
  EXPECT_FALSE(second.IsOpen());
  EXPECT_FALSE(second.PutValue("k", "second"));

  std::string value;
  ASSERT_TRUE(db.GetValue("k", value));
  EXPECT_EQ(value, "first");
  ASSERT_TRUE(db.PutValue("k2", "still writable"));

  // Closing releases the lock. The same accessor that was refused can then open the folder and
  // read what the first one wrote in the meantime.
  db.Close();
  ASSERT_TRUE(MetaTest::Open(second, Folder(), MetaTest::ExistingProjectOptions()));
  ASSERT_TRUE(second.GetValue("k2", value));
  EXPECT_EQ(value, "still writable");
}

TEST_F(DBAccessorTest, OpeningAnExistingFolderAsANewProjectFails) {
  // The database must be closed first, or the attempt would fail on the lock and not because the
  // folder already holds a database.
  db.Close();
  DBAccessor again;
  again.SetDBPath(Folder().string());
  std::string error;
  EXPECT_FALSE(again.Open(MetaTest::NewProjectOptions(), &error));
  EXPECT_THAT(error, HasSubstr("exists"));
}

TEST(DBAccessorOpen, TableBlocksAreWrittenUncompressed) {
  VelmoraTest::TempDir tmp;
  DBAccessor db;
  ASSERT_TRUE(MetaTest::Open(db, tmp / "db", MetaTest::NewProjectOptions()));
  const std::string marker = "compressible-marker-";
  std::string value;
  for (int i = 0; i < 50; ++i) value += marker;
  ASSERT_TRUE(db.PutValue("k", value));
  // A fresh write lies in LevelDB's log and in memory; compaction moves it into a table file,
  // where block compression would apply.
  db.Compact();
  db.Close();
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(tmp / "db")) {
    // The log holds records uncompressed in any case, so finding the value there would prove
    // nothing. In a compressed table the 1000 repetitive bytes would not appear in one run.
    if (entry.path().extension() != ".ldb") continue;
    found = found || VelmoraTest::ReadFileBytes(entry.path()).find(value) != std::string::npos;
  }
  EXPECT_TRUE(found) << "the value should lie in a table file as it is";
}

// One thread switches experiments while another writes scoped keys: every
// key lands whole in one of the two scopes.
TEST_F(DBAccessorTest, SwitchingExperimentsWhileAnotherThreadWritesNeverTearsKeys) {
  // Each name repeats a single letter, so a key composed from a half-changed name would mix the
  // two and match neither scope.
  const std::string first(40, 'a');
  const std::string second(40, 'b');
  ASSERT_TRUE(db.AddExperiment(first));
  ASSERT_TRUE(db.AddExperiment(second));
  ASSERT_TRUE(db.SetExperiment(first));
  std::atomic<bool> stop{false};
  // The copy shares its state with db, so the switches below change the experiment the worker
  // writes to.
  DBAccessor writer = db;
  std::thread worker([&] {
    for (int i = 0; i < 300; ++i) writer.PutExperimentInt(("k" + std::to_string(i)).c_str(), i);
    stop = true;
  });
  while (!stop) {
    db.SetExperiment(first);
    db.SetExperiment(second);
  }
  worker.join();
  // The worker writes 300 different keys, so the two scopes together must hold 300 however the
  // threads interleave. How many land in each is left open.
  const size_t scoped = KeysWithPrefix(db, (first + "::k").c_str()).size() +
                        KeysWithPrefix(db, (second + "::k").c_str()).size();
  EXPECT_EQ(scoped, 300u);
  // 300 scoped keys, three registry entries and "currentExp": nothing else.
  EXPECT_EQ(Dump(db).size(), 304u);
}

}  // namespace
