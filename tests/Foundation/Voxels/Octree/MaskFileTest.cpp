// The driver's mask octree file: a fresh file and its backup checked by a
// separate struct parser, reservations and offsets, demo mode, recovery of a
// damaged tail, damaged and foreign files, read-only files, and the mask-id
// queries; what the driver writes is read back by project storage's reader.

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ConfigSettings/ConfigManager.h"
#include "FuzzBodies.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "OctreeTestSupport.h"
#include "ProjectFileIO/MaskOctreeReader.h"
#include "ProjectFileIO/StorageTestSupport.h"
#include "support/TestSupport.h"

namespace {

class MaskFilePlacement : public VolumePlacement {
 public:
  void GetBoundingBox(float box[6]) const override {
    const float b[6] = {0, 0, 0, 1, 1, 1};
    std::copy(b, b + 6, box);
  }
  float GetScale() const override { return 1.0f; }
  glm::mat4 GetModelMatrix() const override { return glm::mat4(1.0f); }
  glm::mat4 GetInverseModelMatrix() const override { return glm::mat4(1.0f); }
};

// Make sets m_project, and Open, Vlk, Mib and Parse all work on it, so Make comes first in a test
// and a later Make turns them to the new project.
class MaskFileTest : public StorageTest::StorageFixture {
 protected:
  void SetUp() override {
    StorageTest::StorageFixture::SetUp();
    m_gl.SetUpContext();
    ConfigManager::SetBoolVariable("demoMode", false);
    m_renderer.SetMaskPreviewEnabled(false);
  }
  void TearDown() override {
    ConfigManager::SetBoolVariable("demoMode", false);
    m_gl.TearDownContext();
  }
  ProjectIO::Project Make(const std::string& name, glm::ivec3 block = glm::ivec3(8), int h = 1) {
    m_project = Write(name, StorageTest::SmallLayout(8, h, 1, ProjectIO::UINT8,
                                                     ProjectIO::SingleChannel, block));
    return m_project;
  }
  // Each call builds a new driver on the current project, which is how the tests reopen a mask
  // file and see what was really stored in it.
  std::shared_ptr<OctreeDriver> Open() {
    auto driver = OctreeDriver::Create();
    driver->Init(m_project, &m_placement, nullptr, &m_renderer, nullptr, false);
    return driver;
  }
  std::filesystem::path Vlk() const { return m_project.GetPathToVlkFile().string(); }
  std::filesystem::path Mib() const {
    std::filesystem::path p = Vlk();
    // The backup lies beside the mask file, with the same stem and the extension .mib.
    return p.parent_path() / (p.stem().string() + ".mib");
  }
  std::string Parse() {
    // The parser is a separate program and shares no code with the driver, so a mistake in the
    // layout cannot cancel itself out. Its error output is merged in and so reaches the failure
    // message.
    const VelmoraTest::CommandResult r = VelmoraTest::RunCommand(
        "/usr/bin/python3 " +
        (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Octree/parse_mask_file.py").string() +
        " " + Vlk().string() + " " + Mib().string() + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }
  // What the ROI manager's job writes at a reserved offset: one record.
  void WriteRecord(uint64_t offset, int frame, int node, uint16_t fill, uint64_t keep = ~0ull) {
    // The body is 8 cubed voxels of two bytes, 1024 in all, so this helper fits 8-cubed mask
    // blocks and no others. With a 4-byte start marker, 16 bytes of fields and a 4-byte end marker
    // the record takes 1048 bytes.
    const uint64_t body = 2ull * 8 * 8 * 8;
    std::string record(body + 24, '\0');
    const uint32_t start = 0x75677666, end = 0x46687869;
    const int32_t fields[4] = {static_cast<int32_t>(body), frame, node, 2};
    std::memcpy(&record[0], &start, 4);
    std::memcpy(&record[4], fields, 16);
    for (uint64_t i = 0; i < body / 2; ++i) {
      // The voxels cycle through fill, fill + 1 and fill + 2, so one record holds three different
      // ids.
      const uint16_t v = static_cast<uint16_t>(fill + (i % 3));
      std::memcpy(&record[20 + 2 * i], &v, 2);
    }
    std::memcpy(&record[20 + body], &end, 4);
    // The default keeps the whole record; a smaller value cuts it off like an interrupted write,
    // and the end marker is then missing.
    if (keep < record.size()) record.resize(keep);
    // Opening for both input and output keeps the existing bytes, whereas output alone would empty
    // the file. It does not create a missing file, so a driver must have made it already.
    std::fstream f(Vlk(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(record.data(), static_cast<std::streamsize>(record.size()));
  }

  struct GL : VelmoraTest::SceneGLTest {
    void SetUpContext() { SetUp(); }
    void TearDownContext() { TearDown(); }
    void TestBody() override {}
  } m_gl;
  MaskFilePlacement m_placement;
  DenseVoxelRenderer m_renderer;
  ProjectIO::Project m_project;
};

TEST_F(MaskFileTest, FreshFileIsHeadersAndAnEmptyTableWithItsBackup) {
  Make("fresh");
  auto driver = Open();
  ASSERT_TRUE(std::filesystem::exists(Vlk()));
  ASSERT_TRUE(std::filesystem::exists(Mib()));
  // K = 8, h = 1: 9 nodes, one frame: capacity 16.
  const uint64_t size = 36 + 24 + 8 * 16;
  // That is 36 bytes of header, 16 slots of 8 bytes and 24 bytes around them, 188 in all. The
  // capacity is the smallest power of two that holds 9 nodes.
  EXPECT_EQ(std::filesystem::file_size(Vlk()), size);
  EXPECT_EQ(Parse(),
            "magic=0x5eda8a6d version=2 block=8,8,8 frames=1 height=1 channels=1 type=1 "
            "capacity=16 nodes=9 count=16 nonzero=0 dataend=36 tag=INDX tableoffset=36 size=" +
                std::to_string(size) + " backup=36," + std::to_string(size) + ",1\n");
  // A second opening of the healthy file changes nothing.
  const std::string before = VelmoraTest::ReadFileBytes(Vlk());
  // The first driver is still alive here, so opening the file a second time must not depend on the
  // first having closed it.
  auto again = Open();
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Vlk()), before);
  // InitMaskOctreeFile never cuts an existing file short.
  EXPECT_FALSE(driver->InitMaskOctreeFile());
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Vlk()), before);
}

TEST_F(MaskFileTest, ThirtyCubedBricksGiveThirtyTwoCubedMaskBlocksAndReservations) {
  // Project storage keeps bricks at multiples of 4; the rounding still
  // covers any brick the driver is handed.
  EXPECT_EQ(OctreeDriver::MaskBlockSizeFor(glm::ivec3(30)), glm::ivec3(32));
  // Each axis goes up to the next multiple of 4 on its own: 17 becomes 20, 5 becomes 8, and 16
  // stays.
  EXPECT_EQ(OctreeDriver::MaskBlockSizeFor(glm::ivec3(17, 16, 5)), glm::ivec3(20, 16, 8));
  MaskFile::Geometry thirty;
  thirty.maskBlockSize = OctreeDriver::MaskBlockSizeFor(glm::ivec3(30));
  // A block of 32 cubed two-byte voxels is 65536 bytes, and the record adds 24.
  EXPECT_EQ(thirty.BlockBytes() + MaskFile::kRecordOverhead, 65560u);

  Make("thirty", glm::ivec3(32));
  auto driver = Open();
  EXPECT_EQ(driver->GetMaskBlockSize(), glm::ivec3(32));
  EXPECT_EQ(driver->GetMaskBrickBytes(), 65536);
  driver->AppendMaskBlock(0, 0);
  // A reservation takes the current end of the data as its offset, 36 in a fresh file, and moves
  // that end on by one record.
  EXPECT_EQ(driver->GetOctreeBlockEntryOffset(0, 0), 36);
  EXPECT_EQ(driver->GetMaskIndexCopy().GetDataEnd(), 36u + 65560u);
  driver->AppendMaskBlock(0, 0);
  // Reserving the same node again keeps its place; a second reservation would orphan the first
  // record and let the file grow with each edit.
  EXPECT_EQ(driver->GetMaskIndexCopy().GetDataEnd(), 36u + 65560u);
  driver->AppendMaskBlock(0, 4);
  EXPECT_EQ(driver->GetOctreeBlockEntryOffset(0, 4), 36 + 65560);
  // Outdated entries: the bit is not part of the offset.
  driver->SetMaskIndexEntry(0, 2, 1001);
  // The lowest bit of an entry marks it as outdated, so 1001 means offset 1000. This works because
  // real offsets are even: the data starts at 36 and record sizes are even.
  EXPECT_EQ(driver->GetOctreeBlockEntryOffset(0, 2), 1000);
  // The path offset points at the voxels, past the start marker and fields: 1000 + 20.
  EXPECT_EQ(driver->GetOctreeBlockOffsetByPath(2), 1020);
  driver->MarkMaskBlockAsUpToDate(2);
  EXPECT_EQ(driver->GetMaskIndexCopy().Offsets()[2], 1000u);
  // Out of the table: refused, nothing changes.
  VelmoraTest::RecordingSink log;
  // Nodes run from 0 to 8 and the project has one frame, so the first call fails on the node and
  // the second on the frame.
  driver->AppendMaskBlock(0, 9);
  driver->AppendMaskBlock(5, 0);
  EXPECT_TRUE(log.Contains("Out of index."));
}

TEST_F(MaskFileTest, DemoModeWritesNothing) {
  Make("demo");
  auto driver = Open();
  const std::string before = VelmoraTest::ReadFileBytes(Vlk());
  // Demo mode is switched on after the file was made, so the checks below show that an existing
  // file is left alone too.
  ConfigManager::SetBoolVariable("demoMode", true);
  driver->AppendMaskBlock(0, 1);
  EXPECT_FALSE(driver->InitMaskOctreeFile());
  // An entry of 0 means no block is reserved; it cannot be confused with a real offset, as data
  // starts at 36.
  EXPECT_EQ(driver->GetOctreeBlockEntryOffset(0, 1), 0);
  EXPECT_EQ(driver->GetMaskIndexCopy().GetDataEnd(), 36u);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Vlk()), before);

  // Nor is a mask file made for a project that has none.
  Make("demo2");
  auto other = Open();
  EXPECT_FALSE(std::filesystem::exists(Vlk()));
}

