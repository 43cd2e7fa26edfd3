// The card database over a real LevelDB in a private local data folder:
// saving a card with its picture through the task pool (read back with
// Debian's plyvel and PIL), listing a project's cards, damaged values, card
// files, and a database another process holds.
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CardsTestSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/CSharpCallback.h"
#include "Core/Core.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "TaskManager/TaskManager.h"
#include "cards/CardManager.h"

namespace {

const bool kCardManagerHome = VelmoraTest::RegisterPrivateHome();

class CountingCallback : public CSharpCallback {
 public:
  void PerformVoidCallback() override {
    ++calls;
    thread = std::this_thread::get_id();
  }
  void PerformVoidCallbackStringArg(const std::string&) override {}
  void PerformVoidCallbackIntArg(int) override {}
  void PerformVoidCallbackFloatArg(float) override {}
  void CancelCallback() override {}
  int calls = 0;
  std::thread::id thread;
};

// A picture with texture, so its PNG is not trivially small.
Raster Picture(int w, int h) {
  Raster raster(Raster::RGB8, glm::ivec3(w, h, 1));
  for (int y = 0; y < h; ++y) {
    uint8_t* row = raster.GetScanLinePtr(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 4);
      row[3 * x + 1] = static_cast<uint8_t>(y * 5);
      row[3 * x + 2] = static_cast<uint8_t>((x * y * 7) & 0xff);
    }
  }
  return raster;
}

void Pump() {
  // The card's task, then the picture's own task, then the completion here.
  TaskManager::GetInstance()->WaitForAll();
  TaskManager::GetInstance()->Update();
}

std::string StoredValue(const CardRecord& card) {
  auto* memory = new SB::MemoryFileAppenable();
  SB::FileHandle handle(memory, boost::filesystem::path());
  WriteCardRecord(handle, card);
  return std::string(memory->GetPointerConst(), memory->GetSize());
}

class CardDatabase : public CardsTest::HomeFixture {};

}  // namespace

TEST_F(CardDatabase, ASavedCardIsStoredWithItsPictureAndThumbnail) {
  CountingCallback saved;
  std::string path;
  {
    CardManager cards;
    ASSERT_TRUE(cards.HasDatabase());
    cards.SetCardSavedCallback(&saved);
    CardRecord card;
    card.m_projectName = "proj";
    card.m_title = "t";
    path = cards.SaveCard(card, Picture(64, 48));
    EXPECT_EQ(saved.calls, 0) << "nothing happens inside the call";
    Pump();
    EXPECT_EQ(saved.calls, 1);
    EXPECT_EQ(saved.thread, std::this_thread::get_id()) << "the callback runs on this thread";
    const ProjectCards listed = cards.GetProjectCards("proj");
    ASSERT_EQ(listed.size(), 1u);
    const std::string& id = listed.begin()->first;
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(listed.begin()->second.m_title, "t");
  }
  EXPECT_EQ(path.rfind("proj/", 0), 0u) << path;
  const std::filesystem::path picture = Pictures() / path;
  EXPECT_TRUE(std::filesystem::is_regular_file(picture)) << picture;
  // Read independently: the key, the stored value's thumbnail (8x6) and the
  // full picture (64x48), with plyvel and PIL.
  const std::string script =
      "import sys, plyvel, base64, io, struct\n"
      "from PIL import Image\n"
      "db = plyvel.DB(sys.argv[1])\n"
      "for k, v in db:\n"
      "    o = 68\n"
      "    strings = []\n"
      "    for i in range(7):\n"
      "        n = struct.unpack_from('<i', v, o)[0]; strings.append(v[o+4:o+4+n]); o += 4 + n\n"
      "    full = Image.open(io.BytesIO(base64.b64decode(strings[5])))\n"
      "    small = Image.open(io.BytesIO(base64.b64decode(strings[6])))\n"
      "    print(k.decode(), len(k), full.size, small.size)\n";
  const std::string out = Python(script, "'" + (LocalData() / "cards").string() + "'");
  EXPECT_EQ(out.rfind("proj::", 0), 0u) << out;
  EXPECT_NE(out.find(" 38 (64, 48) (8, 6)\n"), std::string::npos) << out;
  EXPECT_EQ(Python("import sys; from PIL import Image; print(Image.open(sys.argv[1]).size)",
                   "'" + picture.string() + "'"),
            "(64, 48)\n");
}

TEST_F(CardDatabase, TwoSavesInOneSecondKeepBothPicturesAndTinyPicturesGetAThumbnail) {
  CardManager cards;
  CardRecord card;
  card.m_projectName = "../a\\b:c";
  std::vector<std::string> paths;
  // Saves within one second get the same date-time text; try until two do.
  for (int i = 0; i < 4; ++i) paths.push_back(cards.SaveCard(card, Picture(5, 3)));
  Pump();
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), paths.size());
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(path.rfind("__a_b_c/", 0), 0u) << "no separators, drive colons or parent steps";
    EXPECT_TRUE(std::filesystem::is_regular_file(Pictures() / path));
  }
  const ProjectCards listed = cards.GetProjectCards(card.m_projectName);
  ASSERT_EQ(listed.size(), 4u);
  for (const auto& [id, stored] : listed) {
    EXPECT_FALSE(stored.m_imageDataThumbnail.empty()) << "a picture under 8 pixels still has one";
    EXPECT_FALSE(stored.m_imageDataFull.empty());
  }
}

