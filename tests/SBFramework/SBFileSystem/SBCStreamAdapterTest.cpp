/*
 * Checks the C-style stream functions by using them as a caller that knows nothing of the file
 * classes would. A member of a zip archive is opened as a FILE*, handed to FreeType through its
 * read and close callbacks, and released when the face is destroyed. Further tests pin down the
 * return values of seek, tell, read and close on a plain file, and the opening and closing of one
 * file from several threads at once.
 */
#include "SBFramework/SBFileSystem/SBCStreamAdapter.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/VFSTestSupport.h"
#include "support/TestSupport.h"

namespace {

namespace stdfs = std::filesystem;
using namespace SB;
using VelmoraTest::FakeHome;
using VelmoraTest::WriteFileBytes;

const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// FreeType reads through the adapter the way a font library does that was
// handed the five functions: a seek-and-read callback and a close callback.
unsigned long FontRead(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                       unsigned long count) {
  FILE* file = static_cast<FILE*>(stream->descriptor.pointer);
  const int sought = StreamHookSeek(file, static_cast<long>(offset), SEEK_SET);
  // FreeType reads the answer in two ways: with a zero count any nonzero value means failure,
  // otherwise the value is the number of bytes delivered, so a failed seek must then give 0.
  if (count == 0) return sought;  // a pure seek answers an error code
  if (sought != 0) return 0;
  return StreamHookRead(buffer, 1, count, file);
}

void FontClose(FT_Stream stream) {
  StreamHookClose(static_cast<FILE*>(stream->descriptor.pointer));
}

TEST(CStreamAdapter, FreeTypeOpensAFontFromTheResourceArchive) {
  FakeHome home;
  const std::string member = std::string("cstream/fonts/DejaVuSans.ttf");
  const stdfs::path zip = home.Root() / "resources.zip";
  VelmoraTest::MakePythonZip(
      zip, {{"cstream/", ""}, {"cstream/fonts/", ""}, {member, VelmoraTest::ReadFileBytes(kFont)}},
      true);
  auto reader = std::make_shared<ZipReader>(
      FileSystem::OpenFile(zip.string(), IFile::FILE_READ, Location::WorkingDir));
  ASSERT_TRUE(reader->IsValid());
  FileSystem::AddArchive(reader);
  ASSERT_FALSE(stdfs::exists(home.Work() / member));  // only the archive has it

  FILE* file = StreamHookOpen(member.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // The position may stay at the end after measuring, because FontRead seeks from the start of the
  // file before each read.
  ASSERT_EQ(StreamHookSeek(file, 0, SEEK_END), 0);
  const long size = StreamHookTell(file);
  EXPECT_EQ(size, static_cast<long>(stdfs::file_size(kFont)));

  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  // FreeType keeps the pointer to this record, so it has to outlive the face.
  FT_StreamRec stream{};
  stream.descriptor.pointer = file;
  stream.size = static_cast<unsigned long>(size);
  stream.read = FontRead;
  stream.close = FontClose;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &stream;
  FT_Face face = nullptr;
  ASSERT_EQ(FT_Open_Face(library, &args, 0, &face), 0);
  EXPECT_STREQ(face->family_name, "DejaVu Sans");
  EXPECT_STREQ(face->style_name, "Book");
  EXPECT_EQ(FT_Load_Char(face, 'A', FT_LOAD_DEFAULT), 0);
  // The face must go before the library. The test doesn't close the file itself, as that would
  // close it twice.
  FT_Done_Face(face);  // closes the stream through StreamHookClose
  FT_Done_FreeType(library);
}

TEST(CStreamAdapter, SeekTellReadAndClose) {
  FakeHome home;
  std::string bytes(100, '\0');
  // Each byte holds its own offset, so a value that was read tells where it came from.
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<char>(i);
  WriteFileBytes(home.Work() / "font100.bin", bytes);

  EXPECT_EQ(StreamHookOpen("missing-font.ttf", "rb"), nullptr);
  FILE* file = StreamHookOpen("font100.bin", "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(StreamHookSeek(file, -4, SEEK_END), 0);
  EXPECT_EQ(StreamHookTell(file), 96);
  unsigned char four[8] = {};
  EXPECT_EQ(StreamHookRead(four, 1, 8, file), 4u);  // only 4 bytes are left
  EXPECT_EQ(four[0], 96);
  EXPECT_EQ(four[3], 99);
  EXPECT_EQ(StreamHookSeek(file, 10, SEEK_SET), 0);
  EXPECT_EQ(StreamHookSeek(file, 5, SEEK_CUR), 0);
  EXPECT_EQ(StreamHookTell(file), 15);
  EXPECT_EQ(StreamHookSeek(file, 1, 7), 1);           // unknown origin: nothing changes
  // 15 - 20 would be -5, so the call answers 1 and the position stays 15.
  EXPECT_EQ(StreamHookSeek(file, -20, SEEK_CUR), 1);  // before the start: refused
  EXPECT_EQ(StreamHookTell(file), 15);
  // Two items of two bytes give 4 here, where fread would give 2.
  EXPECT_EQ(StreamHookRead(four, 2, 2, file), 4u);  // bytes, not items
  EXPECT_EQ(four[0], 15);
  EXPECT_EQ(StreamHookClose(file), 0);

  // A stream of the C runtime is closed by the C runtime (its buffer flushed).
  const stdfs::path plain = home.Work() / "plain.txt";
  FILE* c = std::fopen(plain.c_str(), "wb");
  ASSERT_NE(c, nullptr);
  std::fputs("abc", c);
  EXPECT_EQ(StreamHookClose(c), 0);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(plain), "abc");
}

TEST(CStreamAdapter, StreamsOpenAndCloseFromManyThreads) {
  FakeHome home;
  WriteFileBytes(home.Work() / "shared.ttf", "0123456789");
  // The threads only count failures, and the main thread checks the total after joining all of
  // them.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < 200; ++i) {
        FILE* file = StreamHookOpen("shared.ttf", "rb");
        char buffer[10];
        // The order matters: a null handle ends the check before anything is read from it.
        if (!file || StreamHookRead(buffer, 1, 10, file) != 10 || buffer[9] != '9' ||
            StreamHookClose(file) != 0) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
