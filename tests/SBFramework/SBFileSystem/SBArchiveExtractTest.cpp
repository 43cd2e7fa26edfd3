/*
 * Builds ZIP archives in a temporary folder, extracts them with UnzipTo and checks the files on
 * disk, the return value and the log. Many archives come from Python or the zip tool, so the
 * reader also meets archives that ZipWriter did not make. A failure with one member makes UnzipTo
 * return false, yet the other members are still extracted; a cancel or the size bound ends the
 * run. Members are streamed to disk in chunks, with a second attempt through memory when that
 * fails, and the log tells which way was taken.
 */
#include "SBFramework/SBFileSystem/SBArchiveExtract.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBZipWriter.h"
#include "SBFramework/SBFileSystem/VFSTestSupport.h"
#include "support/TestSupport.h"

namespace {

namespace stdfs = std::filesystem;
using namespace SB;
using VelmoraTest::ReadFileBytes;
using VelmoraTest::RecordingSink;
using VelmoraTest::TempDir;
using VelmoraTest::WriteFileBytes;

// The same size and seed give the same bytes, so a test can compare the extracted file with what
// it packed. Values stay between 0 and 63, 6 bits in each byte, which leaves deflate something to
// save.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Taken from bit 16 upwards because the lowest bits of such a generator repeat after a few
    // steps.
    bytes[i] = static_cast<char>((x >> 16) & 0x3F);  // compressible, not trivial
  }
  return bytes;
}

// Does not check the archive itself; callers test IsValid() before they use the reader.
std::shared_ptr<ZipReader> Open(const stdfs::path& zip) {
  return std::make_shared<ZipReader>(
      FileSystem::OpenFile(zip.string(), IFile::FILE_READ, Location::WorkingDir));
}

// Every regular file below root, as paths relative to it.
std::vector<std::string> FilesBelow(const stdfs::path& root) {
  std::vector<std::string> files;
  // By default the iterator does not enter folders that are symbolic links, so what lies behind a
  // link is not listed.
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(stdfs::relative(entry.path(), root).string());
  }
  // Directory order is unspecified, and the sort lets the result be compared with a fixed list.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ArchiveExtraction, HostileNamesNeverLeaveTheTarget) {
  TempDir dir;
  // The process id keeps test programs running at the same time from tripping over each other's
  // file in the root folder.
  const std::string absolute = "/velmora-evil-" + std::to_string(::getpid()) + ".txt";
  const stdfs::path zip = dir / "hostile.zip";
  VelmoraTest::MakePythonZip(zip,
                             {{"../", ""},
                              {"../evil.txt", "evil"},
                              {"../../evil2.txt", "evil"},
                              {absolute, "absolute"},
                              {"/etc/velmora-evil.txt", "evil"},
                              {"ok/", ""},
                              {"ok/good.txt", "good"},
                              {"ok/../", ""},
                              {"ok/../escape.txt", "evil"},
                              {"top.txt", "top"}},
                             false);
  auto reader = Open(zip);
  ASSERT_TRUE(reader->IsValid());
  // The target lies two levels down so that an escape would still land in the temporary folder,
  // where the listing below finds it: "../evil.txt" would become out/evil.txt and
  // "../../evil2.txt" would sit beside the archive.
  const stdfs::path target = dir / "out/target";
  RecordingSink log;
  EXPECT_FALSE(UnzipTo(*reader, target.string()));  // something was skipped

  EXPECT_EQ(ReadFileBytes(target / "ok/good.txt"), "good");
  EXPECT_EQ(ReadFileBytes(target / "top.txt"), "top");
  // An absolute name reaches neither the root nor the target: it is left
  // out, and the extraction says so.
  EXPECT_FALSE(stdfs::exists(absolute)) << "wrote " << absolute;
  if (stdfs::exists(absolute)) stdfs::remove(absolute);
  // Without its leading slash the name would be a valid path below the target; the member must not
  // be written there either.
  EXPECT_FALSE(stdfs::exists(target / absolute.substr(1)));
  EXPECT_TRUE(log.Contains(absolute)) << log.Text();
  EXPECT_FALSE(stdfs::exists("/etc/velmora-evil.txt"));
  // Nothing at all outside the target: only the archive sits beside it.
  for (const std::string& file : FilesBelow(dir.Path())) {
    EXPECT_TRUE(file == "hostile.zip" || file.rfind("out/target/", 0) == 0) << file;
  }
  const std::vector<std::string> expected = {"ok/good.txt", "top.txt"};
  // "ok/../escape.txt" would resolve to a place inside the target, but it is left out as well: a
  // name with ".." is refused even when it would not escape.
  EXPECT_EQ(FilesBelow(target), expected);
  EXPECT_TRUE(log.Contains("leads outside the target folder")) << log.Text();
}

