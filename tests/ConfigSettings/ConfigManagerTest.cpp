/*
 * Runs the settings store ConfigManager through loading, saving, resetting and failing, and
 * compares its getters, its log and the config.xml it leaves with what is expected. A global
 * environment first puts a defaults file on the resource search path, and every later process
 * inherits that path. RunScenario then forks a child, which works in a throwaway home folder with
 * settings of its own and returns its verdict as an exit status. What the child changes in memory
 * is lost to the parent, so only the status, the files and captured output carry results back.
 * Expected hashes and ordering come from a Python script, so they don't depend on the code being
 * tested.
 */
#include "ConfigSettings/ConfigManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <pugixml.hpp>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "SBFramework/DecimalCommaLocale.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/VFSTestSupport.h"
#include "support/TestSupport.h"

namespace {

namespace stdfs = std::filesystem;

// The settings' temporaries left in a folder ("config.tmp" and the per-save
// "config.tmp.<pid>.<n>"), one name a line; empty when none is left.
std::string ConfigTemporaries(const stdfs::path& folder) {
  std::string names;
  std::error_code error;
  // With the error_code form a missing folder gives an empty range instead of an exception, so a
  // folder that was never created also reads as having nothing left behind.
  for (const auto& entry : stdfs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "config.tmp.12.3" counts, "temp_config.xml" does not.
    if (name.rfind("config.tmp", 0) == 0) names += name + "\n";
  }
  return names;
}
using VelmoraTest::FakeHome;
using VelmoraTest::ReadFileBytes;
using VelmoraTest::RecordingSink;
using VelmoraTest::RunCommand;
using VelmoraTest::WriteFileBytes;

// The list has 13 elements of known kinds plus one unknownType, which the store is expected to
// drop, so a file written from these defaults holds 13. maxLevel appears both as int 3 and as
// float 0.25, which shows that a name is looked up per type. The avatarName text carries entities
// to exercise escaping.
const char* const kDefaults = R"(<?xml version="1.0"?>
<config>
	<bool name="demoMode" value="False" />
	<bool name="FXAA" value="True" />
	<int name="maxLevel" value="3" />
	<float name="maxLevel" value="0.25" />
	<float name="menuBrightness" value="0.8" />
	<int name="captureFrameRate" value="30" />
	<string name="avatarName" value="Visitor &amp; &quot;friend&quot;" />
	<vec2 name="podiumOffset" value="1.5 -2" />
	<vec3 name="teleprompterPosition" value="1 2 3" />
	<vec4 name="tint" value="1 0.5 0.25 1" />
	<quat name="spin" value="1 0 0 0" />
	<mat3 name="basis" value="1 0 0 0 1 0 0 0 1" />
	<mat4 name="frame" value="1 0 0 0 0 1 0 0 0 0 1 0 4 5 6 1" />
	<unknownType name="ignored" value="x" />
</config>
)";

// The defaults and constants live in one resource folder for the whole
// process (the resource registry only grows).
class ConfigResources : public ::testing::Environment {
 public:
  // GoogleTest calls this before the first test, so the search path is already set in every
  // process forked later. The folder has to outlive all the tests, because each child reads the
  // defaults from it afresh.
  void SetUp() override {
    m_dir = std::make_unique<VelmoraTest::TempDir>();
    WriteFileBytes(*m_dir / "DefaultVarConfig.xml", kDefaults);
    WriteFileBytes(*m_dir / "ConstantsConfig.xml",
                   "<config><float name=\"gravity\" value=\"9.81\"/></config>");
    SB::FileSystem::AddResourcesSearchPath(m_dir->Path().string());
  }
  // Only the parent gets here: the children leave through _exit, so none of them removes the
  // folder while other tests still need it.
  void TearDown() override { m_dir.reset(); }
  // Valid only between SetUp and TearDown, since it dereferences both the instance and its folder.
  static stdfs::path Defaults() { return *s_instance->m_dir / "DefaultVarConfig.xml"; }
  static ConfigResources* s_instance;

 private:
  std::unique_ptr<VelmoraTest::TempDir> m_dir;
};
ConfigResources* ConfigResources::s_instance = nullptr;
// Registration happens while globals are initialised, before any test can run. GoogleTest takes
// ownership of the environment and deletes it, so s_instance is a plain pointer that must not be
// deleted here.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment([] {
  ConfigResources::s_instance = new ConfigResources;
  return ConfigResources::s_instance;
}());

