// The DICOM network client against real DCMTK peers on 127.0.0.1: the server
// list in the settings, study queries and retrieves from dcmqrscp, the
// storage receiver driven by storescu/echoscu, and `velmora pacs` refusing
// bad peers and settings promptly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Medical/DICOMReader.h"
#include "PACS/DICOMQuery.h"
#include "PACS/movescu.h"
#include "PACS/PacsTestSupport.h"
#include "PACS/internal/ModuleLog.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using PacsTest::Archive;
using PacsTest::FreePort;
using PacsTest::Process;
using PacsTest::PydicomFile;
using PacsTest::Python;
using VelmoraTest::RecordingSink;
using VelmoraTest::TempDir;

namespace {

// The settings live in a private data folder for the whole process, with the
// shipped defaults.
class SettingsEnvironment : public ::testing::Environment {
 public:
  // The data folder variable is set before the settings are loaded, so a run reads and writes them
  // under the temporary folder instead of the user's own. The resources path is also added before
  // Init.
  void SetUp() override {
    m_dir = std::make_unique<TempDir>();
    ::setenv("XDG_DATA_HOME", m_dir->Path().c_str(), 1);
    SB::FileSystem::AddResourcesSearchPath((VelmoraTest::SourceDir() / "resources").string());
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    // The title and timeout are fixed here whatever the shipped defaults say. The Archived tests
    // set the timeout again before every test, but rely on this title.
    ConfigManager::SetStringVariable("aeTitle", "VELMORA");
    ConfigManager::SetIntVariable("dicomTimeout", 5);
  }
  // GoogleTest tears environments down after the last test, so the folder outlives every test that
  // touches the settings.
  void TearDown() override { m_dir.reset(); }