TEST_F(MaskFileTest, DamagedTailIsRecoveredKeepingCompleteLaterRecords) {
  Make("recover");
  {
    // The scope ends this driver before the file is opened again, so the second one has to work
    // from what is on disk.
    auto driver = Open();
    driver->AppendMaskBlock(0, 0);
    driver->AppendMaskBlock(0, 3);
    driver->AppendMaskBlock(0, 5);
    // The first record goes to 36, where the fresh file kept its table, and no
    // AppendMaskOctreeIndex call follows. The next opening therefore finds no valid table and
    // needs the backup.
    WriteRecord(static_cast<uint64_t>(driver->GetOctreeBlockEntryOffset(0, 0)), 0, 0, 10);
    WriteRecord(static_cast<uint64_t>(driver->GetOctreeBlockEntryOffset(0, 3)), 0, 3, 20);
    // A crash in the middle of the third record.
    WriteRecord(static_cast<uint64_t>(driver->GetOctreeBlockEntryOffset(0, 5)), 0, 5, 30, 500);
  }
  const uint64_t recordBytes = 1024 + 24;
  VelmoraTest::RecordingSink log;
  auto driver = Open();
  EXPECT_TRUE(log.Contains("The .vlk file has been recovered with last backup.")) << log.Text();
  EXPECT_EQ(driver->GetOctreeBlockEntryOffset(0, 0), 36);
  EXPECT_EQ(driver->GetOctreeBlockEntryOffset(0, 3), static_cast<int64_t>(36 + recordBytes));
  // The third record has 500 of its 1048 bytes, so its reservation is dropped and the node counts
  // as having no mask.
  EXPECT_EQ(driver->GetOctreeBlockEntryOffset(0, 5), 0);
  const std::string parsed = Parse();
  // The data now ends after two records, at 36 + 2 * 1048 = 2132, which is where the broken third
  // one began.
  EXPECT_NE(parsed.find("nonzero=2 dataend=" + std::to_string(36 + 2 * recordBytes) + " tag=INDX"),
            std::string::npos)
      << parsed;

  // Project storage's reader sees what the driver kept.
  MaskOctreeReader reader;
  reader.Init(m_project, ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(8), 1, 1);
  EXPECT_TRUE(reader.GetHasBlocks());
  EXPECT_TRUE(reader.DoesBlockExist(0, 3));
  EXPECT_FALSE(reader.DoesBlockExist(0, 5));

  // The kept record reads back into a texture with its voxels.
  VolumeTexture block = driver->GetMaskBlockFromFile(3);
  ASSERT_TRUE(block.IsValid());
  std::vector<uint16_t> voxels(512, 0);
  block.Bind(0);
  // A row of 8 two-byte voxels is 16 bytes, so the default pack alignment of 4 adds no padding and
  // 512 values are enough.
  glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, voxels.data());
  block.Unbind();
  EXPECT_EQ(voxels[0], 20);
  EXPECT_EQ(voxels[1], 21);
  // Voxel 5 holds 20 + 5 % 3 = 22.
  EXPECT_EQ(voxels[5], 22);
}

