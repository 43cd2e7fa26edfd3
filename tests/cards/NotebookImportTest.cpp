// The notebook import over databases built with the sqlite3 command and
// pictures from libpng's own test image: the stored cards, their render
// settings text byte for byte, and when the notebook files may go.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "CardsTestSupport.h"
#include "SBFramework/SBCommon.h"
#include "cards/CardManager.h"
#include "notebook-import/NotebookImport.h"

namespace {

// Initialised before main runs the tests, so the private home is registered ahead of the first
// read of the user folders, which happens only once.
const bool kNotebookHome = VelmoraTest::RegisterPrivateHome();

// The inserts below name no columns, so their values must follow this column order. SQLite's
// column types are only a preference: 'big' in the REAL column stays text, and the untyped
// attachment column keeps a number, a text or NULL as given. The failing cases depend on that.
const char* const kTables =
    "CREATE TABLE QuorelNotebookBackend_volumeattachment (id INTEGER, name TEXT, renderer TEXT,"
    " pose TEXT, options TEXT, frame INTEGER);"
    "CREATE TABLE QuorelNotebookBackend_slidertable (id INTEGER, name TEXT, value REAL,"
    " attachment INTEGER);"
    "CREATE TABLE QuorelNotebookBackend_card (id INTEGER, title TEXT, picture TEXT,"
    " description TEXT, c4, c5, c6, pose TEXT, c8, c9, cardid TEXT, c11, attachment);";

// The SQL quotes are part of the string, so a caller can put a bare NULL where a pose goes.
const char* const kScenePose =
    "'{\"position\":{\"X\":1,\"Y\":2,\"Z\":3},\"rotation\":{\"X\":0,\"Y\":0,\"Z\":0,\"W\":1},"
    "\"scale\":{\"X\":2,\"Y\":2,\"Z\":2}}'";
// Has no scale, unlike the scene pose, and different numbers, so a mix-up of the two poses would
// show.
const char* const kViewerPose =
    "'{\"position\":{\"X\":-1,\"Y\":0.5,\"Z\":4},\"rotation\":{\"X\":0,\"Y\":0,\"Z\":1,\"W\":0}}'";

// Lays out a notebook as the import finds it: the database and a "media" folder side by side in
// the local data folder of the test.
class NotebookImport : public CardsTest::HomeFixture {
 protected:
  std::filesystem::path Database() const { return LocalData() / "localdb.sqlite"; }
  std::filesystem::path Media() const { return LocalData() / "media"; }
  // The SQL goes through a file because it holds both kinds of quotes, which would not survive on
  // a shell command line. A failed ASSERT leaves only this method, not the calling test.
  void Build(const std::string& sql) {
    std::filesystem::create_directories(Media());
    VelmoraTest::WriteFileBytes(LocalData() / "build.sql", sql);
    const auto result = VelmoraTest::RunCommand("sqlite3 '" + Database().string() + "' < '" +
                                                (LocalData() / "build.sql").string() + "' 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
    std::filesystem::remove(LocalData() / "build.sql");
  }
  // copy_file throws if the target exists, so a name can be added once per folder.
  void AddPicture(const std::string& name) {
    std::filesystem::create_directories(Media());
    std::filesystem::copy_file("/usr/share/doc/libpng-dev/examples/pngtest.png", Media() / name);
  }
  // Nothing is escaped: a single quote in the title or names would end the SQL text early. The
  // attachment and pose are spliced in as raw SQL, which lets a test pass NULL or a quoted text in
  // their place.
  static std::string Card(int id, const std::string& title, const std::string& picture,
                          const std::string& cardId, const std::string& attachment,
                          const std::string& pose = kViewerPose) {
    return "INSERT INTO QuorelNotebookBackend_card VALUES (" + std::to_string(id) + ", '" + title +
           "', '" + picture + "', 'about " + title + "', 0, 0, 0, " + pose + ", 0, 0, '" + cardId +
           "', 0, " + attachment + ");";
  }
  // Volume 3 has all the sliders and volume 4 has none. The second 'brightness' row is there to
  // show that the later value, 2, replaces 7, and the options of volume 4 contain an empty entry.
  std::string Common() const {
    return std::string(kTables) +
           "INSERT INTO QuorelNotebookBackend_volumeattachment VALUES (3, 'heart', 's', " +
           kScenePose +
           ", '', 5);"
           "INSERT INTO QuorelNotebookBackend_slidertable VALUES (1, 'intensityR', 1, 3);"
           "INSERT INTO QuorelNotebookBackend_slidertable VALUES (2, 'intensityG', 0.5, 3);"
           "INSERT INTO QuorelNotebookBackend_slidertable VALUES (3, 'intensityB', 0.25, 3);"
           "INSERT INTO QuorelNotebookBackend_slidertable VALUES (4, 'brightness', 7, 3);"
           "INSERT INTO QuorelNotebookBackend_slidertable VALUES (5, 'brightness', 2, 3);"
           "INSERT INTO QuorelNotebookBackend_volumeattachment VALUES (4, 'lung', 'x', " +
           kScenePose + ", 'first,,second,third', 0);";
  }
};

}  // namespace

TEST_F(NotebookImport, CardsAreStoredWithTheirSettingsAndTheNotebookGoes) {
  AddPicture("one.png");
  VelmoraTest::WriteFileBytes(Media() / "broken.png", "not a picture");
  // One sound card, then one fault in each: a picture that does not exist, a file that is no
  // image, and a volume id without a row together with a path out of "media".
  Build(Common() + Card(1, "One", "one.png", "id-one", "3") +
        Card(2, "Missing", "gone.png", "id-two", "3") +
        Card(3, "Broken", "broken.png", "id-three", "4") +
        Card(4, "Orphan", "../one.png", "id-four", "99"));
  // Bad pictures and an unknown volume do not count as failures: each card is still stored, so the
  // import succeeds and removes the notebook.
  EXPECT_TRUE(ImportNotebookDatabase());
  EXPECT_FALSE(std::filesystem::exists(Database()));
  EXPECT_FALSE(std::filesystem::exists(Media()));

  CardManager cards;
  const ProjectCards heart = cards.GetProjectCards("heart");
  // Cards are grouped by the name of their volume, so the two cards of volume 3 end up in "heart".
  // The test must stop here on a wrong count, as at() below throws for a missing id.
  ASSERT_EQ(heart.size(), 2u);
  const CardRecord& one = heart.at("id-one");
  // Renderer 's' becomes "Surface", and the three intensity rows 1, 0.5 and 0.25 are joined into
  // one text with six decimals each.
  EXPECT_EQ(one.m_shaderSettings,
            "{\"ActiveRenderer\":\"Surface\",\"Renders\":{\"Surface\":{\"EnabledOptions\":[],"
            "\"Sliders\":{\"u_brightness\":2.0,\"u_intensity_rgb\":\"1.000000 0.500000 "
            "0.250000\"}}}}");
  EXPECT_EQ(one.m_title, "One");
  EXPECT_EQ(one.m_description, "about One");
  EXPECT_EQ(one.m_imageFilename, "one.png");
  // The frame comes from the volume's row, as does the scene pose; the user pose comes from the
  // card's own row.
  EXPECT_EQ(one.m_currentFrame, 5);
  EXPECT_TRUE(one.m_hasPose);
  EXPECT_TRUE(one.m_user_position == glm::vec3(-1.0f, 0.5f, 4.0f));
  // glm::quat takes w first, while the JSON lists it last: Z = 1, W = 0 is therefore written (0,
  // 0, 0, 1).
  EXPECT_TRUE(one.m_user_rotation == glm::quat(0.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_TRUE(one.m_scene_position == glm::vec3(1.0f, 2.0f, 3.0f));
  EXPECT_TRUE(one.m_scene_scale == glm::vec3(2.0f));
  // The picture's own bytes, and a quarter-size thumbnail (pngtest is 91x69).
  EXPECT_EQ(Base64Decode(one.m_imageDataFull),
            VelmoraTest::ReadFileBytes("/usr/share/doc/libpng-dev/examples/pngtest.png"));
  VelmoraTest::WriteFileBytes(home.Path() / "thumb.png", Base64Decode(one.m_imageDataThumbnail));
  // The quarter size is rounded down: 91 / 4 gives 22 and 69 / 4 gives 17.
  EXPECT_EQ(Python("import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                   "print(im.size, im.mode)",
                   "'" + (home.Path() / "thumb.png").string() + "'"),
            "(22, 17) RGBA\n");
  // Without its picture a card is still stored, without one.
  EXPECT_TRUE(heart.at("id-two").m_imageDataFull.empty());
  const CardRecord broken = cards.GetCard("lung", "id-three");
  EXPECT_EQ(broken.m_title, "Broken");
  EXPECT_TRUE(broken.m_imageDataFull.empty());
  // Of 'first,,second,third' only the last two entries are expected. Without sliders the intensity
  // key is still written, with an empty text.
  EXPECT_EQ(broken.m_shaderSettings,
            "{\"ActiveRenderer\":\"MultipurposeShader\",\"Renders\":{\"MultipurposeShader\":{"
            "\"EnabledOptions\":[\"second\",\"third\"],\"Sliders\":{\"u_intensity_rgb\":\"\"}}}}");
  // No such volume: an empty project name, frame 0, an empty renderer; and a
  // picture name that leaves "media" is not opened.
  const CardRecord orphan = cards.GetCard("", "id-four");
  EXPECT_EQ(orphan.m_title, "Orphan");
  EXPECT_EQ(orphan.m_currentFrame, 0);
  EXPECT_TRUE(orphan.m_imageDataFull.empty());
  EXPECT_EQ(orphan.m_shaderSettings,
            "{\"ActiveRenderer\":\"\",\"Renders\":{\"\":{\"EnabledOptions\":[],\"Sliders\":{"
            "\"u_intensity_rgb\":\"\"}}}}");
}

// Each case has one bad element, and the import must report failure and keep both database and
// pictures, while sound cards are stored all the same.
TEST_F(NotebookImport, NothingIsDeletedUnlessEveryRowWasStored) {
  struct Case {
    const char* name;
    std::string sql;
    std::vector<std::string> stored;  // card ids of "heart" after the import
  } cases[] = {
      {"no tables", "CREATE TABLE other (a);", {}},
      {"a NULL volume id",
       Common() + Card(1, "One", "one.png", "ok", "3") + Card(2, "Two", "one.png", "bad", "NULL"),
       {"ok"}},
      {"a volume id of the wrong type",
       Common() + Card(1, "One", "one.png", "ok", "3") +
           Card(2, "Two", "one.png", "bad", "'three'"),
       {"ok"}},
      {"a pose that is not JSON",
       Common() + Card(1, "One", "one.png", "ok", "3") +
           Card(2, "Two", "one.png", "bad", "3", "'{not json'"),
       {"ok"}},
      {"a NULL pose",
       Common() + Card(1, "One", "one.png", "ok", "3") +
           Card(2, "Two", "one.png", "bad", "3", "NULL"),
       {"ok"}},
      {"a slider value that is text",
       Common() + "INSERT INTO QuorelNotebookBackend_slidertable VALUES (9, 'x', 'big', 3);" +
           Card(1, "One", "one.png", "ok", "3"),
       {"ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty folder: CREATE TABLE would fail on the tables of the case before,
    // and copying the picture would throw.
    std::filesystem::remove_all(LocalData());
    AddPicture("one.png");
    Build(c.sql);
    EXPECT_FALSE(ImportNotebookDatabase());
    EXPECT_TRUE(std::filesystem::exists(Database()));
    EXPECT_TRUE(std::filesystem::exists(Media() / "one.png"));
    CardManager cards;
    std::vector<std::string> ids;
    for (const auto& [id, card] : cards.GetProjectCards("heart")) ids.push_back(id);
    EXPECT_EQ(ids, c.stored);
  }
  // Without a notebook, a "media" folder is left alone.
  std::filesystem::remove(Database());
  // Having no database is a success with nothing to do, whereas a database without the expected
  // tables, the first case above, is a failure.
  EXPECT_TRUE(ImportNotebookDatabase());
  EXPECT_TRUE(std::filesystem::exists(Media() / "one.png"));
}