// The settings store is process-wide state: each scenario runs in a child
// process of its own, optionally as an unprivileged user (root may write
// anywhere, so only another user can meet a read-only folder). Failures of
// the child's expectations make it exit non-zero.
void RunScenario(const std::function<void()>& body, bool unprivileged = false) {
  // Text still buffered at the fork would be copied into the child and printed twice, once by each
  // process.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A run that isn't root keeps its own user, which already has to obey folder permissions, so
    // nothing needs to be dropped.
    if (unprivileged && ::geteuid() == 0) {
      // The group goes first, because after setuid the process no longer has the right to change
      // it. Status 3 tells a failed switch apart from failed expectations, which give 1.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    }
    // A failing ASSERT inside the body only returns from the body, so control still comes back
    // here and the failure is picked up by HasFailure below.
    body();
    // _exit skips the stdio flush as well as the destructors and exit handlers copied from the
    // parent, so the child's failure messages would be lost without this flush.
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status, so this has to hold before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status)) << "the scenario crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the scenario failed (see its output above)";
}

stdfs::path ConfigFile(const FakeHome& home) { return home.LocalAppDataBase() / "config.xml"; }

// Asks for both well-formed XML and a config root, so an empty or half-written file is refused, as
// is a document with some other root.
bool Parses(const std::string& text) {
  pugi::xml_document document;
  return document.load_buffer(text.data(), text.size()) && document.child("config");
}

// (keyword, name, value) of every variable element, in file order.
std::vector<std::string> Elements(const std::string& text) {
  // Text without a config root gives an empty list rather than an error, because pugixml's null
  // nodes have no children. Values come back with entities decoded, so a check on escaping must
  // look at the raw text instead.
  std::vector<std::string> rows;
  pugi::xml_document document;
  document.load_buffer(text.data(), text.size());
  for (pugi::xml_node node : document.child("config").children()) {
    rows.push_back(std::string(node.name()) + " " + node.attribute("name").value() + " = " +
                   node.attribute("value").value());
  }
  return rows;
}

std::string Python(const std::string& script) {
  const VelmoraTest::TempDir dir;
  WriteFileBytes(dir / "s.py", script);
  // Error output is merged into the result so that a Python traceback, such as one for a missing
  // xxhash module, shows up in the failure message. The script's folder lives until the function
  // returns, after the command has ended.
  const auto result = RunCommand("/usr/bin/python3 '" + (dir / "s.py").string() + "' 2>&1");
  // EXPECT and not ASSERT, since the ASSERT macros return without a value and can't be used in a
  // function that returns a string.
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

TEST(ConfigKeys, AreXxh32WithTheFixedSeed) {
  // The empty name and the one with bytes above 0x7f are the edge cases: the hash has to run over
  // the raw bytes, whatever their number or value.
  const char* names[] = {
      "demoMode",         "maxLevel", "", "assistedTracingCh.L", "a somewhat longer name",
      "\xc3\xa9t\xc3\xa9"};
  std::string script = "import xxhash\n";
  std::string expected;
  for (const char* name : names) {
    // Names are passed as hex digits, so none of them needs quoting or depends on the script's
    // encoding. The last name becomes c3a974c3a9.
    script += "print(xxhash.xxh32(bytes.fromhex('";
    // The unsigned type matters: where char is signed, 0xc3 would widen to ffffffc3 and the
    // three-byte buffer would keep just "ff".
    for (const unsigned char c : std::string(name)) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      script += hex;
    }
    script += "'), seed=0x1234567).intdigest())\n";
    expected += std::to_string(VariableConfigurations::Key(name)) + "\n";
  }
  EXPECT_EQ(Python(script), expected);
}