// A live project gains frames after its mask file was made: the file, whose
// table has room for fewer frames, still opens with its masks, and the new
// frames take masks of their own.
TEST_F(MaskFileTest, AFileMadeBeforeALiveProjectGrewKeepsItsMasks) {
  Make("before");
  // The paths are taken now because Vlk and Mib follow m_project, which is about to be replaced.
  const std::filesystem::path oneFrameVlk = Vlk(), oneFrameMib = Mib();
  {
    auto driver = Open();
    driver->AppendMaskBlock(0, 3);
    WriteRecord(static_cast<uint64_t>(driver->GetOctreeBlockEntryOffset(0, 3)), 0, 3, 20);
    // The table is written after the record, so this file is complete and its reopening is no
    // recovery.
    driver->AppendMaskOctreeIndex(false);
  }
  // The same project after growing to three frames: 27 slots, a table of 16.
  m_project = Write("grown", StorageTest::SmallLayout(8, 1, 3, ProjectIO::UINT8));
  // The grown project looks for a mask file under its own name, so the old pair is copied there.
  std::filesystem::copy_file(oneFrameVlk, Vlk());
  std::filesystem::copy_file(oneFrameMib, Mib());
  const std::string before = VelmoraTest::ReadFileBytes(Vlk());

  VelmoraTest::RecordingSink log;
  auto driver = Open();
  EXPECT_FALSE(log.Contains("mask")) << log.Text();
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Vlk()), before) << "opening rewrote the file";
  EXPECT_EQ(driver->GetOctreeBlockEntryOffset(0, 3), 36);
  // Frame 2, node 4 is slot 2 * 9 + 4 = 22, beyond the 16 in the file; it reads as empty and not
  // as an error.
  EXPECT_EQ(driver->GetOctreeBlockEntryOffset(2, 4), 0);
  driver->AppendMaskBlock(2, 4);
  // The new record goes right behind the one already stored, at 36 + 1048 = 1084.
  EXPECT_EQ(driver->GetOctreeBlockEntryOffset(2, 4), static_cast<int64_t>(36 + 1024 + 24));
  WriteRecord(static_cast<uint64_t>(driver->GetOctreeBlockEntryOffset(2, 4)), 2, 4, 40);
  driver->AppendMaskOctreeIndex(false);
  // Releasing the driver first makes the next one read the grown table from the file.
  driver.reset();

  auto again = Open();
  EXPECT_EQ(again->GetOctreeBlockEntryOffset(0, 3), 36);
  EXPECT_EQ(again->GetOctreeBlockEntryOffset(2, 4), static_cast<int64_t>(36 + 1024 + 24));
  // Three frames of 9 nodes need 27 slots, and the next power of two is 32.
  EXPECT_NE(Parse().find("capacity=32 nodes=9 count=32 nonzero=2"), std::string::npos) << Parse();
}