TEST_F(CardDatabase, AProjectListsExactlyItsOwnKeys) {
  CardManager cards;
  CardRecord card;
  const std::pair<const char*, const char*> keys[] = {
      {"brain2", "a"}, {"brain", "b"},   {"brain", "c"},  {"brainA", "d"}, {"a:b", "e"},
      {"a", "f"},      {"brain:x", "y"}, {"brain:", "z"}, {"", "g"}};
  for (auto [project, id] : keys) {
    card.m_title = std::string(project) + "/" + id;
    ASSERT_TRUE(cards.SaveCardToDB(project, id, card));
  }
  struct Case {
    const char* project;
    std::vector<std::string> ids;
  } cases[] = {{"brain", {"b", "c"}}, {"a:b", {"e"}}, {"a", {"f"}}, {"brain:x", {"y"}},
               {"brain:", {"z"}},     {"", {"g"}},    {"nope", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    std::vector<std::string> ids;
    for (const auto& [id, stored] : cards.GetProjectCards(c.project)) {
      ids.push_back(id);
      EXPECT_EQ(stored.m_title, std::string(c.project) + "/" + id);
    }
    EXPECT_EQ(ids, c.ids);
  }
  EXPECT_EQ(cards.GetCard("brain", "b").m_title, "brain/b");
  const CardRecord missing = cards.GetCard("brain", "none");
  EXPECT_EQ(missing.m_currentFrame, -1);
  EXPECT_FALSE(missing.m_hasPose);
  EXPECT_TRUE(cards.DeleteCard("brain", "b"));
  EXPECT_TRUE(cards.DeleteCard("brain", "none"));
  EXPECT_EQ(cards.GetProjectCards("brain").size(), 1u);
}

// Stored values and card files cut at every length: the reader names the
// failure, and a listing keeps the cards that still read.
TEST_F(CardDatabase, ShortValuesAndCardFilesFailAloneAndTheOtherCardsSurvive) {
  CardRecord card;
  card.m_projectName = "p";
  card.m_title = "whole";
  card.m_hasPose = true;
  card.m_has_2 = true;
  card.m_projectName_2 = "second";
  const std::string bytes = StoredValue(card);
  CardRecord head = card;
  head.m_hasPose = false;
  const size_t complete = StoredValue(head).size();  // a record may end after item 14
  VelmoraTest::TempDir files;
  {
    CardManager cards;
    ASSERT_TRUE(cards.SaveCardToDB("p", "whole", card));
  }
  for (size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    const std::filesystem::path file = files / "cut.vlc";
    VelmoraTest::WriteFileBytes(file, bytes.substr(0, length));
    try {
      const CardRecord back = CardManager::GetSupplementalCard(file.string());
      EXPECT_EQ(length, complete) << "only the end after item 14 reads";
      EXPECT_EQ(back.m_title, "whole");
    } catch (const std::runtime_error& error) {
      EXPECT_NE(length, complete);
      EXPECT_EQ(std::string(error.what()).rfind("IO Error. Failed on ", 0), 0u) << error.what();
    }
  }
  // The same cuts stored as database values, beside the whole card.
  const std::string script =
      "import sys, plyvel\n"
      "db = plyvel.DB(sys.argv[1])\n"
      "v = db.get(b'p::whole')\n"
      "for n in (0, 1, 50, 100, len(v) - 1):\n"
      "    db.put(b'p::cut%03d' % n, v[:n])\n";
  Python(script, "'" + (LocalData() / "cards").string() + "'");
  CardManager cards;
  const ProjectCards listed = cards.GetProjectCards("p");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed.at("whole") == card);
  EXPECT_THROW(cards.GetCard("p", "cut050"), std::runtime_error);
  // A card file round trip, and one that cannot be opened.
  ASSERT_TRUE(CardManager::SaveCardToFile(card, (files / "one.vlc").string()));
  EXPECT_TRUE(CardManager::GetSupplementalCard((files / "one.vlc").string()) == card);
  EXPECT_FALSE(CardManager::SaveCardToFile(card, (files / "no" / "such" / "x.vlc").string()));
  EXPECT_TRUE(CardManager::GetSupplementalCard((files / "none.vlc").string()) == CardRecord());
}

// Another process holds the database: cards are not stored, the user is told
// once, the picture is still written and the saved callback stays quiet.
TEST_F(CardDatabase, ADatabaseHeldElsewhereMeansNoStorageOneNoticeAndNoCallback) {
  const std::filesystem::path folder = LocalData() / "cards";
  std::filesystem::create_directories(folder);
  // The holder is a child of this test, ended by its process id.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    execl("/usr/bin/python3", "python3", "-c",
          "import sys, plyvel, time\n"
          "db = plyvel.DB(sys.argv[1], create_if_missing=True)\n"
          "print('open', flush=True)\n"
          "time.sleep(600)\n",
          folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // The holder ends with the test, whichever way the test ends.
  struct Holder {
    pid_t pid;
    ~Holder() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } ender{holder};
  std::string line;
  char c = 0;
  while (line.size() < 5 && read(fds[0], &c, 1) == 1) line += c;
  close(fds[0]);
  ASSERT_EQ(line, "open\n");
  ConfigManager::SetBoolVariable("childWindow", true);
  Core* core = new Core();
  {
    CountingCallback saved;
    CardManager cards(core);
    EXPECT_FALSE(cards.HasDatabase());
    cards.SetCardSavedCallback(&saved);
    CardRecord card;
    card.m_projectName = "held";
    const std::string path = cards.SaveCard(card, Picture(16, 16));
    Pump();
    EXPECT_EQ(saved.calls, 0);
    EXPECT_FALSE(cards.SaveCardToDB("held", "x", card));
    EXPECT_TRUE(cards.GetProjectCards("held").empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(Pictures() / path));
  }
  ConfigManager::SetBoolVariable("childWindow", false);
  delete core;
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Velmora can't seem to access your cards."), std::string::npos);
}