// Python sorts by type position first and by the hash of the name within a type, so the int
// maxLevel comes before the float one whatever their hashes are. It leaves out unknownType because
// that tag isn't in its order list. The first scenario checks the text and values, the second only
// the order.
TEST(ConfigManagerFiles, FirstStartWritesTheDefaultsGroupedByTypeInKeyOrder) {
  // The expected order, computed independently from the defaults file.
  const std::string expected = Python(
      "import xxhash, xml.etree.ElementTree as ET\n"
      "order = ['bool','int','float','vec2','vec3','vec4','quat','mat3','mat4','string']\n"
      "rows = [(order.index(e.tag), xxhash.xxh32(e.get('name').encode(), seed=0x1234567)"
      ".intdigest(), e.tag, e.get('name')) for e in ET.parse('" +
      ConfigResources::Defaults().string() +
      "').getroot() if e.tag in order]\n"
      "for r in sorted(rows): print(r[2], r[3])\n");
  RunScenario([] {
    FakeHome home;
    ASSERT_FALSE(stdfs::exists(ConfigFile(home)));
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    const std::string text = ReadFileBytes(ConfigFile(home));
    ASSERT_TRUE(Parses(text)) << text;
    // The match is pinned to position 0, so it fixes the declaration, the tab indent and that a
    // bool comes first.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<config>\n\t<bool name=", 0), 0u) << text;
    EXPECT_EQ(ConfigTemporaries(home.LocalAppDataBase()), "");
    // Values in the written text forms.
    const std::vector<std::string> rows = Elements(text);
    auto has = [&](const std::string& row) {
      return std::find(rows.begin(), rows.end(), row) != rows.end();
    };
    EXPECT_TRUE(has("float maxLevel = 0.250000"));
    EXPECT_TRUE(has("int maxLevel = 3"));
    EXPECT_TRUE(has("bool FXAA = True"));
    EXPECT_TRUE(has("vec2 podiumOffset = 1.500000 -2.000000"));
    EXPECT_TRUE(has("quat spin = 1.000000 0.000000 0.000000 0.000000"));
    EXPECT_TRUE(has("string avatarName = Visitor & \"friend\""));
    // Looks at the raw text because Elements decodes entities and would report the same value for
    // an unescaped quote or ampersand.
    EXPECT_NE(text.find("value=\"Visitor &amp; &quot;friend&quot;\""), std::string::npos);
    EXPECT_EQ(ConfigManager::GetVec3Variable("teleprompterPosition"), glm::vec3(1, 2, 3));
    // 0.25 has an exact float form, so plain equality holds. 0.8 has none, and its checks use
    // EXPECT_FLOAT_EQ.
    EXPECT_EQ(ConfigManager::GetFloatVariable("maxLevel"), 0.25f);
    EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 3);
  });
  // The child printed its order; compare it here, against Python's.
  testing::internal::CaptureStdout();
  // The capture set up just above redirects the standard output descriptor, and the forked child
  // inherits it. What the child prints and flushes therefore ends up in the text the parent reads
  // back.
  RunScenario([] {
    FakeHome home;
    ConfigManager::LoadConfig();
    std::string order;
    for (const std::string& row : Elements(ReadFileBytes(ConfigFile(home)))) {
      // Cuts the value off, turning "int maxLevel = 3" into "int maxLevel", the form in which the
      // Python script prints its rows.
      order += row.substr(0, row.find(" = ")) + "\n";
    }
    std::printf("%s", order.c_str());
  });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST(ConfigManagerFiles, MissingVariableIsResetFromTheDefaultsAndWritten) {
  RunScenario([] {
    FakeHome home;
    stdfs::create_directories(home.LocalAppDataBase());
    WriteFileBytes(ConfigFile(home),
                   "<?xml version=\"1.0\"?>\n<config>\n\t<int name=\"maxLevel\" value=\"7\" />\n"
                   "\t<int name=\"maxLevel\" value=\"8\" />\n</config>\n");
    ConfigManager::LoadConfig();
    // Recording starts after the load, so only messages caused by the getters are seen.
    RecordingSink log;
    EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 8);  // the later element wins
    EXPECT_FALSE(log.Contains("does not exist"));
    EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), 30);
    EXPECT_TRUE(
        log.Contains("W: Trying to get a variable \"captureFrameRate\" that does not exist!!! "
                     "Trying to reset it"))
        << log.Text();
    EXPECT_FALSE(log.Contains("Reset of settings didn't help"));
    // The read alone changed the file: captureFrameRate was filled in with its default 30, while
    // maxLevel keeps the user's 8 and does not fall back to 3.
    const auto rows = Elements(ReadFileBytes(ConfigFile(home)));
    EXPECT_NE(std::find(rows.begin(), rows.end(), "int captureFrameRate = 30"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "int maxLevel = 8"), rows.end());
    log.Clear();
    // The second read finds the variable already in place, so it must log nothing at all.
    EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), 30);
    EXPECT_EQ(log.Text(), "");
  });
}

TEST(ConfigManagerFiles, UnknownVariableWarnsTwiceAndReadsZero) {
  RunScenario([] {
    FakeHome home;
    ConfigManager::LoadConfig();
    RecordingSink log;
    // The default has no such name either, so the getter warns once for the miss and again when
    // the reset brings nothing, then returns zero instead of trying for ever.
    EXPECT_EQ(ConfigManager::GetFloatVariable("noSuchSetting"), 0.0f);
    EXPECT_TRUE(log.Contains("Trying to get a variable \"noSuchSetting\" that does not exist"));
    EXPECT_TRUE(log.Contains("W: Reset of settings didn't help. Stopping"));
    EXPECT_TRUE(log.Contains("File:")) << "the warnings name their source position";
    // The same unknown name is read as three more types. If a failed read stored its zero value,
    // the element count below would rise above 13.
    EXPECT_EQ(ConfigManager::GetVec3Variable("noSuchSetting"), glm::vec3(0));
    EXPECT_EQ(ConfigManager::GetStringVariable("noSuchSetting"), "");
    EXPECT_FALSE(ConfigManager::GetBoolVariable("noSuchSetting"));
    // Nothing was lost on the way: the file still parses with every default.
    EXPECT_EQ(Elements(ReadFileBytes(ConfigFile(home))).size(), 13u);
  });
}