TEST_F(MaskFileTest, MaskIdQueriesReadTheRootBlock) {
  Make("ids");
  auto driver = Open();
  EXPECT_EQ(driver->GetNextUnusedMaskID(65535), 1);  // nothing stored yet
  driver->AppendMaskBlock(0, 0);
  // The literal 36 is the offset that the first reservation in a fresh file gets.
  WriteRecord(36, 0, 0, 1);  // ids 1, 2, 3
  driver->AppendMaskOctreeIndex(true);
  // The id queries work on the loaded root block, so the record and the table have to be written
  // before this call.
  driver->LoadMaskBlocks({0});
  EXPECT_EQ(driver->GetMaskTextureCount(), 1);
  EXPECT_EQ(driver->GetMaskIDCount(), 3);
  EXPECT_EQ(driver->GetNextUnusedMaskID(1), 4);
  // The highest stored id is 3, so asking from 1 gives 4. From 65535 there is no higher 16-bit id,
  // and the answer falls back to 4.
  EXPECT_EQ(driver->GetNextUnusedMaskID(65535), 4);
  // The answer lies above the id passed in, even though 5 itself is not stored.
  EXPECT_EQ(driver->GetNextUnusedMaskID(5), 6);
  // The file ends with the current table after a forced write.
  EXPECT_NE(Parse().find("nonzero=1 dataend=" + std::to_string(36 + 1048) + " tag=INDX"),
            std::string::npos);
}

