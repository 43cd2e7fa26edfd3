// Signed projects: the signing trailer behind the block index, what a signed
// project answers, the full check of its content and signature, and damaged
// trailers.

#include "ProjectFileIO/SigningTrailer.h"
#include "ProjectFileIO/VolumeFileFormat.h"
#include "SigningTestSupport.h"
#include "StorageTestSupport.h"

namespace {

namespace fs = std::filesystem;
using ProjectIO::SignatureCheck;

// Tests call WriteUnsigned first, which fills `bricks` as well as the file, then sign or damage
// that file. ExpectBricksRead compares against the same map, so before a write it would loop over
// nothing and pass.
class SignedProject : public StorageTest::StorageFixture {
 protected:
  // A closed two-frame project; its bricks in `bricks`.
  fs::path WriteUnsigned(const std::string& name) {
    // Tree of 8 with one level below the root gives nodes 0 to 8, so two frames make 18 bricks.
    // The file has to be closed here, because the tests measure it, append to it and patch it by
    // path.
    WriteClosed(name, StorageTest::SmallLayout(8, 1, 2), &bricks);
    return VlgOf(name);
  }

  // The last argument of ReadSync keeps the block out of the cache, so each comparison is made
  // with bytes that come from the file and not from an earlier read.
  void ExpectBricksRead(const ProjectIO::Project& project) {
    for (const auto& [key, brick] : bricks) {
      EXPECT_TRUE(StorageTest::SameBytes(
          StorageTest::ReadSync(project, key.first, key.second, false), brick))
          << "frame " << key.first << " node " << key.second;
    }
  }

  // Drops the explanation; a test that checks the text calls VerifySignedProjectFile itself. The
  // default empty key list is enough for a self-signed file, while a file signed with a key then
  // answers UntrustedKey.
  SignatureCheck Verify(const fs::path& vlg, std::vector<ProjectIO::SigningKey> trusted = {}) {
    std::string why;
    return ProjectIO::VerifySignedProjectFile(vlg.string(), trusted, why);
  }