// Symbolic links already in the target (left by someone else, or by an
// earlier archive) are never followed: neither a file link nor a folder link
// leads a member outside the target.
// One member left out is enough for the extraction to fail; the others are
// extracted, and nothing is written outside the target.
TEST(ArchiveExtraction, AnyMemberLeftOutMakesTheExtractionFail) {
  // The last three names stay inside the target and are still refused: one has an empty part, one
  // has "..", and one lies in a folder that has no entry of its own in the archive.
  const char* const hostile[] = {"../evil.txt", "/velmora-abs.txt", "a/../../evil.txt",
                                 "a//b.txt", "a/../b.txt", "unlisted/b.txt"};
  for (const char* name : hostile) {
    SCOPED_TRACE(name);
    TempDir dir;
    const stdfs::path zip = dir / "one.zip";
    // The refused member stands between good ones, so finding d/in.txt afterwards shows that the
    // extraction went on past it.
    VelmoraTest::MakePythonZip(
        zip, {{"good.txt", "good"}, {"a/", ""}, {name, "evil"}, {"d/", ""}, {"d/in.txt", "in"}},
        true);
    auto reader = Open(zip);
    ASSERT_TRUE(reader->IsValid());
    const stdfs::path target = dir / "out";
    RecordingSink log;
    EXPECT_FALSE(UnzipTo(*reader, target.string()));
    EXPECT_TRUE(log.Contains(name)) << log.Text();
    EXPECT_EQ(ReadFileBytes(target / "good.txt"), "good");
    EXPECT_EQ(ReadFileBytes(target / "d/in.txt"), "in");
    for (const std::string& file : FilesBelow(dir.Path()))
      EXPECT_TRUE(file == "one.zip" || file.rfind("out/", 0) == 0) << file;
    EXPECT_EQ(FilesBelow(target).size(), 2u);
  }
  EXPECT_FALSE(stdfs::exists("/velmora-abs.txt"));
}

// A bomb: members that deflate to little and declare gigabytes between them.
// The extraction stops before the member that would pass its bound.
TEST(ArchiveExtraction, ABombStopsAtTheBound) {
  TempDir dir;
  const stdfs::path zip = dir / "bomb.zip";
  const std::string zeros(size_t(4) << 20, '\0');
  VelmoraTest::MakePythonZip(zip, {{"a.bin", zeros}, {"b.bin", zeros}, {"c.bin", zeros}}, true);
  // Confirms that the archive is tiny, so a bound measured on compressed bytes would never be
  // reached.
  ASSERT_LT(stdfs::file_size(zip), size_t(100) << 10);
  auto reader = Open(zip);
  ASSERT_TRUE(reader->IsValid());
  const stdfs::path target = dir / "out";
  RecordingSink log;
  // Each member unpacks to 4 MiB. The first two make 8 MiB and fit into 10; the third would make
  // 12, so it is not written and two files remain.
  const uint64_t bound = uint64_t(10) << 20;
  EXPECT_FALSE(UnzipTo(*reader, target.string(), {}, nullptr, bound));
  EXPECT_TRUE(log.Contains("bound of " + std::to_string(bound) + " bytes")) << log.Text();
  uint64_t written = 0;
  for (const std::string& file : FilesBelow(target)) written += stdfs::file_size(target / file);
  EXPECT_LE(written, bound);
  EXPECT_EQ(FilesBelow(target).size(), 2u);
  // Within the bound the same archive comes out whole.
  const stdfs::path whole = dir / "whole";
  // The bound is inclusive: the three members add up to exactly 12 MiB.
  EXPECT_TRUE(UnzipTo(*reader, whole.string(), {}, nullptr, uint64_t(12) << 20));
  EXPECT_EQ(FilesBelow(whole).size(), 3u);
}

