// User palettes from the Pictures folder: keys against digests computed in
// Python (pypng) from the same files, the conversions of grey, palette,
// 16-bit and interlaced images, and files that must be skipped.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "RenderSchemesTestSupport.h"

namespace {

using RenderSchemesTest::EarlierPaletteFolder;
using RenderSchemesTest::GLTest;
using RenderSchemesTest::PaletteFolder;
using RenderSchemesTest::RunPython;

// Writes the fixtures into the folder and prints "name key" for every file
// whose pixels a palette should hold: RGB bytes for plain 8-bit RGB, else
// 8-bit RGBA (16-bit samples keep their high byte, fewer bits are scaled).
const char* kFixtures = R"(
import hashlib, os, shutil, struct, sys, zlib
import png
folder = sys.argv[1]
def write(name, width, height, rows, **kw):
    with open(os.path.join(folder, name), 'wb') as f:
        png.Writer(width, height, **kw).write(f, rows)
write('sixteen.png', 5, 3, [[(x * 13000 + y * 7 + c * 3001) % 65536 for x in range(5) for c in range(3)] for y in range(3)], greyscale=False, bitdepth=16)
write('grey.png', 3, 4, [[x * 60 + y for x in range(3)] for y in range(4)], greyscale=True, bitdepth=8)
write('grey-again.png', 3, 4, [[x * 60 + y for x in range(3)] for y in range(4)], greyscale=True, bitdepth=8, compression=1)
write('grey4.png', 6, 2, [[(x + y * 6) % 16 for x in range(6)] for y in range(2)], greyscale=True, bitdepth=4)
write('rgb8.png', 5, 2, [[(x * 50 + c * 20 + y) % 256 for x in range(5) for c in range(3)] for y in range(2)], greyscale=False, bitdepth=8)
write('upper.PNG', 2, 2, [[1, 2, 3, 4, 5, 6, 7, 8], [9, 10, 11, 12, 13, 14, 15, 16]], greyscale=False, alpha=True, bitdepth=8)
write('ignored.jpg', 2, 1, [[200, 100, 50, 25, 12, 6]], greyscale=False, bitdepth=8)
shutil.copy('/usr/share/doc/libpng-dev/examples/pngtest.png', os.path.join(folder, 'pngtest.png'))
shutil.copy('/usr/share/gitweb/static/git-logo.png', os.path.join(folder, 'git-logo.png'))
data = open('/usr/share/doc/libpng-dev/examples/pngtest.png', 'rb').read()
open(os.path.join(folder, 'truncated.png'), 'wb').write(data[:len(data) // 2])
open(os.path.join(folder, 'not-a-png.png'), 'wb').write(b'GIF89a this is no PNG at all' * 10)
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
for name, size in (('huge.png', 1000000), ('big.png', 16000)):
    header = chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
    open(os.path.join(folder, name), 'wb').write(b'\x89PNG\r\n\x1a\n' + header + chunk(b'IDAT', zlib.compress(b'\0' * 64)))

def pixels(path):
    # Raw samples (pypng's read() leaves sBIT alone, as the engine's decoder
    # does); palettes expanded by pypng.
    w, h, rows, info = png.Reader(filename=path).read()
    if info.get('palette'):
        w, h, rows, info = png.Reader(filename=path).asRGBA8()
        return b''.join(bytes(row) for row in rows)
    planes, depth = info['planes'], info['bitdepth']
    rows = [list(row) for row in rows]
    if planes == 3 and depth == 8 and not info['interlace'] and 'transparent' not in info:
        return b''.join(bytes(row) for row in rows)
    out = bytearray()
    for row in rows:
        for x in range(w):
            px = row[x * planes:(x + 1) * planes]
            if depth == 16:
                px = [v >> 8 for v in px]
            elif depth < 8:
                px = [v * (255 // ((1 << depth) - 1)) for v in px]
            if planes <= 2:
                px = [px[0]] * 3 + px[1:]
            if len(px) == 3:
                px.append(255)
            out.extend(px)
    return bytes(out)
for name in sorted(os.listdir(folder)):
    if name.endswith(('.png', '.PNG', '.jpg')) and name not in ('truncated.png', 'not-a-png.png', 'huge.png', 'big.png'):
        print(name, hashlib.sha256(pixels(os.path.join(folder, name))).hexdigest())
)";

class Palettes : public GLTest {};

TEST_F(Palettes, KeysAreDigestsOfTheDecodedPixels) {
  std::filesystem::remove_all(PaletteFolder());
  std::filesystem::create_directories(PaletteFolder());
  std::istringstream listing(RunPython(kFixtures, {PaletteFolder().string()}));
  std::map<std::string, std::string> keys;
  std::string name;
  std::string key;
  while (listing >> name >> key) keys[name] = key;
  ASSERT_EQ(keys.size(), 9u);
  EXPECT_EQ(keys["grey.png"], keys["grey-again.png"]);

  VelmoraTest::RecordingSink log;
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");

  for (const char* file : {"sixteen.png", "grey.png", "grey4.png", "rgb8.png", "upper.PNG",
                           "pngtest.png", "git-logo.png"}) {
    SCOPED_TRACE(file);
    const std::string& k = keys[file];
    ASSERT_TRUE(GetPalettes().count(k));
    ASSERT_TRUE(GetPaletteRaster().count(k));
    const Raster& raster = GetPaletteRaster()[k];
    EXPECT_EQ(raster.GetSize(), glm::ivec3(1, 255, 1));
    EXPECT_EQ(raster.GetDataType(), std::string(file) == "rgb8.png" ? Raster::RGB8 : Raster::RGBA8);
    EXPECT_GT(GetPalettes()[k]->GetWidth(), 0);
  }
  EXPECT_FALSE(GetPalettes().count(keys["ignored.jpg"])) << ".jpg files are not palettes";
  // Seven distinct images; the grey copy shares its key.
  EXPECT_EQ(GetPaletteRaster().size(), 7u);
  EXPECT_EQ(GetPalettes().size(), 16u + 7u);

  for (const char* skipped : {"truncated.png", "not-a-png.png", "huge.png", "big.png"})
    EXPECT_TRUE(log.Contains(std::string(skipped) + " is not a usable PNG image")) << skipped;
  EXPECT_TRUE(log.Contains("Image width exceeds user limit")) << log.Text();
  EXPECT_TRUE(log.Contains("larger than a palette may be")) << log.Text();

  // The raster of a palette is its picture resampled (nearest, centre of the
  // target voxel) to 1 x 255: the first entry of the 2 x 2 upper.PNG is the
  // second pixel of its top row, the last the second of its bottom row.
  const Raster& upper = GetPaletteRaster()[keys["upper.PNG"]];
  EXPECT_EQ(upper.GetScanLinePtr(0)[0], 5);
  EXPECT_EQ(upper.GetScanLinePtr(0)[3], 8);
  EXPECT_EQ(upper.GetScanLinePtr(254)[0], 13);
}

TEST_F(Palettes, MissingFoldersAreCreatedAndOnlyBuiltInsExist) {
  std::filesystem::remove_all(RenderSchemesTest::Home() / "Pictures");
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  EXPECT_TRUE(std::filesystem::is_directory(PaletteFolder()));
  EXPECT_FALSE(std::filesystem::exists(EarlierPaletteFolder())) << "only one folder is made";
  EXPECT_EQ(GetPalettes().size(), 16u);
  EXPECT_TRUE(GetPaletteRaster().empty());
}

// Palettes put where earlier versions kept them still load, beside those of
// the folder in Pictures.
TEST_F(Palettes, TheEarlierFolderIsReadToo) {
  std::filesystem::remove_all(RenderSchemesTest::Home() / "Pictures");
  std::filesystem::create_directories(PaletteFolder());
  std::filesystem::create_directories(EarlierPaletteFolder());
  const std::filesystem::path logo = "/usr/share/gitweb/static/git-logo.png";
  const std::filesystem::path sample = "/usr/share/doc/libpng-dev/examples/pngtest.png";
  std::filesystem::copy_file(logo, PaletteFolder() / "logo.png");
  std::filesystem::copy_file(sample, EarlierPaletteFolder() / "sample.png");
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  EXPECT_EQ(GetPaletteRaster().size(), 2u);
  EXPECT_EQ(GetPalettes().size(), 16u + 2u);
}

}  // namespace