// A temporary int value is what every reader gets until it is cleared, while
// saves made meanwhile still write the stored value.
TEST(ConfigManagerFiles, AnOverrideIsReadButNeverSaved) {
  RunScenario([] {
    FakeHome home;
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    // Moves the stored value away from the default 3, so that the later row with 5 can come
    // neither from the default nor from the override.
    ConfigManager::SetIntVariable("maxLevel", 5);
    const std::string before = ReadFileBytes(ConfigFile(home));
    std::vector<int> seen;
    // The listener itself calls a getter, so it must be called at a point where reading settings
    // does not block.
    ConfigManager::SetVariableChangedCallback(
        [&] { seen.push_back(ConfigManager::GetIntVariable("maxLevel")); });
    ConfigManager::SetIntVariableOverride("maxLevel", 1);
    EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 1);
    EXPECT_EQ(ReadFileBytes(ConfigFile(home)), before) << "setting the override writes nothing";
    // Another setting saved while the override stands.
    ConfigManager::SetBoolVariable("demoMode", true);
    const auto rows = Elements(ReadFileBytes(ConfigFile(home)));
    EXPECT_NE(std::find(rows.begin(), rows.end(), "int maxLevel = 5"), rows.end());
    ConfigManager::ClearIntVariableOverride("maxLevel");
    EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 5);
    // One entry for each notification: setting the override gives 1, saving demoMode gives 1
    // because the override still stands, and clearing it gives the stored 5.
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 5}));
    // The listener refers to locals of this scenario, so it is removed before they go out of
    // scope.
    ConfigManager::SetVariableChangedCallback({});
  });
}

TEST(ConfigManagerFiles, SettersSaveByNameAndThenCallTheListener) {
  RunScenario([] {
    FakeHome home;
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    int calls = 0;
    std::string seen;
    ConfigManager::SetVariableChangedCallback([&] {
      ++calls;
      // Reading the file from inside the listener records what was on disk at the moment of the
      // call, which a read after the setter returned could not show.
      seen = ReadFileBytes(ConfigFile(home));
    });
    // Neither lastDronePosition nor aeTitle is in the defaults. The file can only carry their
    // names if the store keeps the name itself beside its hash.
    ConfigManager::SetVec3Variable("lastDronePosition", glm::vec3(1, 2.5f, -3));
    ConfigManager::SetStringVariable("aeTitle", "<VELMORA>");
    ConfigManager::SetBoolVariable("demoMode", true);
    EXPECT_EQ(calls, 3);
    // The listener ran after the file was written, and new variables keep their names.
    const auto rows = Elements(seen);
    EXPECT_NE(
        std::find(rows.begin(), rows.end(), "vec3 lastDronePosition = 1.000000 2.500000 -3.000000"),
        rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "string aeTitle = <VELMORA>"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "bool demoMode = True"), rows.end());
    // An empty function removes the listener, so the next setter saves as usual but leaves the
    // count at 3.
    ConfigManager::SetVariableChangedCallback({});
    ConfigManager::SetIntVariable("maxLevel", -3);
    EXPECT_EQ(calls, 3);
    EXPECT_NE(ReadFileBytes(ConfigFile(home)).find("<int name=\"maxLevel\" value=\"-3\" />"),
              std::string::npos);

    // ResetConfig restores the defaults and keeps what the defaults do not name.
    ConfigManager::ResetConfig();
    // maxLevel goes from -3 back to 3 and demoMode from True to False, while aeTitle has no
    // default to go back to and stays.
    EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 3);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("demoMode"));
    EXPECT_EQ(ConfigManager::GetStringVariable("aeTitle"), "<VELMORA>");
    ConfigManager::SetFloatVariable("menuBrightness", 0.1f);
    ConfigManager::ResetVariable("menuBrightness");
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("menuBrightness"), 0.8f);
  });
}