// Writers add the ZIP64 end record when only the member count overflows its
// 16 bits: every member is listed, not the first 65,535.
TEST(ArchiveExtraction, SeventyThousandMembersAreAllListed) {
  TempDir dir;
  const stdfs::path zip = dir / "many.zip";
  // Writes one folder and 70,000 files, 70,001 members in all. A 16-bit count would wrap to 4,465.
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
      "    z.writestr(zipfile.ZipInfo('m/'), b'')\n"
      "    for i in range(70000):\n"
      "        z.writestr('m/%05d' % i, b'%d' % i)\n";
  WriteFileBytes(dir / "make.py", script);
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + (dir / "make.py").string() + "' '" +
                         zip.string() + "'")
                            .c_str()),
            0);
  auto reader = Open(zip);
  ASSERT_TRUE(reader->IsValid());
  // The folder's own member is not among the entries, which is why this is not 70,001.
  EXPECT_EQ(reader->GetEntries().size(), 70000u);
  EXPECT_TRUE(reader->FileExists("m/69999"));
  const ZipReader::Directory* folder = reader->GetDirectory("m");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->m_files.size(), 70000u);
}

TEST(ArchiveExtraction, SymbolicLinksInTheTargetAreRefusedNotFollowed) {
  TempDir dir;
  const stdfs::path outside = dir / "outside";
  stdfs::create_directories(outside / "folder");
  WriteFileBytes(outside / "victim.txt", "precious");
  const stdfs::path target = dir / "target";
  stdfs::create_directories(target);
  stdfs::create_symlink(outside / "victim.txt", target / "a.txt");
  stdfs::create_directory_symlink(outside / "folder", target / "sub");
  // exists() follows links and reports false for this one, so a plain existence check would not
  // notice it, and opening it for writing would create outside/absent.txt.
  stdfs::create_symlink(outside / "absent.txt", target / "dangling.txt");
  const stdfs::path zip = dir / "links.zip";
  VelmoraTest::MakePythonZip(zip,
                             {{"a.txt", "overwritten"},
                              {"dangling.txt", "created"},
                              {"sub/", ""},
                              {"sub/b.txt", "planted"},
                              {"ok.txt", "fine"}},
                             true);
  auto reader = Open(zip);
  ASSERT_TRUE(reader->IsValid());
  RecordingSink log;
  EXPECT_FALSE(UnzipTo(*reader, target.string()));
  EXPECT_EQ(ReadFileBytes(outside / "victim.txt"), "precious");
  EXPECT_FALSE(stdfs::exists(outside / "absent.txt"));
  EXPECT_FALSE(stdfs::exists(outside / "folder/b.txt"));
  EXPECT_EQ(ReadFileBytes(target / "ok.txt"), "fine");
  // The link is left in place; it is not replaced by a regular file with the member's content.
  EXPECT_TRUE(stdfs::is_symlink(target / "a.txt"));
  EXPECT_TRUE(log.Contains((target / "a.txt").string() + " is a symbolic link; refused"))
      << log.Text();
  EXPECT_TRUE(log.Contains((target / "sub").string() + " is a symbolic link; refused"));
}

TEST(ArchiveExtraction, StoredAndDeflatedMembersStreamAcrossChunks) {
  TempDir dir;
  const std::string stored = Pattern((5 << 20) / 2, 1);      // 2.5 MiB: three chunks
  const std::string deflated = Pattern((33 << 20) / 10, 2);  // 3.3 MiB
  // Both buffers go into both archives, whatever their names say; the flag decides how all members
  // of an archive are packed.
  for (bool deflate : {false, true}) {
    const stdfs::path zip = dir / (deflate ? "d.zip" : "s.zip");
    VelmoraTest::MakePythonZip(zip,
                               {{"a/", ""},
                                {"a/b/", ""},
                                {"a/b/big.bin", stored},
                                {"a/other.bin", deflated},
                                {"empty.txt", ""},
                                {"z.txt", "last"}},
                               deflate);
    auto reader = Open(zip);
    ASSERT_TRUE(reader->IsValid());
    const stdfs::path target = dir / (deflate ? "deflated" : "stored");
    std::vector<float> progress;
    RecordingSink log;
    EXPECT_TRUE(UnzipTo(*reader, target.string(), [&](float f) { progress.push_back(f); }));
    // That line announces the second attempt through memory. Its absence shows that the members
    // were streamed straight to disk.
    EXPECT_FALSE(log.Contains("Trying with intermediate")) << log.Text();
    EXPECT_EQ(ReadFileBytes(target / "a/b/big.bin"), stored);
    EXPECT_EQ(ReadFileBytes(target / "a/other.bin"), deflated);
    EXPECT_EQ(ReadFileBytes(target / "empty.txt"), "");
    EXPECT_EQ(ReadFileBytes(target / "z.txt"), "last");

    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Progress is measured against the size of the archive file, headers included, so it ends just
    // short of 1.
    EXPECT_LT(progress.back(), 1.0f);
    if (!deflate) {
      // Stored: the compressed bytes moved are all the data; headers are not counted.
      const double data = static_cast<double>(stored.size() + deflated.size() + 4);
      EXPECT_NEAR(progress.back(), data / stdfs::file_size(zip), 1e-6);
      // With chunks of 1 MiB, 2.5 MiB take 3 reports and 3.3 MiB take 4.
      EXPECT_GE(progress.size(), 3u + 4u);  // one report per chunk
    }
  }
}

