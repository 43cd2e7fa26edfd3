// ZIP archives against independent implementations: archives the writer
// makes are tested by Python's zipfile and by unzip; archives Python makes
// (stored, deflated, folders, ZIP64 records) are read back byte-identical.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "SBFramework/SBFileSystem/SBZipWriter.h"
#include "ZipTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace ZipTest;
namespace fs = std::filesystem;

SB::FileHandle DiskHandle(const fs::path& path, SB::IFile::MODE mode) {
  return SB::FileHandle(new SB::DiskFile(path.string(), mode), path.string());
}

// Python's zipfile: testzip, then every member's bytes into out/.
const char* kPythonCheck = R"(
import os, sys, zipfile
archive, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive) as z:
    bad = z.testzip()
    print("testzip:", "ok" if bad is None else bad)
    for info in z.infolist():
        if info.is_dir():
            print("dir:", info.filename)
            continue
        target = os.path.join(out, info.filename)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(z.read(info))
        print("file:", info.filename)
)";

TEST(ZipInterop, WriterArchivesPassPythonAndUnzip) {
  VelmoraTest::TempDir dir;
  const fs::path archive = dir / "engine.zip";
  std::vector<Member> members = {
      {"stored.bin", Pattern(70000, 1, false), 0},
      {"docs/", ""},
      {"docs/deflated.txt", Pattern(200000, 2), 8},
      {"docs/empty-stored", "", 0},
      {"docs/empty-deflated", "", 8},
      {"docs/parts-deflated.txt", Pattern(1048576 + 333, 3), 8, false, true},
      {"parts-stored.bin", Pattern(1048576 * 2, 4, false), 0, false, true},
      // Its data moved to an aligned position by an extra field.
      {"aligned-stored.bin", Pattern((16u << 20) + 5, 6, false), 0, false, true},
      // Deflated a block per thread.
      {"parts-blocks.txt", Pattern((13u << 20) + 9, 5), 8, false, true},
  };
  {
    SB::ZipWriter writer(DiskHandle(archive, SB::IFile::FILE_WRITE));
    for (const Member& m : members) {
      if (m.name.back() == '/') {
        ASSERT_TRUE(writer.AddDirectory(m.name.c_str()));
      } else if (m.inParts) {
        ASSERT_TRUE(writer.AddFileInParts(m.name.c_str(), MemoryHandle(m.data), m.method));
      } else {
        ASSERT_TRUE(writer.AddFile(m.name.c_str(), MemoryHandle(m.data), m.method));
      }
    }
    ASSERT_TRUE(writer.Finish());
  }

  VelmoraTest::WriteFileBytes(dir / "check.py", kPythonCheck);
  const fs::path out = dir / "out";
  const auto python = VelmoraTest::RunCommand("python3 '" + (dir / "check.py").string() + "' '" +
                                              archive.string() + "' '" + out.string() + "' 2>&1");
  ASSERT_EQ(python.status, 0) << python.output;
  EXPECT_NE(python.output.find("testzip: ok"), std::string::npos) << python.output;
  EXPECT_NE(python.output.find("dir: docs/"), std::string::npos) << python.output;
  for (const Member& m : members) {
    if (m.name.back() == '/') continue;
    EXPECT_EQ(VelmoraTest::ReadFileBytes(out / m.name), m.data) << m.name;
  }

  const auto unzip = VelmoraTest::RunCommand("unzip -t '" + archive.string() + "' 2>&1");
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  EXPECT_NE(unzip.output.find("No errors detected"), std::string::npos) << unzip.output;
}

// Python writes archives of several kinds and the expected bytes of every
// member beside them.
const char* kPythonMake = R"(
import os, random, sys, zipfile
root = sys.argv[1]
rng = random.Random(7)
def noise(n): return bytes(rng.getrandbits(8) for _ in range(n))
def text(n): return (b"volume slice brick octree " * (n // 26 + 1))[:n]
members = {
    "a.txt": text(5000),
    "noise.bin": noise(40000),
    "empty": b"",
    "folder/inner/deep.txt": text(123457),
    "folder/b.bin": noise(1000),
}
folders = ["folder/", "folder/inner/"]

def write(name, compression, force_zip64=False):
    with zipfile.ZipFile(os.path.join(root, name), "w", compression) as z:
        for f in folders:
            z.writestr(zipfile.ZipInfo(f), b"")
        for member, data in members.items():
            if force_zip64:
                with z.open(zipfile.ZipInfo(member), "w", force_zip64=True) as w:
                    w.write(data)
            else:
                z.writestr(member, data)

write("stored.zip", zipfile.ZIP_STORED)
write("deflated.zip", zipfile.ZIP_DEFLATED)
write("zip64-local.zip", zipfile.ZIP_DEFLATED, force_zip64=True)
# A small ZIP64 limit makes zipfile use ZIP64 fields in the central directory
# and the ZIP64 end records, as it would for archives beyond 4 GiB.
zipfile.ZIP64_LIMIT = 1024
write("zip64-all.zip", zipfile.ZIP_DEFLATED)
zipfile.ZIP64_LIMIT = (1 << 31) - 1
# Written into a pipe: zipfile cannot seek back, so every member gets a data
# descriptor and zeros in its local header's CRC-32 and sizes.
import subprocess
for name, compression in (("piped-stored.zip", zipfile.ZIP_STORED),
                          ("piped-deflated.zip", zipfile.ZIP_DEFLATED)):
    cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE,
                           stdout=open(os.path.join(root, name), "wb"))
    with zipfile.ZipFile(cat.stdin, "w", compression) as z:
        for f in folders:
            z.writestr(zipfile.ZipInfo(f), b"")
        for member, data in members.items():
            z.writestr(member, data)
    cat.stdin.close()
    assert cat.wait() == 0
for member, data in members.items():
    path = os.path.join(root, "expected", member)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
)";

TEST(ZipInterop, PythonArchivesReadBackIdentical) {
  VelmoraTest::TempDir dir;
  VelmoraTest::WriteFileBytes(dir / "make.py", kPythonMake);
  const auto made = VelmoraTest::RunCommand("python3 '" + (dir / "make.py").string() + "' '" +
                                            dir.Path().string() + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;

  const std::vector<std::string> names = {"a.txt", "noise.bin", "empty", "folder/inner/deep.txt",
                                          "folder/b.bin"};
  // Info-ZIP writing into a pipe does the same.
  const auto zipped = VelmoraTest::RunCommand("cd '" + (dir / "expected").string() +
                                              "' && zip -q -r - . | cat > ../zip-piped.zip 2>&1");
  ASSERT_EQ(zipped.status, 0) << zipped.output;
  for (const char* archive : {"stored.zip", "deflated.zip", "zip64-local.zip", "zip64-all.zip",
                              "piped-stored.zip", "piped-deflated.zip", "zip-piped.zip"}) {
    SCOPED_TRACE(archive);
    VelmoraTest::RecordingSink log;
    SB::ZipReader reader(DiskHandle(dir / archive, SB::IFile::FILE_READ));
    ASSERT_TRUE(reader.IsValid()) << log.Text();
    EXPECT_TRUE(reader.DirExists("folder/inner"));
    for (const std::string& name : names) {
      SB::FileHandle file = reader.OpenFile(name.c_str());
      ASSERT_TRUE(file.Valid()) << name << "\n" << log.Text();
      EXPECT_EQ(Contents(file), VelmoraTest::ReadFileBytes(dir / "expected" / name)) << name;
    }
    EXPECT_EQ(log.Text(), "");
  }
}

}  // namespace