// A setter that leaves the text as it is does not write the file again (the
// listener still runs); a new value, a file changed or replaced from outside,
// and a deleted file are written as before.
TEST(ConfigManagerFiles, ASaveOfUnchangedSettingsLeavesTheFileAlone) {
  RunScenario([] {
    FakeHome home;
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    // Makes a save through a setter before the file is measured, so the comparison starts from a
    // file the store wrote itself.
    ConfigManager::SetBoolVariable("demoMode", false);
    const stdfs::path file = ConfigFile(home);
    const std::string text = ReadFileBytes(file);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    int calls = 0;
    ConfigManager::SetVariableChangedCallback([&] { ++calls; });
    ConfigManager::SetBoolVariable("demoMode", false);
    EXPECT_TRUE(ConfigManager::SaveConfig());
    EXPECT_TRUE(ConfigManager::GetLastSaveSucceeded());
    // The setter notified once even though nothing was written, and the direct SaveConfig call did
    // not notify.
    EXPECT_EQ(calls, 1);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // A save puts a new file in place of the old one. Both exist for a moment, so a rewrite has to
    // show up as a different inode number.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same text was written again";
    // Two saves ran since the first stat, and a number freed by one could be taken again by the
    // next, so the modification time is compared as well.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(ReadFileBytes(file), text);
    EXPECT_EQ(ConfigTemporaries(home.LocalAppDataBase()), "");

    ConfigManager::SetBoolVariable("demoMode", true);
    const std::string changed = ReadFileBytes(file);
    const auto rows = Elements(changed);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "bool demoMode = True"), rows.end());

    // Changed in place from outside: written again, also when the change
    // keeps the size (and may keep the coarse modification time).
    WriteFileBytes(file, "<config/>");
    ConfigManager::SetBoolVariable("demoMode", true);
    EXPECT_EQ(ReadFileBytes(file), changed);
    std::string sameSize = changed;
    const size_t at = sameSize.find("True");
    ASSERT_NE(at, std::string::npos);
    sameSize.replace(at, 4, "Tru0");
    {
      // Opening for both reading and writing does not truncate, so the inode and the size stay as
      // they were and only the characters differ. The block closes the stream, which flushes it
      // before the file is read back.
      std::fstream inPlace(file, std::ios::in | std::ios::out | std::ios::binary);
      inPlace.seekp(0);
      inPlace.write(sameSize.data(), static_cast<std::streamsize>(sameSize.size()));
    }
    ASSERT_EQ(ReadFileBytes(file), sameSize);
    ConfigManager::SetBoolVariable("demoMode", true);
    EXPECT_EQ(ReadFileBytes(file), changed);
    // Replaced by another file of the same text: written again (a new file).
    WriteFileBytes(home.LocalAppDataBase() / "other.xml", changed);
    // The text now equals what a save would write and only the file's identity is different, so
    // comparing contents alone would not trigger the rewrite expected here.
    stdfs::rename(home.LocalAppDataBase() / "other.xml", file);
    struct stat replaced {};
    ASSERT_EQ(::stat(file.c_str(), &replaced), 0);
    EXPECT_TRUE(ConfigManager::SaveConfig());
    struct stat rewritten {};
    ASSERT_EQ(::stat(file.c_str(), &rewritten), 0);
    EXPECT_NE(rewritten.st_ino, replaced.st_ino);
    EXPECT_EQ(ReadFileBytes(file), changed);
    // Deleted: written again.
    stdfs::remove(file);
    EXPECT_TRUE(ConfigManager::SaveConfig());
    EXPECT_EQ(ReadFileBytes(file), changed);
    ConfigManager::SetVariableChangedCallback({});
  });
}

TEST(ConfigManagerFiles, BoolTextOtherThanTrueFalseZeroOneIsReported) {
  RunScenario([] {
    FakeHome home;
    stdfs::create_directories(home.LocalAppDataBase());
    WriteFileBytes(
        ConfigFile(home),
        "<config><bool name=\"demoMode\" value=\"yes\"/>"
        "<bool name=\"FXAA\" value=\"1\"/><bool name=\"MSAA\" value=\"true\"/></config>");
    // The sink has to exist before the load, because the text of a bool is judged while the file
    // is read.
    RecordingSink log;
    ConfigManager::LoadConfig();
    EXPECT_TRUE(
        log.Contains("Wrong string value for Bool variable. Got yes, expected \"True\" or "
                     "\"False\""))
        << log.Text();
    // The comparison is case-sensitive: lower-case "true" is reported and reads as false, while
    // "1" is accepted without a message. The comma in the pattern ties the match to the whole
    // value.
    EXPECT_TRUE(log.Contains("Got true,"));
    EXPECT_FALSE(log.Contains("Got 1,"));
    EXPECT_FALSE(ConfigManager::GetBoolVariable("demoMode"));
    EXPECT_TRUE(ConfigManager::GetBoolVariable("FXAA"));
    EXPECT_FALSE(ConfigManager::GetBoolVariable("MSAA"));
  });
}