// Tools writing to a stream leave a member's CRC-32 and sizes at 0 in its
// local header (a data descriptor follows the data); the central directory
// holds them. Such members must come out whole, not as empty files.
TEST(ArchiveExtraction, MembersWithDataDescriptorsComeOutWhole) {
  TempDir dir;
  const std::string big = Pattern((5 << 20) / 2, 3);
  const std::string small = Pattern(4321, 4);
  for (bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "python, deflated" : "python, stored");
    const stdfs::path zip = dir / (deflate ? "piped-d.zip" : "piped-s.zip");
    // The last argument asks for members with data descriptors.
    VelmoraTest::MakePythonZip(
        zip, {{"a/", ""}, {"a/big.bin", big}, {"small.txt", small}, {"empty.txt", ""}}, deflate,
        true);
    auto reader = Open(zip);
    ASSERT_TRUE(reader->IsValid());
    const stdfs::path target = dir / (deflate ? "out-d" : "out-s");
    RecordingSink log;
    EXPECT_TRUE(UnzipTo(*reader, target.string())) << log.Text();
    EXPECT_EQ(ReadFileBytes(target / "a/big.bin"), big);
    EXPECT_EQ(ReadFileBytes(target / "small.txt"), small);
    EXPECT_EQ(ReadFileBytes(target / "empty.txt"), "");
    // The log must be empty: a member that came out right only on the second attempt would have
    // left a line.
    EXPECT_EQ(log.Text(), "");
  }
  // Info-ZIP writing to a pipe: files named on the command line, and a
  // member read from standard input (named "-").
  stdfs::create_directories(dir / "src");
  WriteFileBytes(dir / "src/big.bin", big);
  WriteFileBytes(dir / "src/small.txt", small);
  // Output into a pipe cannot be rewound, so zip is unable to go back and fill in the local
  // headers.
  const auto made = VelmoraTest::RunCommand(
      "cd '" + (dir / "src").string() + "' && zip -q - big.bin small.txt | cat > ../zip-pipe.zip" +
      " && cat small.txt | zip -q - - | cat > ../zip-stdin.zip 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  {
    auto reader = Open(dir / "zip-pipe.zip");
    ASSERT_TRUE(reader->IsValid());
    RecordingSink log;
    EXPECT_TRUE(UnzipTo(*reader, (dir / "out-zip").string())) << log.Text();
    EXPECT_EQ(ReadFileBytes(dir / "out-zip/big.bin"), big);
    EXPECT_EQ(ReadFileBytes(dir / "out-zip/small.txt"), small);
  }
  {
    auto reader = Open(dir / "zip-stdin.zip");
    ASSERT_TRUE(reader->IsValid());
    RecordingSink log;
    EXPECT_TRUE(UnzipTo(*reader, (dir / "out-stdin").string())) << log.Text();
    EXPECT_EQ(ReadFileBytes(dir / "out-stdin/-"), small);
  }
}