 private:
  std::unique_ptr<TempDir> m_dir;
};
// Registration has to happen before the tests run, and initialising a namespace-scope variable is
// what triggers it. GoogleTest takes ownership of the raw pointer, so nothing here may delete it.
const auto* const g_settings = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

// Returns the entries sorted, because directory_iterator gives no defined order. A folder that
// does not exist counts as empty, so callers can check for "nothing written" without first asking
// whether the folder was created. Subfolders are listed too, not just regular files.
std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Joins the bare file names for failure messages, so a wrong count also shows which files were
// there.
std::string Names(const std::vector<fs::path>& files) {
  std::string names;
  for (const auto& file : files) names += file.filename().string() + " ";
  return names;
}

// ---------------------------------------------------------------------------
// Server list

TEST(DicomServerList, SaveAndLoadKeepFieldsAndOrder) {
  // The ports are deliberately odd: "0104" must keep its leading zero and "not a port" must
  // survive, which shows that saving and loading treat the port as text and leave parsing to the
  // moment of use. The entry of four empty strings must not be dropped either.
  const std::vector<DicomServerInfo> servers = {
      {"Main archive", "ARCHIVE", "pacs.example", "0104"},
      {"", "", "", ""},
      {"Main archive", "OTHER", "10.0.0.9", "not a port"},  // same name: both kept
  };
  DICOMQuery().SaveServers(servers);
  const std::vector<DicomServerInfo> loaded = DICOMQuery::LoadServers();
  // A fatal assertion, because the loop below indexes both lists by the same position.
  ASSERT_EQ(loaded.size(), servers.size());
  for (size_t i = 0; i < servers.size(); ++i) {
    EXPECT_EQ(loaded[i].name, servers[i].name) << i;
    EXPECT_EQ(loaded[i].aeTitle, servers[i].aeTitle) << i;
    EXPECT_EQ(loaded[i].host, servers[i].host) << i;
    EXPECT_EQ(loaded[i].port, servers[i].port) << i;
  }
}

TEST(DicomServerList, StoredInTheStyledJsonForm) {
  // An empty list is stored as the JSON text null, not as [], and has to load as an empty list
  // again.
  DICOMQuery().SaveServers({});
  EXPECT_EQ(ConfigManager::GetStringVariable("dicomServerJsonStr"), "null\n");
  EXPECT_TRUE(DICOMQuery::LoadServers().empty());

  // The comparison is exact to the byte: three-space indentation, a blank on both sides of the
  // colon, a final newline, and the keys in alphabetical order rather than in the order of the
  // struct's fields.
  DICOMQuery().SaveServers({{"n", "AE", "h", "11112"}});
  EXPECT_EQ(ConfigManager::GetStringVariable("dicomServerJsonStr"),
            "[\n   {\n      \"aeTitle\" : \"AE\",\n      \"host\" : \"h\",\n"
            "      \"name\" : \"n\",\n      \"port\" : \"11112\"\n   }\n]\n");
}

// One stored text and the servers expected from it. The label becomes part of the test's name, so
// it must be unique and made of letters, digits or underscores.
struct LoadCase {
  const char* label;
  const char* json;
  std::vector<std::vector<std::string>> servers;  // name, aeTitle, host, port
};

class DicomServerListLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(DicomServerListLoad, ReadsWhatItCanAndSkipsTheRest) {
  // The text goes straight into the setting, bypassing SaveServers, so the loader meets forms that
  // SaveServers would not write.
  ConfigManager::SetStringVariable("dicomServerJsonStr", GetParam().json);
  const std::vector<DicomServerInfo> loaded = DICOMQuery::LoadServers();
  ASSERT_EQ(loaded.size(), GetParam().servers.size());
  for (size_t i = 0; i < loaded.size(); ++i) {
    const std::vector<std::string> got = {loaded[i].name, loaded[i].aeTitle, loaded[i].host,
                                          loaded[i].port};
    // The four fields are compared as one vector, so a failure prints the whole server and not
    // just one field.
    EXPECT_EQ(got, GetParam().servers[i]) << i;
  }
}

// The rows separate three outcomes. Scalars become text: 11112 gives "11112", 1.5 gives "1.5",
// true gives "true". Absent members and a null element give empty strings but still count as a
// server. An element of the wrong shape is dropped whole: of the five in MalformedElementsSkipped
// just "kept" remains, and the one named "ok" goes because its port is an object. Text that is not
// a list or an object of servers loads nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DicomServerListLoad,
    ::testing::Values(
        LoadCase{"NumericPort", R"([{"name":"a","aeTitle":"A","host":"h","port":11112}])",
                 {{"a", "A", "h", "11112"}}},
        LoadCase{"ObjectOfObjectsInKeyOrder",
                 R"({"z":{"name":"last"},"b":{"name":"middle"},"a":{"name":"first"}})",
                 {{"first", "", "", ""}, {"middle", "", "", ""}, {"last", "", "", ""}}},
        LoadCase{"MissingNameAndNullElement", R"([{"aeTitle":"A"}, null])",
                 {{"", "A", "", ""}, {"", "", "", ""}}},
        LoadCase{"BooleanAndRealMembers", R"([{"name":true,"port":1.5}])",
                 {{"true", "", "", "1.5"}}},
        LoadCase{"MalformedElementsSkipped",
                 R"([{"name":["x"]}, "text", 7, {"name":"ok","port":{"a":1}}, {"name":"kept"}])",
                 {{"kept", "", "", ""}}},
        LoadCase{"NotJson", "[{\"name\": ", {}}, LoadCase{"Empty", "", {}},
        LoadCase{"Scalar", "\"just text\"", {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DicomServerList, NestingBeyondTheParsersLimitLoadsNothing) {
  // The JSON parser throws rather than reports on this; a damaged setting must not end the run.
  ConfigManager::SetStringVariable("dicomServerJsonStr", std::string(100000, '['));
  EXPECT_TRUE(DICOMQuery::LoadServers().empty());
}

TEST(DicomPorts, ParsedLikeTheStoredTextsAreMeant) {
  struct Case {
    const char* text;
    int port;  // 0: refused
  };
  // Leading blanks and trailing letters are tolerated, so " 104abc" gives 104. "0104" is read as
  // decimal 104; taken as octal it would be 68. The range is 1 to 65535, and the 23-digit number
  // must be refused instead of wrapping round to some port that looks valid.
  for (const Case& c : {Case{"104", 104}, Case{" 104abc", 104}, Case{"0104", 104},
                        Case{"65535", 65535}, Case{"abc", 0}, Case{"", 0}, Case{"70000", 0},
                        Case{"0", 0}, Case{"-5", 0}, Case{"99999999999999999999999", 0}}) {
    unsigned short port = 0;
    std::string why;
    const bool ok = PACS::ParsePort(c.text, port, why);
    // The expected port doubles as the expected verdict: 0 stands for refusal, which works because
    // 0 is itself not an acceptable port.
    EXPECT_EQ(ok, c.port != 0) << c.text;
    if (ok) {
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      // A refusal has to quote the offending text, so a user can recognise the entry in the server
      // list.
      EXPECT_NE(why.find(c.text), std::string::npos) << why;
    }
  }
}

// ---------------------------------------------------------------------------
// Query and retrieve against dcmqrscp

class Archived : public ::testing::Test {
 protected:
  // Runs once for the suite, since all its tests share one archive and do no more than read from
  // it. Both ports are picked before the archive is constructed, because it is given them as the
  // places where its two move destinations listen.
  static void SetUpTestSuite() {
    s_files = new TempDir;
    s_velmoraPort = FreePort();
    s_storescpPort = FreePort();
    s_archive = new Archive(s_velmoraPort, s_storescpPort);
    // A second MR study of another patient, made from MR_small.
    Python("import pydicom, pydicom.data\n"
           "from pydicom.uid import generate_uid\n"
           "ds = pydicom.dcmread(pydicom.data.get_testdata_file('MR_small.dcm'))\n"
           "ds.StudyInstanceUID = '1.2.826.0.1.3680043.8.498.1'\n"
           "ds.SeriesInstanceUID = '1.2.826.0.1.3680043.8.498.2'\n"
           "ds.SOPInstanceUID = '1.2.826.0.1.3680043.8.498.3'\n"
           "ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID\n"
           "ds.PatientName = 'Wildcard^Second'\n"
           "ds.PatientID = 'P2'\n"
           "ds.StudyDescription = 'Second MR'\n"
           "ds.save_as('" + (*s_files / "mr2.dcm").string() + "')\n");
    // Three instances in three different studies. The tests depend on this: the full query expects
    // 3 entries, and retrieving one study expects exactly one file.
    s_archive->Store({PydicomFile("CT_small.dcm"), PydicomFile("MR_small.dcm"),
                      *s_files / "mr2.dcm"});
  }
  // The fixtures are raw pointers released here, so they end with the suite and not during static
  // destruction after main.
  static void TearDownTestSuite() {
    delete s_archive;
    delete s_files;
  }
  void SetUp() override {
    // A C-MOVE request names its destination by title and not by address, so the archive sends to
    // the port it was configured with. The client must listen on that same port, or a retrieve
    // would receive nothing.
    ConfigManager::SetIntVariable("dicomListenPort", s_velmoraPort);
    ConfigManager::SetIntVariable("dicomTimeout", 5);
  }
  // Reads s_archive, so it may be called only once SetUpTestSuite has run.
  static DicomServerInfo Server() {
    return {"archive", s_archive->AETitle(), "127.0.0.1", std::to_string(s_archive->Port())};
  }

  static inline TempDir* s_files = nullptr;
  static inline Archive* s_archive = nullptr;
  static inline unsigned short s_velmoraPort = 0;
  static inline unsigned short s_storescpPort = 0;
};

// Study Instance UIDs of two sample files, CT_small.dcm and MR_small.dcm. They have to match what
// those files contain.
const char* const kCtStudy = "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322";
const char* const kMrStudy = "1.3.6.1.4.1.5962.1.2.4.20040826185059.5457";

TEST_F(Archived, QueryListsEveryStudyAsFindscuDoes) {
  DicomQueryOutcome outcome;
  // A default-constructed DicomEntry sets no filter, so every study in the archive should match.
  const std::vector<DicomEntry> studies = DICOMQuery().Query(Server(), DicomEntry{}, &outcome);
  EXPECT_TRUE(outcome.complete) << outcome.message;
  std::set<std::string> ours;
  for (const DicomEntry& study : studies) ours.insert(study.studyID);
  const std::vector<std::string> listed = s_archive->FindStudyUIDs();
  // Compared as sets, because neither side promises an order. The count below is needed as well:
  // two empty lists would be equal, too.
  EXPECT_EQ(ours, std::set<std::string>(listed.begin(), listed.end()));
  EXPECT_EQ(ours.size(), 3u);
  for (const DicomEntry& study : studies) {
    // The CT carries a description; the first MR has none and comes back empty.
    if (study.studyID == kCtStudy) {
      EXPECT_EQ(study.studyDescription, "e+1");
    }
    if (study.studyID == kMrStudy) {
      EXPECT_EQ(study.studyDescription, "");
      EXPECT_EQ(study.name, "CompressedSamples^MR1");
    }
  }
}

TEST_F(Archived, NameFilterWithWildcardNarrowsTheList) {
  DicomEntry filter;
  // The pattern fits "Wildcard^Second" and not the CompressedSamples names of the other two
  // patients. The study it should find is the one made in SetUpTestSuite, so its UID, description
  // and patient ID are known from there.
  filter.name = "Wild*";
  DicomQueryOutcome outcome;
  const std::vector<DicomEntry> studies = DICOMQuery().Query(Server(), filter, &outcome);
  EXPECT_TRUE(outcome.complete) << outcome.message;
  ASSERT_EQ(studies.size(), 1u);
  EXPECT_EQ(studies[0].studyID, "1.2.826.0.1.3680043.8.498.1");
  EXPECT_EQ(studies[0].studyDescription, "Second MR");
  EXPECT_EQ(studies[0].id, "P2");
}

TEST_F(Archived, PatientNamesNeverReachTheLog) {
  // Created before the two calls so that it hears both. The query returns the names of all
  // patients and the retrieve handles a file carrying one, which makes both of them places where a
  // name could slip into a log line.
  RecordingSink log;
  DICOMQuery().Query(Server(), DicomEntry{});
  DICOMQuery().Load(Server(), "", kMrStudy);
  EXPECT_FALSE(log.Contains("CompressedSamples")) << log.Text();
  EXPECT_FALSE(log.Contains("Wildcard")) << log.Text();
}

TEST_F(Archived, RetrieveWritesOneFilePerInstanceAsStorescpReceivesIt) {
  DICOMQuery().Load(Server(), "", kMrStudy);
  const fs::path folder = DICOMQuery::RetrieveFolder();
  const std::vector<fs::path> files = FilesIn(folder);
  ASSERT_EQ(files.size(), 1u) << Names(files);
  // The name is the modality prefix "MR." followed by the instance's SOP Instance UID, not by its
  // study's.
  EXPECT_EQ(files[0].filename().string(), "MR.1.3.6.1.4.1.5962.1.1.4.1.1.20040826185059.5457");

  // The same study moved by movescu to storescp.
  TempDir received;
  // The title and port are those the archive knows as its second move destination. The process
  // logs into the folder it receives into, which is why the log is filtered out of the listing
  // below.
  Process storescp({"storescp", "-aet", "STORESCP", "-od", received.Path().string(),
                    std::to_string(s_storescpPort)},
                   received / "storescp.log");
  // The archive connects to storescp during the move, so movescu may not start before that port
  // answers.
  ASSERT_TRUE(PacsTest::WaitForPort(s_storescpPort));
  const auto moved = PacsTest::Run(
      "movescu -S -aem STORESCP -aec " + s_archive->AETitle() + " 127.0.0.1 " +
      std::to_string(s_archive->Port()) + " -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=" +
      kMrStudy);
  ASSERT_EQ(moved.status, 0) << moved.output;
  std::vector<fs::path> theirs;
  for (const fs::path& file : FilesIn(received.Path())) {
    if (file.filename() != "storescp.log") theirs.push_back(file);
  }
  ASSERT_EQ(theirs.size(), 1u) << Names(theirs);
  // The data sets are compared as dumps and not as file bytes, because two receivers may write
  // different meta headers around the same data set.
  EXPECT_EQ(PacsTest::DumpDataSet(files[0]), PacsTest::DumpDataSet(theirs[0]));

  // The file names the archive as its source and opens as a series with the
  // original's planes.
  DcmFileFormat format;
  ASSERT_TRUE(format.loadFile(files[0].c_str()).good());
  OFString source;
  format.getMetaInfo()->findAndGetOFString(DCM_SourceApplicationEntityTitle, source);
  EXPECT_EQ(std::string(source.c_str()), "ARCHIVE");
  DataProvider retrieved = OpenDICOMs({files[0].string()});
  DataProvider original = OpenDICOMs({PydicomFile("MR_small.dcm").string()});
  ASSERT_EQ(retrieved.GetSize(), original.GetSize());
  const glm::ivec3 size = original.GetSize();
  // Reads the first plane: the whole width and height, but a depth of 1. Sizes were asserted equal
  // above, so both calls ask for the same block.
  const Raster a = retrieved.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
  const Raster b = original.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
  // Equal byte counts are a precondition of the memcmp, which would otherwise read past the
  // shorter buffer.
  ASSERT_EQ(a.GetDataSize(), b.GetDataSize());
  EXPECT_EQ(0, std::memcmp(a.GetData(), b.GetData(), a.GetDataSize()));
}

TEST_F(Archived, EachRetrieveStartsFromAnEmptyFolder) {
  // The CT is retrieved just to leave a file behind. If the second retrieve did not clear the
  // folder, two files would be found.
  DICOMQuery().Load(Server(), "", kCtStudy);
  DICOMQuery().Load(Server(), "", kMrStudy);
  const std::vector<fs::path> files = FilesIn(DICOMQuery::RetrieveFolder());
  ASSERT_EQ(files.size(), 1u) << Names(files);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // survivor is the MR and not the CT.
  EXPECT_EQ(files[0].filename().string().rfind("MR.", 0), 0u);
}

TEST_F(Archived, RetrieveOfAnUnknownStudyFails) {
  EXPECT_THROW(DICOMQuery().Load(Server(), "", "1.2.3.4.5"), DicomRetrieveError);
  // An earlier test of the same run may have left a file here, so this also shows that a retrieve
  // which fails clears the folder.
  EXPECT_TRUE(FilesIn(DICOMQuery::RetrieveFolder()).empty());
}

// Two log sinks that keep the calls they are given, as the host's and a
// test's sinks do.
template <int N>
struct KeptLog {
  // Formats into a local buffer before taking the lock, so the mutex covers just the append. Text
  // beyond 2047 characters is cut off.
  static void Sink(const char* format, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> lock(mutex);
    calls.emplace_back(text);
  }
  // Joins the calls without a separator, so a line delivered in several pieces reads as it would
  // in a log and a missing line end shows up.
  static std::string Text() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string joined;
    for (const std::string& call : calls) joined += call;
    return joined;
  }
  static inline std::mutex mutex;
  static inline std::vector<std::string> calls;
};

// The sink is replaced (the host and its tests do so) while a retrieve logs
// on another thread: every line of the retrieve lands whole in one sink or
// the other, none in the sink that was in place before.
TEST_F(Archived, ReplacingTheLogSinkDuringARetrieveLosesNoLine) {
  // The lists are static and would carry over when the test is repeated in the same process.
  KeptLog<0>::calls.clear();
  KeptLog<1>::calls.clear();
  // The sink is fetched before RecordingSink and the two kept sinks come into play, so the call
  // after the join can put it back.
  const LogFunc previous = GetLoggingFunc();
  RecordingSink before;
  SetLoggingFunc(&KeptLog<0>::Sink);
  std::atomic<bool> done{false};
  std::string failure;
  // An exception leaving a std::thread's function would terminate the whole program, so it is
  // carried out as text. The main thread reads that text after join, which makes the plain string
  // free of a race; the flag is polled during the run and therefore atomic.
  std::thread retrieve([&] {
    try {
      DICOMQuery().Load(Server(), "", kMrStudy);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    done = true;
  });
  int replaced = 0;
  while (!done) {
    // Starts with KeptLog<1>, as KeptLog<0> is already in place, then alternates until the
    // retrieve ends.
    SetLoggingFunc(replaced % 2 ? &KeptLog<0>::Sink : &KeptLog<1>::Sink);
    ++replaced;
    std::this_thread::yield();
  }
  retrieve.join();
  SetLoggingFunc(previous);
  ASSERT_EQ(failure, "");
  EXPECT_EQ(FilesIn(DICOMQuery::RetrieveFolder()).size(), 1u);
  // If the retrieve had ended before the first swap, the test would have shown nothing about
  // replacing the sink.
  EXPECT_GT(replaced, 0);
  const std::string kept[2] = {KeptLog<0>::Text(), KeptLog<1>::Text()};
  // A line's prefix, text and end reach the sink that was read for it.
  for (const std::string& text : kept) {
    // Either sink may have been in place too briefly to get a line, so an empty text is allowed. A
    // text that does not end in a newline would mean that a line's end went to the other sink.
    if (!text.empty()) {
      EXPECT_EQ(text.back(), '\n') << text;
    }
  }
  for (const char* line :
       {"Requesting Association with", "Sub-Association Received", "Received Store Request",
        "Received Final Move Response", "instance(s) received."}) {
    // Which sink got a line depends on timing, so the search runs over both texts.
    EXPECT_NE((kept[0] + kept[1]).find(line), std::string::npos)
        << line << " is missing from\n" << kept[0] << "\n---\n" << kept[1];
  }
  // The sink replaced before the retrieve began must have heard nothing from it.
  EXPECT_EQ(before.Text(), "");
}

// ---------------------------------------------------------------------------
// The storage receiver, driven by DCMTK's own tools

class Receiver : public ::testing::Test {
 protected:
  void SetUp() override {
    // The receiver is compiled into this program; its lines go to the
    // engine's log, as the loaded module's do.
    PACS::SetModuleLogSink([](int level, const char* line) { Print(level, "%s", line); });
    m_port = FreePort();
    ASSERT_TRUE(ASC_initializeNetwork(NET_ACCEPTORREQUESTOR, m_port, 5, &m_net).good());
    m_context.outputFolder = m_folder.Path().string();
    m_context.peerAddresses = {"127.0.0.1"};
    m_context.peerAETitle = "ARCHIVE";
    m_context.ownAETitle = "VELMORA";
    m_context.timeoutSeconds = 5;
    // 64 shifted left by 20 is 67108864 bytes, or 64 MiB. A test that needs a smaller bound lowers
    // it for itself, since every test gets a new fixture.
    m_context.maxInstanceBytes = 64ull << 20;
    // The move's loop in small: accept or serve whatever is waiting.
    m_pump = std::thread([this] {
      T_ASC_Association* sub = nullptr;
      while (!m_stop) {
        if (sub == nullptr ? ASC_associationWaiting(m_net, 0) : ASC_dataWaiting(sub, 0)) {
          PACS::onSubAssociation(&m_context, m_net, &sub);
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
      // Stopping can find an association still open. It is closed here, by the thread that owns it
      // and before TearDown drops the network.
      if (sub != nullptr) {
        ASC_abortAssociation(sub);
        ASC_dropSCPAssociation(sub);
        ASC_destroyAssociation(&sub);
      }
    });
  }
  void TearDown() override {
    // The order matters: the pump uses m_net until it has ended, so the network is dropped after
    // the join.
    m_stop = true;
    m_pump.join();
    ASC_dropNetwork(&m_net);
  }
  // DCMTK's tools expect options first, then the peer's host and port, then the files. Hence the
  // command carries the options and the files come separately. The text goes through a shell, so
  // callers quote the paths.
  VelmoraTest::CommandResult Tool(const std::string& command, const std::string& files = "") {
    return PacsTest::Run(command + " 127.0.0.1 " + std::to_string(m_port) + " " + files);
  }
  std::vector<fs::path> Files() { return FilesIn(m_folder.Path()); }

  // A C-STORE whose request and data set the test chooses, sent as a peer
  // that storescu cannot be: the answer's status.
  Uint16 RawStore(const std::string& requestUID, DcmDataset& dataset) {
    T_ASC_Network* net = nullptr;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot be
    // used in a function that returns a status.
    EXPECT_TRUE(ASC_initializeNetwork(NET_REQUESTOR, 0, 5, &net).good());
    T_ASC_Parameters* params = nullptr;
    ASC_createAssociationParameters(&params, 16384);
    // The titles are the ones the receiver accepts, so the answer depends on the request and data
    // set alone.
    ASC_setAPTitles(params, "ARCHIVE", "VELMORA", nullptr);
    const std::string address = "127.0.0.1:" + std::to_string(m_port);
    ASC_setPresentationAddresses(params, "localhost", address.c_str());
    const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax};
    // DICOM requires odd presentation context IDs. The store call below has to name the same ID,
    // 1.
    ASC_addPresentationContext(params, 1, UID_CTImageStorage, syntaxes, 1);
    T_ASC_Association* assoc = nullptr;
    // Returned when no association comes about or no answer arrives. It differs from every status
    // the tests expect, so a failed exchange cannot pass for a refusal.
    Uint16 status = 0xFFFF;
    if (ASC_requestAssociation(net, params, &assoc).good()) {
      T_DIMSE_C_StoreRQ request{};
      request.MessageID = assoc->nextMsgID++;
      OFStandard::strlcpy(request.AffectedSOPClassUID, UID_CTImageStorage,
                          sizeof request.AffectedSOPClassUID);
      // Copies the UID unchecked, cutting it at the field's size if need be, so a test can send
      // text that is not a UID at all.
      OFStandard::strlcpy(request.AffectedSOPInstanceUID, requestUID.c_str(),
                          sizeof request.AffectedSOPInstanceUID);
      request.DataSetType = DIMSE_DATASET_PRESENT;
      request.Priority = DIMSE_PRIORITY_MEDIUM;
      T_DIMSE_C_StoreRSP response{};
      DcmDataset* detail = nullptr;
      if (DIMSE_storeUser(assoc, 1, &request, nullptr, &dataset, nullptr, nullptr,
                          DIMSE_NONBLOCKING, 10, &response, &detail)
              .good()) {
        status = response.DimseStatus;
      }
      // DCMTK allocates the status detail if the peer sends one and leaves it to the caller.
      // Without one the pointer stays null, and deleting null does nothing.
      delete detail;
      ASC_releaseAssociation(assoc);
      ASC_destroyAssociation(&assoc);
    }
    ASC_dropNetwork(&net);
    return status;
  }

  TempDir m_folder;
  unsigned short m_port = 0;
  T_ASC_Network* m_net = nullptr;
  PACS::ReceiverContext m_context;
  // Written by the test's thread and read by the pump's, hence atomic.
  std::atomic<bool> m_stop{false};
  std::thread m_pump;
};

TEST_F(Receiver, AnswersEcho) {
  const auto echo = Tool("echoscu -aet ARCHIVE -aec VELMORA");
  EXPECT_EQ(echo.status, 0) << echo.output;
}

TEST_F(Receiver, SameInstanceTwiceIsOverwrittenWithAWarning) {
  RecordingSink log;
  const std::string ct = PydicomFile("CT_small.dcm").string();
  // One storescu call sends the file twice. Both copies carry the same SOP Instance UID and so the
  // same file name, and the second must still be answered with success.
  const auto stored = Tool("storescu -aet ARCHIVE -aec VELMORA", "'" + ct + "' '" + ct + "'");
  EXPECT_EQ(stored.status, 0) << stored.output;
  const std::vector<fs::path> files = Files();
  ASSERT_EQ(files.size(), 1u) << Names(files);
  EXPECT_TRUE(log.Contains("DICOM file already exists, overwriting: " + files[0].string()))
      << log.Text();
}

TEST_F(Receiver, Jpeg2000IsPreferredAndKept) {
  // With -xv storescu proposes JPEG 2000 lossless alongside the uncompressed syntaxes, so the
  // receiver really has a choice to make.
  const auto stored = Tool("storescu -xv -aet ARCHIVE -aec VELMORA",
                           "'" + PydicomFile("MR_small_jp2klossless.dcm").string() + "'");
  EXPECT_EQ(stored.status, 0) << stored.output;
  const std::vector<fs::path> files = Files();
  ASSERT_EQ(files.size(), 1u) << Names(files);
  DcmFileFormat format;
  ASSERT_TRUE(format.loadFile(files[0].c_str()).good());
  // getOriginalXfer gives the syntax the file was read in, so this would notice if the pixel data
  // had been decompressed on the way to disk.
  EXPECT_EQ(format.getDataset()->getOriginalXfer(), EXS_JPEG2000LosslessOnly);
}

TEST_F(Receiver, RequestsThatCannotBeKeptGetTheirStatus) {
  DcmFileFormat ct;
  ASSERT_TRUE(ct.loadFile(PydicomFile("CT_small.dcm").c_str()).good());
  OFString uid;
  ct.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);

  RecordingSink log;
  // A request UID that is no UID: nothing written, whatever it would name.
  EXPECT_EQ(RawStore("../../escape", *ct.getDataset()), STATUS_STORE_Error_CannotUnderstand);
  EXPECT_TRUE(Files().empty()) << Names(Files());
  EXPECT_FALSE(fs::exists(m_folder.Path().parent_path() / "escape"));

  // A data set of another instance than its request: kept under the
  // request's name, answered "does not match".
  EXPECT_EQ(RawStore("1.2.3.4", *ct.getDataset()), STATUS_STORE_Error_DataSetDoesNotMatchSOPClass);
  EXPECT_TRUE(fs::exists(m_folder / "CT.1.2.3.4"));

  // A data set without SOP Instance UID: "bad DICOM file".
  DcmDataset missing(*ct.getDataset());
  // Works on a copy, since the complete data set is sent again below. remove only detaches the
  // element and hands it to the caller, who must delete it.
  delete missing.remove(DCM_SOPInstanceUID);
  EXPECT_EQ(RawStore(uid.c_str(), missing), STATUS_STORE_Error_CannotUnderstand);
  EXPECT_TRUE(log.Contains(std::string("bad DICOM file: CT.") + uid.c_str())) << log.Text();

  // An instance above the bound is refused and not kept.
  m_context.maxInstanceBytes = 1024;
  // This UID has not been used before, so a file of that name could come from no other request in
  // the test.
  EXPECT_EQ(RawStore("1.2.3.5", *ct.getDataset()), STATUS_STORE_Refused_OutOfResources);
  EXPECT_FALSE(fs::exists(m_folder / "CT.1.2.3.5"));
}

TEST_F(Receiver, StrangersAreRejected) {
  const std::string ct = "'" + PydicomFile("CT_small.dcm").string() + "'";
  // Wrong called title, wrong calling title.
  for (const std::string& titles : {std::string("-aet ARCHIVE -aec SOMEONE"),
                                    std::string("-aet INTRUDER -aec VELMORA")}) {
    // A new sink for every round, so the message of the first rejection cannot satisfy the check
    // of the second.
    RecordingSink log;
    const auto stored = Tool("storescu " + titles, ct);
    EXPECT_NE(stored.status, 0) << titles;
    EXPECT_NE(stored.output.find("Association Rejected"), std::string::npos) << stored.output;
    EXPECT_TRUE(log.Contains("Rejected a sub-association from 127.0.0.1")) << log.Text();
  }
  // The right titles from another address.
  const unsigned short relayPort = FreePort();
  TempDir scratch;
  Process relay({"/usr/bin/python3",
                 (VelmoraTest::SourceDir() / "tests/PACS/relay.py").string(),
                 std::to_string(relayPort), std::to_string(m_port), "127.0.0.3"},
                scratch / "relay.log");
  ASSERT_TRUE(PacsTest::WaitForPort(relayPort));
  RecordingSink log;
  const auto relayed = PacsTest::Run("storescu -aet ARCHIVE -aec VELMORA 127.0.0.1 " +
                                     std::to_string(relayPort) + " " + ct);
  EXPECT_NE(relayed.status, 0) << relayed.output;
  EXPECT_TRUE(log.Contains("Rejected a sub-association from 127.0.0.3")) << log.Text();
  // Covers all three attempts, as the folder is shared by the whole test.
  EXPECT_TRUE(Files().empty()) << Names(Files());
}

// ---------------------------------------------------------------------------
// velmora pacs, as a user runs it

class HostPacs : public ::testing::Test {
 protected:
  // Writes the host's settings: the server list and a short timeout.
  void Settings(const std::string& serversJson, int timeout = 2) {
    // The program is started with XDG_DATA_HOME set to m_home and looks for its config.xml in this
    // subfolder.
    const fs::path folder = m_home / "Velmora";
    fs::create_directories(folder);
    std::string escaped;
    // The JSON becomes an XML attribute value, so {"name" is written as {&quot;name&quot;. Going
    // character by character keeps the inserted ampersands from being escaped again. A newline
    // needs its character reference because XML parsers turn a literal one in an attribute into a
    // blank.
    for (const char c : serversJson) {
      if (c == '"') escaped += "&quot;";
      else if (c == '&') escaped += "&amp;";
      else if (c == '<') escaped += "&lt;";
      else if (c == '\n') escaped += "&#10;";
      else escaped += c;
    }
    VelmoraTest::WriteFileBytes(
        folder / "config.xml",
        "<?xml version=\"1.0\"?>\n<config>\n\t<int name=\"dicomTimeout\" value=\"" +
            std::to_string(timeout) + "\" />\n\t<string name=\"aeTitle\" value=\"VELMORA\" />\n"
            "\t<string name=\"dicomServerJsonStr\" value=\"" + escaped + "\" />\n</config>\n");
  }
  // Builds a list of one server named "s", the name the commands below use. The values are
  // inserted without JSON escaping, so they must not hold quotes or backslashes.
  static std::string One(const std::string& host, const std::string& ae, const std::string& port) {
    return "[{\"name\":\"s\",\"aeTitle\":\"" + ae + "\",\"host\":\"" + host + "\",\"port\":\"" +
           port + "\"}]";
  }
  VelmoraTest::CommandResult Velmora(const std::string& arguments) {
    // The variable is set for this one command and does not touch the test process. The arguments
    // reach a shell, so a caller may add redirections. VELMORA_HOST_BINARY is a string literal
    // that is joined to its neighbours.
    return PacsTest::Run("XDG_DATA_HOME='" + m_home.Path().string() + "' " VELMORA_HOST_BINARY
                         " pacs " + arguments,
                         90);
  }
  TempDir m_home;
};

TEST_F(HostPacs, ServersAndAETitleAreKeptInTheSettings) {
  // Settings is not called here: the test starts from an empty home, and the program has to create
  // its own settings file.
  EXPECT_EQ(Velmora("servers add main ARCHIVE 127.0.0.1 11112").status, 0);
  EXPECT_EQ(Velmora("servers add second OTHER pacs.local 104").status, 0);
  const auto listed = Velmora("servers");
  EXPECT_EQ(listed.status, 0);
  EXPECT_LT(listed.output.find("main"), listed.output.find("second")) << listed.output;
  EXPECT_NE(listed.output.find("11112"), std::string::npos) << listed.output;
  EXPECT_EQ(Velmora("servers remove main").status, 0);
  EXPECT_EQ(Velmora("servers").output.find("main"), std::string::npos);
  // Removing a name that is no longer listed is an error and not a silent success.
  EXPECT_EQ(Velmora("servers remove main").status, 1);
  EXPECT_EQ(Velmora("servers add bad ARCHIVE h 70000").status, 1);

  EXPECT_EQ(Velmora("ae-title").output, "VELMORA\n");
  EXPECT_EQ(Velmora("ae-title MYSTATION").status, 0);
  EXPECT_EQ(Velmora("ae-title").output, "MYSTATION\n");
  // An AE title has at most 16 characters and this one has 20. The check of the file below then
  // also shows that the refused title did not replace MYSTATION.
  EXPECT_EQ(Velmora("ae-title WAY_TOO_LONG_A_TITLE").status, 1);
  const std::string config = VelmoraTest::ReadFileBytes(m_home / "Velmora/config.xml");
  EXPECT_NE(config.find("name=\"aeTitle\" value=\"MYSTATION\""), std::string::npos) << config;
}

TEST_F(HostPacs, QueryThenRetrieveThenConvert) {
  const unsigned short listen = FreePort();
  // The archive is told the port its moves go to, and the retrieve below must pass the same number
  // with --port.
  Archive archive(listen, FreePort());
  ASSERT_TRUE(archive.Store({PydicomFile("CT_small.dcm")}));
  // Ten seconds instead of the default two, since here the exchanges have to succeed.
  Settings(One("127.0.0.1", "ARCHIVE", std::to_string(archive.Port())), 10);

  const auto query = Velmora("query s");
  ASSERT_EQ(query.status, 0) << query.output;
  EXPECT_NE(query.output.find(kCtStudy), std::string::npos) << query.output;
  // Patient names stay out of the table unless --show-patient asks for them.
  EXPECT_EQ(query.output.find("CompressedSamples"), std::string::npos) << query.output;
  // The quotes hand the program an empty modality, which must not filter the study out.
  const auto shown = Velmora("query s --show-patient --modality ''");
  EXPECT_NE(shown.output.find("CompressedSamples^CT1"), std::string::npos) << shown.output;

  const auto retrieve =
      Velmora("retrieve s " + std::string(kCtStudy) + " --port " + std::to_string(listen) +
              " 2>/dev/null");
  ASSERT_EQ(retrieve.status, 0) << retrieve.output;
  const fs::path folder = m_home / "Velmora/TempDCM";
  EXPECT_EQ(retrieve.output, folder.string() + "\n");
  ASSERT_EQ(FilesIn(folder).size(), 1u);
  const auto convert =
      PacsTest::Run(std::string(VELMORA_HOST_BINARY) + " convert '" + folder.string() + "' '" +
                    (m_home / "ct").string() + "'");
  EXPECT_EQ(convert.status, 0) << convert.output;
}

// Standard output carries the table only when the query succeeded: a
// header alone would read as "no studies found".
TEST_F(HostPacs, AFailedQueryPrintsNothingOnStandardOutput) {
  // A free port has no listener, so the connection fails.
  Settings(One("127.0.0.1", "ARCHIVE", std::to_string(FreePort())));
  const TempDir scratch;
  // Standard error goes to a file, which leaves just standard output in result.output.
  const auto result = Velmora("query s 2>'" + (scratch / "stderr.txt").string() + "'");
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_EQ(result.output, "");
  EXPECT_NE(VelmoraTest::ReadFileBytes(scratch / "stderr.txt").find("query of \"s\" failed"),
            std::string::npos);
}

// The label picks the branch that sets up the peer in the test's body and also names the test, so
// a new row needs a branch of its own there.
struct BadPeer {
  const char* label;
  const char* command;  // "query" or "retrieve"
  const char* expected;  // in the message
};

// HostPacs already derives from ::testing::Test. TestWithParam would bring in a second copy of
// that base, so the parameter interface is added alone.
class HostPacsBadPeers : public HostPacs, public ::testing::WithParamInterface<BadPeer> {};

TEST_P(HostPacsBadPeers, EndPromptlyWithAMessageAndExit1) {
  const std::string label = GetParam().label;
  // Declared outside the branches so that the peer and the busy socket last until the command has
  // finished.
  std::unique_ptr<Archive> archive;
  std::unique_ptr<Process> peer;
  int busy = -1;
  const unsigned short listen = FreePort();
  const TempDir scratch;
  if (label == "PortNotANumber") {
    Settings(One("127.0.0.1", "ARCHIVE", "abc"));
  } else if (label == "PortOutOfRange") {
    Settings(One("127.0.0.1", "ARCHIVE", "70000"));
  } else if (label == "ClosedPort") {
    Settings(One("127.0.0.1", "ARCHIVE", std::to_string(FreePort())));
  } else if (label == "AssociationRejected") {
    archive = std::make_unique<Archive>(listen, FreePort());
    // The archive is up and reachable but does not go by this title, so it is the association that
    // fails and not the connection.
    Settings(One("127.0.0.1", "UNKNOWN", std::to_string(archive->Port())));
  } else if (label == "SilentServer" || label == "AbortsMidMove") {
    const unsigned short port = FreePort();
    peer = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/python3",
                                 (VelmoraTest::SourceDir() / "tests/PACS/fake_dicom_server.py")
                                     .string(),
                                 std::to_string(port),
                                 label == "SilentServer" ? "silent" : "abort-move"},
        scratch / "peer.log");
    // Without the wait, the silent server could be mistaken for a closed port: both rows expect
    // the same message.
    ASSERT_TRUE(PacsTest::WaitForPort(port));
    Settings(One("127.0.0.1", "ARCHIVE", std::to_string(port)));
  } else if (label == "ListenPortBusy") {
    archive = std::make_unique<Archive>(listen, FreePort());
    archive->Store({PydicomFile("CT_small.dcm")});
    Settings(One("127.0.0.1", "ARCHIVE", std::to_string(archive->Port())));
    // Holds the port the program needs for receiving. The zeroed address means all interfaces. The
    // call after the bind needs its :: because the local variable listen hides the function.
    busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listen);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::listen(busy, 1);
  } else if (label == "MalformedServerList") {
    // The text breaks off before its closing braces, so no server is loaded and the lookup of "s"
    // is what fails.
    Settings("[{\"name\": [\"s\"]");
  }
  // Both are C strings at heart; wrapping one in std::string compares the text and not the
  // addresses.
  const std::string command = GetParam().command == std::string("query")
                                  ? "query s"
                                  : "retrieve s " + std::string(kCtStudy) + " --port " +
                                        std::to_string(listen);
  const auto result = Velmora(command);
  // Closed after the run, since the port has to stay taken while the program tries to use it.
  if (busy >= 0) ::close(busy);
  EXPECT_EQ(result.status, 1) << result.output;  // 124 would be a hang
  EXPECT_NE(result.output.find(GetParam().expected), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostPacsBadPeers,
    ::testing::Values(BadPeer{"PortNotANumber", "query", "port \"abc\" is not a number"},
                      BadPeer{"PortOutOfRange", "retrieve", "port \"70000\" is outside 1-65535"},
                      BadPeer{"ClosedPort", "query", "Unable to negotiate association"},
                      BadPeer{"AssociationRejected", "retrieve", "rejected the association"},
                      BadPeer{"SilentServer", "query", "Unable to negotiate association"},
                      BadPeer{"AbortsMidMove", "retrieve", "aborted the association"},
                      BadPeer{"ListenPortBusy", "retrieve", "cannot create network on port"},
                      BadPeer{"MalformedServerList", "query", "no server named \"s\""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