TEST_F(MaskFileTest, ARecordWithoutItsMarkerLeavesTheGridUnchanged) {
  Make("marker");
  auto driver = Open();
  driver->AppendMaskBlock(0, 0);
  WriteRecord(36, 0, 0, 1);
  driver->AppendMaskOctreeIndex(true);
  // This overwrites the record's start marker and nothing else, so the refusal can come from the
  // marker alone.
  StorageTest::PutAt<uint32_t>(Vlk(), 36, 0x12345678u);
  VelmoraTest::RecordingSink log;
  driver->LoadMaskBlocks({0});
  EXPECT_TRUE(log.Contains("Failed to read block 0 : 0 header at 36")) << log.Text();
  EXPECT_FALSE(driver->GetMaskOctreeVoxelGrid(0).IsValid());
}

enum class Damage { Magic, BlockSize, TableCount, EntryBeyondFile, TableOffsetBeyondFile };

class BadMaskFileTest : public MaskFileTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(BadMaskFileTest, ReportedNamingTheFileAndLeftAsItWas) {
  Make("bad");
  { auto driver = Open(); }
  // With the backup present the driver could restore the file; without it, reporting the damage
  // and leaving the bytes alone is all that remains.
  std::filesystem::remove(Mib());
  const uint64_t tableOffset = 36;
  switch (GetParam()) {
    case Damage::Magic: StorageTest::PutAt<uint32_t>(Vlk(), 0, 0x5EDA8A6Eu); break;
    case Damage::BlockSize: StorageTest::PutAt<int32_t>(Vlk(), 8, 16); break;
    case Damage::TableCount:
      // Both counts get the same value, so they still agree with each other and the table has to
      // be refused for its size: 2^28 entries of 8 bytes are 2 GiB, in a file of 188 bytes.
      StorageTest::PutAt<int32_t>(Vlk(), tableOffset, 1 << 28);
      StorageTest::PutAt<int32_t>(Vlk(), tableOffset + 8, 1 << 28);
      break;
    case Damage::EntryBeyondFile:
      // Entries start 12 bytes into the table, so entry 2 lies at 36 + 12 + 16 = 64. The value is
      // even, so it reads as an up-to-date offset far past the end of the file.
      StorageTest::PutAt<uint64_t>(Vlk(), tableOffset + 12 + 8 * 2, 1ull << 40);
      break;
    case Damage::TableOffsetBeyondFile:
      // The 64-bit table offset starts 12 bytes before the end of the file, at 176 here.
      StorageTest::PutAt<uint64_t>(Vlk(), std::filesystem::file_size(Vlk()) - 12, 1ull << 50);
      break;
  }
  const std::string before = VelmoraTest::ReadFileBytes(Vlk());
  VelmoraTest::RecordingSink log;
  auto driver = Open();
  EXPECT_TRUE(log.Contains(Vlk().string()) || log.Contains("Vlk file is broken.")) << log.Text();
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Vlk()), before);
  // The damaged table must not leak into the driver; entry 2, the one spoilt in the
  // EntryBeyondFile case, reads as empty.
  EXPECT_EQ(driver->GetOctreeBlockEntryOffset(0, 2), 0);
  EXPECT_EQ(driver->GetNodeCount(), 9);  // the project still opened
}