TEST(ArchiveExtraction, CancelStopsAfterTheCurrentChunk) {
  TempDir dir;
  const std::string big = Pattern(3 << 20, 3);
  const stdfs::path zip = dir / "c.zip";
  VelmoraTest::MakePythonZip(zip, {{"a.bin", big}, {"b.bin", "second"}}, false);
  auto reader = Open(zip);
  ASSERT_TRUE(reader->IsValid());

  bool cancel = true;
  // The flag is already set at the start, yet up to one chunk of the first member may be written,
  // because it is looked at after a chunk. The next member is not begun.
  EXPECT_FALSE(UnzipTo(*reader, (dir / "before").string(), {}, &cancel));
  EXPECT_LE(stdfs::file_size(dir / "before/a.bin"), 1u << 20);
  EXPECT_FALSE(stdfs::exists(dir / "before/b.bin"));

  // Cancelled from the progress callback after the second chunk.
  cancel = false;
  int calls = 0;
  // The callback sets the flag on its second call, when 2 of the 3 MiB are on disk. The partly
  // written file stays there, unlike that of a damaged member.
  EXPECT_FALSE(UnzipTo(
      *reader, (dir / "during").string(), [&](float) { cancel = ++calls == 2; }, &cancel));
  EXPECT_EQ(stdfs::file_size(dir / "during/a.bin"), 2u << 20);
  EXPECT_FALSE(stdfs::exists(dir / "during/b.bin"));
}

TEST(ArchiveExtraction, DamagedMemberLeavesNoFileAndTheRestIsExtracted) {
  TempDir dir;
  const stdfs::path zip = dir / "bad.zip";
  const std::string content = Pattern(4000, 4);
  // Stored without compression, so the content appears unchanged in the archive and can be found
  // by its first 64 bytes.
  VelmoraTest::MakePythonZip(zip, {{"bad.bin", content}, {"good.txt", "fine"}}, false);
  std::string bytes = ReadFileBytes(zip);
  const size_t at = bytes.find(content.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  // Flips one bit inside the 4000 bytes of data, leaving the headers and the other member as they
  // were.
  bytes[at + 1000] ^= 0x01;  // the CRC-32 no longer matches
  WriteFileBytes(zip, bytes);

  auto reader = Open(zip);
  ASSERT_TRUE(reader->IsValid());
  RecordingSink log;
  EXPECT_FALSE(UnzipTo(*reader, (dir / "out").string()));
  // The damage is met on the way to disk first, and then again on the attempt through memory,
  // after which no partial file may remain.
  EXPECT_TRUE(log.Contains("File bad.bin failed to unzip. Trying with intermediate."))
      << log.Text();
  EXPECT_FALSE(stdfs::exists(dir / "out/bad.bin"));
  EXPECT_EQ(ReadFileBytes(dir / "out/good.txt"), "fine");
}

TEST(ArchiveExtraction, LZ4AndScrambledMembersGoThroughMemory) {
  TempDir dir;
  const stdfs::path zip = dir / "engine.zip";
  const std::string lz4 = Pattern(70000, 5);
  const std::string secret = Pattern(5000, 6);
  {
    // The block ends the writer's life before the same file is opened for reading.
    ZipWriter writer(FileSystem::OpenFile(zip.string(), IFile::FILE_WRITE, Location::WorkingDir),
                     "0123456789abcdefghijkl");
    auto memory = [](const std::string& s) {
      auto* file = new MemoryFileCopy(s.data(), s.size());
      return FileHandle(file, "memory");
    };
    ASSERT_TRUE(writer.AddFile("fast.lz4", memory(lz4), 30));
    ASSERT_TRUE(writer.AddFile("secret.bin", memory(secret), 8, true));
    ASSERT_TRUE(writer.AddFile("plain.txt", memory("plain"), 8));
    ASSERT_TRUE(writer.Finish());
  }
  // Built here and not with Open, because the reader needs the same key as the writer.
  auto reader = std::make_shared<ZipReader>(
      FileSystem::OpenFile(zip.string(), IFile::FILE_READ, Location::WorkingDir),
      "0123456789abcdefghijkl");
  ASSERT_TRUE(reader->IsValid());
  RecordingSink log;
  // Success, although the direct way failed for fast.lz4: a member that comes out through memory
  // does not count as left out.
  EXPECT_TRUE(UnzipTo(*reader, (dir / "out").string()));
  EXPECT_TRUE(log.Contains("LZ4 Compression not supported for reads directly to disk"));
  EXPECT_TRUE(log.Contains("File fast.lz4 failed to unzip. Trying with intermediate."));
  EXPECT_EQ(ReadFileBytes(dir / "out/fast.lz4"), lz4);
  EXPECT_EQ(ReadFileBytes(dir / "out/secret.bin"), secret);
  EXPECT_EQ(ReadFileBytes(dir / "out/plain.txt"), "plain");
}

}  // namespace