TEST(ConfigManagerFiles, MalformedConfigIsKeptAndDefaultsServe) {
  RunScenario([] {
    FakeHome home;
    stdfs::create_directories(home.LocalAppDataBase());
    // Breaks off in the middle of the second element, as a partly written file would.
    const std::string broken = "<config><int name=\"maxLevel\" value=\"9\"/><bool name=";
    WriteFileBytes(ConfigFile(home), broken);
    RecordingSink log;
    ConfigManager::LoadConfig();
    EXPECT_TRUE(log.Contains("could not be read")) << log.Text();
    EXPECT_TRUE(log.Contains("is malformed (a copy is kept as config.xml.malformed)"))
        << log.Text();
    EXPECT_EQ(ReadFileBytes(home.LocalAppDataBase() / "config.xml.malformed"), broken);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("menuBrightness"), 0.8f);
    // By now config.xml is a well-formed file again. The copy is compared a second time after it,
    // to show that the getter and its saving did not touch the user's original text.
    EXPECT_TRUE(Parses(ReadFileBytes(ConfigFile(home))));
    EXPECT_EQ(ReadFileBytes(home.LocalAppDataBase() / "config.xml.malformed"), broken);
  });
}

// A config.xml the user cannot read (here mode 000, read by another user in
// a folder that user owns, so a save could replace it): the run goes on with
// the defaults in memory and the file is never saved over.
TEST(ConfigManagerFiles, UnreadableConfigIsNeverOverwritten) {
  // Giving the folder to another user takes root's rights.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  FakeHome home;
  const stdfs::path base = home.LocalAppDataBase();
  stdfs::create_directories(base);
  const std::string original = "<config><int name=\"maxLevel\" value=\"7\"/></config>";
  WriteFileBytes(base / "config.xml", original);
  ::chmod((base / "config.xml").c_str(), 0);
  // Once it owns the folder, the child could rename a new file over config.xml despite mode 000.
  // Permissions therefore don't protect the file here, and only the store's own refusal to save
  // does.
  ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
  RunScenario(
      [&] {
        RecordingSink log;
        ConfigManager::LoadConfig();
        EXPECT_TRUE(log.Contains("Settings file " + (base / "config.xml").string() +
                                 " cannot be read (Permission denied); running on the defaults"))
            << log.Text();
        log.Clear();
        // The file says 7, so reading 3 shows that the value came from the defaults.
        EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 3);  // the default
        EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("menuBrightness"), 0.8f);
        ConfigManager::SetIntVariable("maxLevel", 6);
        EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 6);  // memory has the new value
        // Each call from here on would normally write config.xml. They must leave it alone without
        // repeating the load message or dropping a temporary.
        EXPECT_FALSE(ConfigManager::SaveConfig());
        ConfigManager::ResetConfig();
        ConfigManager::CopyTempToConfig();
        EXPECT_FALSE(log.Contains("cannot be read")) << "said once, at load: " << log.Text();
        EXPECT_EQ(ConfigTemporaries(base), "");
      },
      true);
  struct stat info {};
  ASSERT_EQ(::stat((base / "config.xml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0u);
  // A file put there by the child would belong to user 65534, so owner 0 together with the
  // untouched mode rules out a replacement.
  EXPECT_EQ(info.st_uid, 0u);  // still the user's own file, not a new one
  EXPECT_EQ(ReadFileBytes(base / "config.xml"), original);
}

TEST(ConfigManagerFiles, ReadOnlyFolderKeepsConfig) {
  FakeHome home;
  stdfs::create_directories(home.LocalAppDataBase());
  const std::string original = "<config><int name=\"maxLevel\" value=\"5\"/></config>";
  // The file stays readable for everybody while the folder loses its write permission, so the load
  // succeeds and only the creation of the new file fails.
  WriteFileBytes(ConfigFile(home), original);
  ::chmod(ConfigFile(home).c_str(), 0644);
  ::chmod(home.LocalAppDataBase().c_str(), 0555);
  const stdfs::path base = home.LocalAppDataBase();
  RunScenario(
      [&] {
        ConfigManager::LoadConfig();
        RecordingSink log;
        ConfigManager::SetIntVariable("maxLevel", 6);
        EXPECT_TRUE(log.Contains("Could not write the settings")) << log.Text();
        EXPECT_TRUE(log.Contains("config.xml is kept as it was"));
        EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 6);  // memory has the new value
        EXPECT_EQ(ConfigTemporaries(base), "");
      },
      true);
  // Compared while the folder is still read-only. Its mode is put back afterwards, because an
  // ordinary owner could not remove the contents of a folder without write permission.
  EXPECT_EQ(ReadFileBytes(ConfigFile(home)), original);
  ::chmod(home.LocalAppDataBase().c_str(), 0755);
}

TEST(ConfigManagerFiles, AFailedRenameNeverLosesConfig) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file another user cannot replace";
  // A sticky world-writable folder with config.xml owned by someone else: the
  // new file can be written but not renamed over the old one, which is what a
  // process killed between writing and renaming leaves behind.
  FakeHome home;
  // In a sticky folder an entry can be replaced only by its owner, the folder's owner or root. The
  // child is none of these, though the open mode lets it create files of its own.
  const stdfs::path base = home.LocalAppDataBase();
  stdfs::create_directories(base);
  const std::string original =
      "<?xml version=\"1.0\"?>\n<config>\n\t<int name=\"maxLevel\" value=\"5\" />\n</config>\n";
  WriteFileBytes(base / "config.xml", original);
  ::chmod((base / "config.xml").c_str(), 0644);
  ::chmod(base.c_str(), 01777);
  RunScenario(
      [&] {
        ConfigManager::LoadConfig();
        RecordingSink log;
        // The direct save shows its failure in the result, the setter's save in the log. After
        // both, the temporary that could not be renamed must be gone.
        EXPECT_FALSE(ConfigManager::SaveConfig());
        ConfigManager::SetIntVariable("maxLevel", 6);
        EXPECT_TRUE(log.Contains("Could not put")) << log.Text();
        EXPECT_TRUE(log.Contains("in place of config.xml; config.xml is kept as it was"));
        EXPECT_EQ(ConfigTemporaries(base), "");
      },
      true);
  EXPECT_EQ(ReadFileBytes(base / "config.xml"), original);
  EXPECT_TRUE(Parses(ReadFileBytes(base / "config.xml")));
  ::chmod(base.c_str(), 0755);
}