  StorageTest::Bricks bricks;
};

// The hash of bytes [8, end) computed by coreutils, independently of the
// engine.
std::string CoreutilsHash(const fs::path& file, uint64_t end) {
  // `head` cuts off the trailer and `tail -c +9` starts at the ninth byte, skipping bytes 0 to 7.
  // The header flags at offset 4 lie in that skipped part, so marking a file as signed leaves its
  // hash unchanged. The path stands in single quotes and must not contain one.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "head -c " + std::to_string(end) + " '" + file.string() + "' | tail -c +9 | sha256sum");
  // sha256sum prints 64 hexadecimal digits and then a name, which is cut off here. Empty output
  // yields an empty string and no exception, so it shows up as a hash mismatch.
  return result.output.substr(0, 64);
}

TEST_F(SignedProject, SelfSignedFixtureAnswersSignedWithItsHashAndReadsItsBlocks) {
  const fs::path vlg = WriteUnsigned("self");
  // Has to be measured before signing: the trailer is appended, so the old size is both where the
  // hashed range ends and where the trailer starts.
  const uint64_t signedEnd = fs::file_size(vlg);
  SigningTest::Sign(vlg, SigningTest::SelfSigned());
  ASSERT_EQ(fs::file_size(vlg), signedEnd + ProjectIO::kSigningTrailerBytes);

  EXPECT_TRUE(ProjectIO::CheckStandardProjectFile(vlg.string()));
  ProjectIO::Project project = ProjectIO::OpenProject(vlg.string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_TRUE(project.IsSigned());
  const std::string hash = project.GetProjectHash();
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash, CoreutilsHash(vlg, signedEnd));
  EXPECT_EQ(project.GetFrameCount(), 2);
  ExpectBricksRead(project);
  project.Close();

  EXPECT_EQ(Verify(vlg), SignatureCheck::Verified);
}

// The counterpart of the self-signed case: an unsigned file must open normally, and its
// verification must answer NotSigned, which is kept apart from a failed check.
TEST_F(SignedProject, UnsignedProjectAnswersFalseWithAnEmptyHash) {
  const fs::path vlg = WriteUnsigned("plain");
  EXPECT_FALSE(ProjectIO::CheckStandardProjectFile(vlg.string()));
  ProjectIO::Project project = ProjectIO::OpenProject(vlg.string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_FALSE(project.IsSigned());
  EXPECT_EQ(project.GetProjectHash(), "");
  project.Close();
  EXPECT_EQ(Verify(vlg), SignatureCheck::NotSigned);
}

TEST_F(SignedProject, AFlagWithoutATrailerIsNotSigned) {
  const fs::path vlg = WriteUnsigned("flagonly");
  // Overwrites the whole 32-bit flags word, so the bits that are to stay, such as the finished
  // index table, have to be written again together with the signed bit.
  StorageTest::PutAt<int32_t>(vlg, 4, 2 | ProjectIO::IO_INDEX_TABLE_DONE | ProjectIO::IO_SIGNED);
  EXPECT_TRUE(ProjectIO::CheckStandardProjectFile(vlg.string())) << "the header flag alone";
  ProjectIO::Project project = ProjectIO::OpenProject(vlg.string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  // The open project goes by the trailer and not by the header flag, which is why it disagrees
  // with CheckStandardProjectFile on the same file.
  EXPECT_FALSE(project.IsSigned());
  EXPECT_EQ(project.GetProjectHash(), "");
  project.Close();
  EXPECT_EQ(Verify(vlg), SignatureCheck::NotSigned);
}

// A path that cannot be examined gives the same false as an unsigned project; only the logged
// messages tell the two apart.
TEST_F(SignedProject, UndetectablePathReportsProjectFileIsInvalid) {
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(ProjectIO::CheckStandardProjectFile((tmp / "missing" / "x.vlg").string()));
  EXPECT_TRUE(log.Contains("Project file is invalid"));
  EXPECT_TRUE(log.Contains("projectType != STANDARD"));
}

TEST_F(SignedProject, ATamperedByteFailsVerificationWhileTheProjectStillOpens) {
  const fs::path vlg = WriteUnsigned("tampered");
  SigningTest::Sign(vlg, SigningTest::SelfSigned());
  // Establishes that the signed file was good, so the mismatch below can only come from the one
  // changed byte. That byte is at 36 + 20 + 16 = 72, well inside the hashed range that begins at
  // 8.
  ASSERT_EQ(Verify(vlg), SignatureCheck::Verified);
  // A byte inside the first record's body (behind the 36-byte header and
  // the 20-byte record header).
  StorageTest::FlipByte(vlg, 36 + 20 + 16);
  std::string why;
  EXPECT_EQ(ProjectIO::VerifySignedProjectFile(vlg.string(), {}, why),
            SignatureCheck::HashMismatch);
  EXPECT_NE(why.find("does not match the hash"), std::string::npos) << why;
  // The trailer itself is intact: the project opens and names itself signed;
  // the damaged brick is caught by its own checksum when read.
  VelmoraTest::RecordingSink log;
  ProjectIO::Project project = ProjectIO::OpenProject(vlg.string());
  EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_TRUE(project.IsSigned());
}

TEST_F(SignedProject, SignatureIsCheckedAgainstTrustedKeysOnly) {
  const fs::path vlg = WriteUnsigned("keyed");
  SigningTest::Trailer trailer;
  trailer.flags = ProjectIO::IO_SIGNED;
  // Taken while the file is still unsigned, because the digest must exist before SignDigest can
  // sign it, and key, signature and hash must all be in the trailer before Sign writes it.
  trailer.hash = SigningTest::ContentHash(vlg);
  SigningTest::SignDigest(7, trailer.hash, trailer.key, trailer.signature);
  SigningTest::Sign(vlg, trailer);

  std::array<uint8_t, 32> otherKey{};
  std::array<uint8_t, 64> otherSignature{};
  // Signs the same digest with another number, which yields a different key. The UntrustedKey
  // answers below therefore depend on the key alone and not on different content.
  SigningTest::SignDigest(9, trailer.hash, otherKey, otherSignature);

  EXPECT_EQ(Verify(vlg, {trailer.key}), SignatureCheck::Verified);
  // The matching key stands second, so the search must go on past a trusted key that does not
  // match.
  EXPECT_EQ(Verify(vlg, {otherKey, trailer.key}), SignatureCheck::Verified);
  EXPECT_EQ(Verify(vlg, {}), SignatureCheck::UntrustedKey) << "no key is built in";
  EXPECT_EQ(Verify(vlg, {otherKey}), SignatureCheck::UntrustedKey);

  // A signature byte changed: the hash still matches, the signature fails.
  const uint64_t signatureOffset =
      fs::file_size(vlg) - ProjectIO::kSigningTrailerBytes + 4 + 4 + 64 + 32;
  // The signature begins 4 + 4 + 64 + 32 = 104 bytes into the trailer and is 64 bytes long, so
  // this changes trailer byte 107, clear of the hash and the key before it.
  StorageTest::FlipByte(vlg, signatureOffset + 3);
  EXPECT_EQ(Verify(vlg, {trailer.key}), SignatureCheck::BadSignature);

  ProjectIO::Project project = ProjectIO::OpenProject(vlg.string());
  EXPECT_TRUE(project.IsSigned()) << "reading does not verify the signature";
  EXPECT_EQ(project.GetProjectHash(), trailer.hash);
}

TEST_F(SignedProject, SelfSignedVerificationIgnoresTheSignatureField) {
  const fs::path vlg = WriteUnsigned("zeros");
  SigningTest::Trailer trailer;
  trailer.flags = ProjectIO::IO_SELF_SIGNED;
  // Filled with a nonzero pattern so that Verified can only come out if the field is not examined.
  // The hash is left unset, so Sign must supply the right one for the check to pass.
  trailer.signature.fill(0x5A);
  SigningTest::Sign(vlg, trailer);
  EXPECT_EQ(Verify(vlg), SignatureCheck::Verified);
}

TEST_F(SignedProject, SignedProjectTakesNoLiveFrames) {
  const fs::path vlg = WriteUnsigned("frozen");
  SigningTest::Sign(vlg, SigningTest::SelfSigned());
  // Taken after signing, so the comparison at the end covers the trailer and the header flags as
  // well as the bricks.
  const std::string before = VelmoraTest::ReadFileBytes(vlg);
  {
    VelmoraTest::RecordingSink log;
    ProjectIO::Project project = ProjectIO::OpenProject(vlg.string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    const StorageTest::Layout layout = StorageTest::SmallLayout(8, 1, 2);
    // Frame 2 is the first one behind the existing frames 0 and 1, and the brick has the project's
    // own type and size. The refusal is thus due to the signature and not to a brick that does not
    // fit.
    EXPECT_FALSE(project.AddBlock(
        2, 0, StorageTest::MakeBrick(layout.RasterType(), layout.geometry.blockSize, 99),
        MemoryReservation()));
    EXPECT_TRUE(log.Contains("cannot take a new frame: it is signed"));
    EXPECT_FALSE(project.FinalizeConversion());
    EXPECT_EQ(project.GetFrameCount(), 2);
  }
  // Read only after the scope above has destroyed the project, so a write made while it closes
  // would be noticed too.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(vlg), before);
}

TEST_F(SignedProject, NoSingleByteFlipInTheTrailerServesWrongData) {
  const fs::path vlg = WriteUnsigned("flipped");
  SigningTest::Sign(vlg, SigningTest::SelfSigned());
  const std::string original = VelmoraTest::ReadFileBytes(vlg);
  const uint64_t start = original.size() - ProjectIO::kSigningTrailerBytes;
  // Every byte of the table's end and of the trailer's fixed fields; a few
  // of the hash, key and signature bytes, which are opaque to a reader.
  std::vector<uint64_t> offsets;
  // Twelve bytes of the table's end plus the eight bytes of fixed fields at the trailer's start:
  // 20 offsets, every one tried.
  for (uint64_t at = start - 12; at < start + 8; ++at) offsets.push_back(at);
  // Steps of 13 over these 160 bytes give 13 offsets, from start + 8 to start + 164: five in the
  // hash, three in the key and five in the signature.
  for (uint64_t at = start + 8; at < start + 168; at += 13) offsets.push_back(at);
  for (uint64_t at = start + 168; at < original.size(); ++at) offsets.push_back(at);
  VelmoraTest::RecordingSink quiet;
  for (uint64_t at : offsets) {
    StorageTest::FlipByte(vlg, at, 0x01);
    {
      // The handle must be gone before the file is restored and changed again. Openings of the
      // same project share one implementation, so a handle still alive could answer for the next
      // variant without its bytes being read.
      ProjectIO::Project project = ProjectIO::OpenProject(vlg.string());
      // Opening is allowed to fail at any offset. Even a changed hash digit may be refused, for
      // instance when 'f' turns into 'g' and is no longer hexadecimal. Only a successful opening
      // has to prove that it serves the right data.
      if (project.GetStatus() == ProjectIO::PS_VALID) {
        // Only the hash digits, the key and the signature may change unseen.
        EXPECT_GE(at, start + 8) << at;
        EXPECT_LT(at, start + 168) << at;
        EXPECT_TRUE(project.IsSigned()) << at;
        ExpectBricksRead(project);
      }
    }
    // Puts the whole file back so that faults do not add up and each round has exactly one changed
    // byte.
    VelmoraTest::WriteFileBytes(vlg, original);
  }
}

// Damaged or foreign trailers, one fault at a time: what opening reports.
struct TrailerFault {
  // Becomes the suffix of the test's name, so it must be unique within the suite and made of
  // letters and digits.
  const char* name;
  // Receives a closed, unsigned project and does the signing itself, so a fault can be placed
  // before, during or after signing.
  std::function<void(const fs::path& vlg)> damage;
  // A part of the expected log text, not the whole message.
  const char* message;
};

class DamagedTrailer : public SignedProject, public ::testing::WithParamInterface<TrailerFault> {};

TEST_P(DamagedTrailer, RefusesToOpenWithAClearMessage) {
  const fs::path vlg = WriteUnsigned("broken");
  GetParam().damage(vlg);
  // Created after the damage is done, so only messages from the opening can satisfy the check.
  VelmoraTest::RecordingSink log;
  ProjectIO::Project project = ProjectIO::OpenProject(vlg.string());
  EXPECT_NE(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_FALSE(project.IsSigned());
  EXPECT_EQ(project.GetFrameCount(), 0);
  EXPECT_TRUE(log.Contains(GetParam().message)) << log.Text();
}

// Valid only once the file is signed, as it counts back from the end of the file. On a file
// shorter than a trailer the unsigned subtraction would wrap to a huge offset.
uint64_t TrailerStart(const fs::path& vlg) {
  return fs::file_size(vlg) - ProjectIO::kSigningTrailerBytes;
}

INSTANTIATE_TEST_SUITE_P(
    SigningTrailer, DamagedTrailer,
    ::testing::Values(TrailerFault{"NewerVersion",
                                   [](const fs::path& vlg) {
                                     SigningTest::Trailer t = SigningTest::SelfSigned();
                                     t.version = 2;
                                     SigningTest::Sign(vlg, t);
                                   },
                                   "was written by a newer version"},
                      TrailerFault{"UnknownOlderVersion",
                                   [](const fs::path& vlg) {
                                     SigningTest::Trailer t = SigningTest::SelfSigned();
                                     t.version = 0;
                                     SigningTest::Sign(vlg, t);
                                   },
                                   "its signing trailer is damaged: its version 0 is unknown"},
                      TrailerFault{"HashNotHex",
                                   [](const fs::path& vlg) {
                                     SigningTest::Trailer t = SigningTest::SelfSigned();
                                     // 63 + 1 = 64 characters, so the length is right and only the
                                     // last character can be at fault.
                                     t.hash = std::string(63, 'a').append("G");
                                     SigningTest::Sign(vlg, t);
                                   },
                                   "its hash is not 64 hexadecimal digits"},
                      TrailerFault{"HashTooShort",
                                   [](const fs::path& vlg) {
                                     SigningTest::Trailer t = SigningTest::SelfSigned();
                                     t.hash = std::string(62, 'a');
                                     SigningTest::Sign(vlg, t);
                                   },
                                   "its signing trailer is damaged"},
                      TrailerFault{"OffsetPointsElsewhere",
                                   [](const fs::path& vlg) {
                                     SigningTest::Sign(vlg, SigningTest::SelfSigned());
                                     // The trailer's own offset is the 8-byte field that starts 12
                                     // bytes before the end of the file. It is set 8 too low,
                                     // which still lies inside the file but points into the block
                                     // index.
                                     StorageTest::PutAt<uint64_t>(vlg, fs::file_size(vlg) - 12,
                                                                  TrailerStart(vlg) - 8);
                                   },
                                   "its signing trailer is damaged"},
                      TrailerFault{"OffsetBeyondTheFile",
                                   [](const fs::path& vlg) {
                                     SigningTest::Sign(vlg, SigningTest::SelfSigned());
                                     // The largest 64-bit value: adding the trailer's size to it
                                     // would wrap around to a small number, so a bounds check made
                                     // that way would miss it.
                                     StorageTest::PutAt<uint64_t>(vlg, fs::file_size(vlg) - 12,
                                                                  ~uint64_t{0});
                                   },
                                   "lies outside the file"},
                      TrailerFault{"GapBetweenTableAndTrailer",
                                   [](const fs::path& vlg) {
                                     std::string bytes = VelmoraTest::ReadFileBytes(vlg);
                                     // Added before signing, so the trailer is well formed and the
                                     // zeros are part of the signed range. The fault is only that
                                     // the block index no longer reaches the trailer.
                                     bytes += std::string(8, '\0');
                                     VelmoraTest::WriteFileBytes(vlg, bytes);
                                     SigningTest::Sign(vlg, SigningTest::SelfSigned());
                                   },
                                   "does not end with its block index"},
                      TrailerFault{"TruncatedTrailer",
                                   [](const fs::path& vlg) {
                                     SigningTest::Sign(vlg, SigningTest::SelfSigned());
                                     std::string bytes = VelmoraTest::ReadFileBytes(vlg);
                                     // Keep the tag at the end, lose part of the middle.
                                     bytes.erase(bytes.size() - 60, 20);
                                     // The cut removes 20 bytes and leaves the last 40, among them
                                     // the offset field and the tag. The file is still recognised
                                     // as signed, but a trailer counted back from the new end
                                     // would start 20 bytes before the stored offset.
                                     VelmoraTest::WriteFileBytes(vlg, bytes);
                                   },
                                   "its signing trailer is damaged"}),
    [](const ::testing::TestParamInfo<TrailerFault>& info) { return info.param.name; });

}  // namespace