INSTANTIATE_TEST_SUITE_P(Damages, BadMaskFileTest,
                         ::testing::Values(Damage::Magic, Damage::BlockSize, Damage::TableCount,
                                           Damage::EntryBeyondFile,
                                           Damage::TableOffsetBeyondFile));

TEST_F(MaskFileTest, BrokenFileWithDamagedBackupIsLeftAlone) {
  Make("badbackup");
  { auto driver = Open(); }
  // This leaves the 36-byte header and 4 bytes of the table, so the file cannot be opened without
  // its backup.
  StorageTest::Truncate(Vlk(), 40);
  StorageTest::PutAt<int32_t>(Mib(), 16, 3);  // capacity no power of two
  const std::string before = VelmoraTest::ReadFileBytes(Vlk());
  VelmoraTest::RecordingSink log;
  auto driver = Open();
  EXPECT_TRUE(log.Contains(".mib is damaged")) << log.Text();
  // Two damaged files give nothing to rebuild from, so the mask file keeps its bytes and is not
  // replaced by a fresh one.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Vlk()), before);
}

TEST_F(MaskFileTest, ReadOnlyFileRefusesEditsAndLosesNothing) {
  Make("readonly");
  { auto driver = Open(); }
  // The permissions change between the two openings: the first driver needs write access to create
  // the file, and the second meets it as read-only.
  std::filesystem::permissions(Vlk(), std::filesystem::perms::owner_read |
                                          std::filesystem::perms::group_read |
                                          std::filesystem::perms::others_read);
  const std::string before = VelmoraTest::ReadFileBytes(Vlk());
  auto driver = Open();
  VelmoraTest::RecordingSink log;
  driver->AppendMaskBlock(0, 1);
  EXPECT_TRUE(log.Contains("read-only")) << log.Text();
  // The refused reservation must not stay in memory either, or later writes would rely on a place
  // that the file never got.
  EXPECT_EQ(driver->GetOctreeBlockEntryOffset(0, 1), 0);
  driver->AppendMaskOctreeIndex(true);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Vlk()), before);
  // Adding the owner's write bit keeps the read bits set above, where replacing the permissions
  // would drop them.
  std::filesystem::permissions(Vlk(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

}  // namespace

namespace {

// The fuzz target's body over its seeds and kept regression inputs.
TEST(MaskFileFuzzReplay, SeedsAndRegressionsOpenOrRecoverWithoutFault) {
  int recovered = 0, healthy = 0;
  for (const char* root : {"fuzz/seeds/maskfile", "fuzz/regressions/maskfile"}) {
    const std::filesystem::path dir = VelmoraTest::SourceDir() / root;
    // A missing directory is skipped here, but the exact counts at the end still fail if the seeds
    // are not found.
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      // The trace adds the input's path to a gtest failure reported while that input is running.
      SCOPED_TRACE(entry.path().string());
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      const int outcome = VelmoraFuzz::MaskFileOneInput(
          reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      // Outcome 0 counts as healthy and 2 as recovered; other outcomes are not counted, and for
      // those inputs it is enough that the call returns.
      if (outcome == 0) ++healthy;
      if (outcome == 2) ++recovered;
    }
  }
  // The counts are exact, so adding a seed or regression input that opens or recovers means
  // changing them too.
  EXPECT_EQ(healthy, 2);
  EXPECT_EQ(recovered, 1);
}

}  // namespace