TEST(ConfigManagerFiles, ConcurrentSettersAlwaysLeaveAFileThatParses) {
  RunScenario([] {
    FakeHome home;
    ConfigManager::LoadConfig();
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t, &stop, &mismatches] {
        // Each thread writes names nobody else uses, so reading back anything but its own i means
        // a write was lost or mixed up. maxLevel is written by no one and has to stay 3
        // throughout.
        const std::string name = "thread" + std::to_string(t);
        for (int i = 0; !stop.load(); ++i) {
          ConfigManager::SetIntVariable(name.c_str(), i);
          if (ConfigManager::GetIntVariable(name.c_str()) != i) ++mismatches;
          if (ConfigManager::GetIntVariable("maxLevel") != 3) ++mismatches;
          ConfigManager::SetFloatVariable(("f" + name).c_str(), 0.5f * static_cast<float>(i));
        }
      });
    }
    int reads = 0, bad = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      // Reads the file while eight threads keep replacing it. A save that wrote in place would
      // sooner or later be caught empty or cut short, and Parses would refuse it.
      if (!Parses(ReadFileBytes(ConfigFile(home)))) ++bad;
      ++reads;
    }
    stop = true;
    // The threads use stop and mismatches by reference, so they have to end before this scope
    // does, and before the final text is read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    EXPECT_EQ(mismatches.load(), 0);
    const std::string text = ReadFileBytes(ConfigFile(home));
    ASSERT_TRUE(Parses(text));
    // All 16 names, an int and a float for each thread, must be in the last file. A save built
    // from an outdated view would have dropped some.
    for (int t = 0; t < 8; ++t) {
      const std::string name = "thread" + std::to_string(t);
      EXPECT_NE(text.find("<int name=\"" + name + "\" value=\""), std::string::npos) << name;
      EXPECT_NE(text.find("<float name=\"f" + name + "\" value=\""), std::string::npos) << name;
    }
  });
}

// Programs started together on a machine without settings all write their
// first config.xml at once: each must succeed, and one complete file must
// remain, with no temporary left behind.
TEST(ConfigManagerFiles, SimultaneousFirstRunsAllSaveAndLeaveOneFile) {
  RunScenario([] {
    FakeHome home;
    const stdfs::path base = home.LocalAppDataBase();
    constexpr int kRounds = 20;
    constexpr int kProcesses = 8;
    // This process never loads the settings itself, so every child forked below starts with an
    // empty store and takes the first-run path.
    for (int round = 0; round < kRounds; ++round) {
      stdfs::remove_all(base);
      // A starting gate: a read on the pipe reports its end only when every copy of the write end
      // is closed. That is why each child closes its own copy first, and why none gets through
      // until the parent has forked all eight.
      int go[2];
      ASSERT_EQ(::pipe(go), 0);
      std::vector<pid_t> children;
      for (int p = 0; p < kProcesses; ++p) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          ::close(go[1]);
          char byte;
          // Released together when the parent closes its end.
          while (::read(go[0], &byte, 1) > 0) {
          }
          ConfigManager::LoadConfig();
          const bool saved = ConfigManager::SaveConfig();
          std::fflush(nullptr);
          ::_exit(saved ? 0 : 1);
        }
        children.push_back(pid);
      }
      ::close(go[0]);
      ::close(go[1]);
      int failed = 0;
      for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Counts both children that crashed and those whose SaveConfig returned false. All are
        // waited for first, so the folder is quiet when it is inspected.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
      }
      EXPECT_EQ(failed, 0) << "round " << round << ": saves that failed";
      ASSERT_TRUE(stdfs::exists(base / "config.xml")) << "round " << round;
      EXPECT_TRUE(Parses(ReadFileBytes(base / "config.xml"))) << "round " << round;
      std::vector<std::string> others;
      for (const auto& entry : stdfs::directory_iterator(base)) {
        if (entry.path().filename() != "config.xml") others.push_back(entry.path().filename());
      }
      // The message is evaluated only when the expectation fails, so front() is never called on an
      // empty list.
      EXPECT_TRUE(others.empty()) << "round " << round << ": left behind " << others.front();
      if (::testing::Test::HasFailure()) break;
    }
  });
}

TEST(ConfigManagerFiles, SnapshotCopiesTheFileOnly) {
  RunScenario([] {
    FakeHome home;
    ConfigManager::LoadConfig();
    // The store returns a Boost path, so it is turned into a string before being compared with or
    // used as a standard path.
    const boost::filesystem::path snapshot = ConfigManager::CreateTempConfig();
    EXPECT_EQ(stdfs::path(snapshot.string()), home.LocalAppDataBase() / "temp_config.xml");
    EXPECT_EQ(ReadFileBytes(snapshot.string()), ReadFileBytes(ConfigFile(home)));
    const std::string changed = "<config><int name=\"maxLevel\" value=\"11\"/></config>";
    WriteFileBytes(snapshot.string(), changed);
    ConfigManager::CopyTempToConfig();
    EXPECT_EQ(ReadFileBytes(ConfigFile(home)), changed);
    // The copy replaces only the file, which says 11 now. The getter keeps answering 3 until
    // LoadConfig reads the file again.
    EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 3);  // memory unchanged
    ConfigManager::LoadConfig();
    EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 11);
  });
}

TEST(ConfigManagerFiles, NumbersIgnoreADecimalCommaLocale) {
  RunScenario([] {
    FakeHome home;
    VelmoraTest::DecimalCommaLocale comma;
    // If the locale were not in force, everything below would pass without testing anything, so
    // the scenario fails here instead.
    ASSERT_TRUE(comma.Active());
    ConfigManager::LoadConfig();
    // Under such a locale the C library's own conversions stop at the point and would read 0.8 as
    // 0, and they would print 0.5 as "0,500000".
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("menuBrightness"), 0.8f);
    ConfigManager::SetFloatVariable("menuBrightness", 0.5f);
    ConfigManager::SetVec2Variable("podiumOffset", glm::vec2(0.25f, 1.75f));
    const std::string text = ReadFileBytes(ConfigFile(home));
    EXPECT_NE(text.find("value=\"0.500000\""), std::string::npos) << text;
    EXPECT_NE(text.find("value=\"0.250000 1.750000\""), std::string::npos) << text;
    ConfigManager::LoadConfig();
    EXPECT_EQ(ConfigManager::GetFloatVariable("menuBrightness"), 0.5f);
  });
}

}  // namespace

TEST(ConfigManagerFiles, TheLastSaveSaysWhetherConfigXmlWasWritten) {
  RunScenario([] {
    FakeHome home;
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    ConfigManager::SetIntVariable("maxLevel", 4);
    EXPECT_TRUE(ConfigManager::GetLastSaveSucceeded());
    // A folder with something in it where config.xml should be: the rename
    // over it fails (for root too), and so does every setter's save.
    const stdfs::path file = ConfigFile(home);
    stdfs::rename(file, file.string() + ".kept");
    stdfs::create_directories(file / "occupied");
    // Memory takes the new value although the save fails, so the flag is the way to learn that 5
    // will not survive the run.
    ConfigManager::SetIntVariable("maxLevel", 5);
    EXPECT_FALSE(ConfigManager::GetLastSaveSucceeded());
    EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 5) << "kept for the run";
    // A reset saves too, so it runs into the same obstacle and leaves the flag false.
    ConfigManager::ResetVariable("maxLevel");
    EXPECT_FALSE(ConfigManager::GetLastSaveSucceeded());
    stdfs::remove_all(file);
    stdfs::rename(file.string() + ".kept", file);
    // With the obstacle gone the next save succeeds and turns the flag back. It describes the
    // latest save alone, and an earlier failure does not block later ones.
    EXPECT_TRUE(ConfigManager::SaveConfig());
    EXPECT_TRUE(ConfigManager::GetLastSaveSucceeded());
  });
}
