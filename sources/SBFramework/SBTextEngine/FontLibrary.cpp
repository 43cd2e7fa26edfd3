/*
 * Loads font files into memory, opens them with FreeType and answers questions about line metrics,
 * glyph indices, advances and glyph bitmaps. Each typeface has four slots in one flat table, and
 * ResolveFace turns a typeface and slot into the index the other calls take. A FreeType face has
 * one active size at a time, so calls that load a glyph go through SetSize first. Metrics and
 * advances are cached per face and size, with a limit on the sizes kept, while bitmaps are
 * rendered anew on each call.
 */
#include "SBFramework/SBTextEngine/FontLibrary.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBCStreamAdapter.h"

namespace SB::Text {

namespace {

// Each byte is widened before the shift, since shifting a byte of 0x80 or more by 24 would
// overflow a signed int. The bytes 00 01 00 00 give 65536.
uint32_t ReadBE32(const uint8_t* bytes) {
  return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
         bytes[3];
}

// FreeType opens a font whose later tables were cut off and fails only when
// a glyph is asked for. Every table of the face's directory must lie inside
// the file.
bool TablesInsideFile(const std::vector<uint8_t>& file, int faceIndex) {
  const uint64_t size = file.size();
  // The sum is made in 64 bits, so a huge 32-bit offset plus a length cannot wrap round to a small
  // number and pass.
  const auto inside = [&](uint64_t offset, uint64_t length) { return offset + length <= size; };
  if (!inside(0, 12)) return false;
  uint64_t directory = 0;
  if (ReadBE32(file.data()) == 0x74746366u) {  // "ttcf": a collection
    // A collection has a 12-byte header followed by one 4-byte offset per face, so face 2 has its
    // offset at byte 20.
    const uint64_t at = 12 + 4ull * static_cast<uint64_t>(faceIndex);
    if (!inside(at, 4)) return false;
    directory = ReadBE32(file.data() + at);
    if (!inside(directory, 12)) return false;
  }
  const unsigned tables = (unsigned(file[directory + 4]) << 8) | file[directory + 5];
  for (unsigned i = 0; i < tables; ++i) {
    // The table records follow the directory's 12-byte header, 16 bytes each: with the directory
    // at 0, record 1 starts at byte 28. The record itself is checked before its offset (at 8) and
    // length (at 12) are read.
    const uint64_t record = directory + 12 + 16ull * i;
    if (!inside(record, 16)) return false;
    if (!inside(ReadBE32(file.data() + record + 8), ReadBE32(file.data() + record + 12)))
      return false;
  }
  return true;
}

// Larger files are refused before they are read (the largest CJK faces are a
// few tens of megabytes).
constexpr long kMaxFontFileSize = 256l << 20;

// The whole file, read through the engine's C-stream adapter so that fonts
// are found like every other resource. Glyphs are then loaded from memory:
// a stream read per glyph would cost more than rendering it.
bool ReadFontFile(const std::string& path, std::vector<uint8_t>& bytes) {
  FILE* file = StreamHookOpen(path.c_str(), "rb");
  if (!file) {
    Print(LOG_WARNING, "TextEngine: cannot open font file %s", path.c_str());
    return false;
  }
  // Stays -1 when the end cannot be reached, which fails the check below and shows in the message.
  long size = -1;
  if (StreamHookSeek(file, 0, SEEK_END) == 0) size = StreamHookTell(file);
  // An empty or oversized file is refused before the buffer is allocated, and a short read counts
  // as a failure. The stream is closed in every case.
  bool ok = size > 0 && size <= kMaxFontFileSize && StreamHookSeek(file, 0, SEEK_SET) == 0;
  if (ok) {
    bytes.resize(static_cast<size_t>(size));
    ok = StreamHookRead(bytes.data(), 1, bytes.size(), file) == bytes.size();
  }
  StreamHookClose(file);
  if (!ok) {
    Print(LOG_WARNING, "TextEngine: cannot read font file %s (%ld bytes)", path.c_str(), size);
    bytes.clear();
  }
  return ok;
}

}  // namespace

// The stroker is made from the library, so it has to be freed first.
struct FontLibrary::Impl {
  FT_Library library = nullptr;
  FT_Stroker stroker = nullptr;
  ~Impl() {
    if (stroker) FT_Stroker_Done(stroker);
    if (library) FT_Done_FreeType(library);
  }
};

// One open font file with its caches. The destructor's body closes the FreeType face before the
// members are destroyed, so the bytes outlive it. The buffer must not be resized while the face is
// open.
struct FontLibrary::Face {
  std::vector<uint8_t> bytes;  // the file; FreeType reads it until FT_Done_Face
  FT_Face face = nullptr;
  // Means something only while hasSize is true.
  SizeKey current;
  bool hasSize = false;
  std::unordered_map<uint32_t, uint32_t> glyphs;  // character -> glyph index
  struct Sized {
    SizeKey size;
    FaceMetrics metrics;
    std::unordered_map<uint32_t, int32_t> advances;
    uint64_t lastUse = 0;
  };
  std::vector<Sized> sizes;  // at most kMaxSizesPerFace: linear search
  uint64_t clock = 0;
  ~Face() {
    if (face) FT_Done_Face(face);
  }
  // Marks the entry as just used. The pointer goes into the vector, so it is good only until a
  // size is added or dropped.
  Sized* Find(const SizeKey& size) {
    for (Sized& sized : sizes) {
      if (sized.size == size) {
        sized.lastUse = ++clock;
        return &sized;
      }
    }
    return nullptr;
  }
  // Room for one more size: the least recently used goes when the face is full.
  void MakeRoom() {
    // Must run before the new entry is added. With last uses 5, 2 and 9 in a full face, the entry
    // with 2 goes, along with its advances.
    if (sizes.size() < kMaxSizesPerFace) return;
    const auto oldest =
        std::min_element(sizes.begin(), sizes.end(),
                         [](const Sized& a, const Sized& b) { return a.lastUse < b.lastUse; });
    sizes.erase(oldest);
  }
};

FontLibrary::FontLibrary() = default;

FontLibrary::~FontLibrary() { Release(); }

// Faces go before the library: closing the library closes faces that are still open, and closing
// them again afterwards would touch freed memory.
void FontLibrary::Release() {
  m_faces.clear();
  m_impl.reset();
}

int FontLibrary::Load(const std::vector<std::array<std::string, 4>>& paths,
                      const std::vector<int>& faceIndices) {
  // Replaces all earlier faces, so indices from before this call must be resolved again. The
  // library itself is kept for the next Load; if it fails to start, the table stays empty.
  m_faces.clear();
  if (!m_impl) {
    m_impl = std::make_unique<Impl>();
    if (FT_Init_FreeType(&m_impl->library) != 0) {
      Print(LOG_ERROR, "TextEngine: the font library did not start");
      m_impl.reset();
      return 0;
    }
  }
  int loaded = 0;
  // Typeface 2, slot 1 is entry 9. A slot whose file is missing or refused stays null, and
  // ResolveFace steps over it.
  m_faces.resize(paths.size() * 4);
  for (size_t typeface = 0; typeface < paths.size(); ++typeface) {
    const int faceIndex = typeface < faceIndices.size() ? faceIndices[typeface] : 0;
    for (int slot = 0; slot < 4; ++slot) {
      const std::string& path = paths[typeface][slot];
      if (path.empty()) continue;
      auto face = std::make_unique<Face>();
      if (!ReadFontFile(path, face->bytes)) continue;
      // A negative index is refused up front, since FreeType takes it as a question about the
      // format and gives no usable face.
      if (faceIndex < 0 || FT_New_Memory_Face(m_impl->library, face->bytes.data(),
                                              static_cast<FT_Long>(face->bytes.size()), faceIndex,
                                              &face->face) != 0) {
        face->face = nullptr;
        Print(LOG_WARNING, "TextEngine: %s is not a usable font file (face %d)", path.c_str(),
              faceIndex);
        continue;
      }
      // Only SFNT fonts have a table directory to check. Leaving the loop step here closes the
      // face and frees its bytes.
      if (FT_IS_SFNT(face->face) && !TablesInsideFile(face->bytes, faceIndex)) {
        Print(LOG_WARNING, "TextEngine: font file %s is truncated", path.c_str());
        continue;
      }
      // A trial size: a bitmap-only font without a matching size is refused now rather than at its
      // first glyph. hasSize stays false, so the first real request still sets its own size.
      if (FT_Set_Pixel_Sizes(face->face, 0, 16) != 0) {
        Print(LOG_WARNING, "TextEngine: font file %s has no usable size", path.c_str());
        continue;
      }
      m_faces[typeface * 4 + slot] = std::move(face);
      ++loaded;
    }
  }
  return loaded;
}

int FontLibrary::GetSizeTableCount() const {
  size_t count = 0;
  for (const auto& face : m_faces)
    if (face) count += face->sizes.size();
  return static_cast<int>(count);
}

bool FontLibrary::HasFaces() const {
  return std::any_of(m_faces.begin(), m_faces.end(),
                     [](const auto& face) { return face != nullptr; });
}

// Prefers the slot asked for, then the first loaded one of the same typeface: if typeface 1 has
// only slots 0 and 2, slot 3 resolves to entry 4. Another typeface is never substituted; -1 means
// none is loaded.
int FontLibrary::ResolveFace(int typeface, int slot) const {
  if (typeface < 0 || static_cast<size_t>(typeface) * 4 >= m_faces.size()) return -1;
  if (slot >= 0 && slot < 4 && m_faces[typeface * 4 + slot]) return typeface * 4 + slot;
  for (int other = 0; other < 4; ++other)
    if (m_faces[typeface * 4 + other]) return typeface * 4 + other;
  return -1;
}

bool FontLibrary::SetSize(Face& face, const SizeKey& size) {
  if (face.hasSize && face.current == size) return true;
  // Cleared before the attempt, so after a failure the next call sets the size again instead of
  // relying on the old one.
  face.hasSize = false;
  if (size.points <= 0) return false;
  // FreeType takes points in 1/64 units, and a width of 0 means the same as the height. 12 points
  // are passed as 768 and at 96 dpi come out 16 pixels high.
  if (FT_Set_Char_Size(face.face, 0, static_cast<FT_F26Dot6>(size.points) * 64, size.dpiX,
                       size.dpiY) != 0)
    return false;
  face.current = size;
  face.hasSize = true;
  return true;
}

bool FontLibrary::GetMetrics(int index, const SizeKey& size, FaceMetrics& metrics) {
  if (index < 0 || static_cast<size_t>(index) >= m_faces.size() || !m_faces[index]) return false;
  Face& face = *m_faces[index];
  // A hit leaves FreeType's active size alone, so it may differ from the size just asked about.
  if (Face::Sized* sized = face.Find(size)) {
    metrics = sized->metrics;
    return true;
  }
  if (!SetSize(face, size)) return false;
  const FT_Size_Metrics& m = face.face->size->metrics;
  Face::Sized sized;
  sized.size = size;
  // FreeType's values are in 1/64 pixel and are rounded up so that no glyph row is cut: 900 gives
  // (900 + 63) >> 6 = 15. The descender is negative below the baseline and is negated first, so
  // -200 gives 4.
  sized.metrics.ascent = static_cast<int>((m.ascender + 63) >> 6);
  sized.metrics.descent = static_cast<int>((-m.descender + 63) >> 6);
  sized.metrics.lineHeight = static_cast<int>((m.height + 63) >> 6);
  sized.lastUse = ++face.clock;
  face.MakeRoom();
  face.sizes.push_back(std::move(sized));
  metrics = face.sizes.back().metrics;
  return true;
}

// Indices do not depend on the size, so one map serves the whole face. 0 is FreeType's missing
// glyph; it is cached too, and is also the answer for an unusable face.
uint32_t FontLibrary::GetGlyphIndex(int index, uint32_t code) {
  if (index < 0 || static_cast<size_t>(index) >= m_faces.size() || !m_faces[index]) return 0;
  Face& face = *m_faces[index];
  const auto found = face.glyphs.find(code);
  if (found != face.glyphs.end()) return found->second;
  const uint32_t glyph = FT_Get_Char_Index(face.face, code);
  face.glyphs.emplace(code, glyph);
  return glyph;
}

// The advance is in 1/64 pixel, so 640 means 10 pixels. A glyph that fails to load is remembered
// with advance 0 and not tried again while this size stays cached.
int32_t FontLibrary::GetAdvance(int index, const SizeKey& size, uint32_t glyph) {
  if (index < 0 || static_cast<size_t>(index) >= m_faces.size() || !m_faces[index]) return 0;
  Face& face = *m_faces[index];
  FaceMetrics metrics;
  if (!GetMetrics(index, size, metrics)) return 0;
  // Cannot be null: the GetMetrics call above has just found or added this size.
  Face::Sized* sized = face.Find(size);
  const auto found = sized->advances.find(glyph);
  if (found != sized->advances.end()) return found->second;
  int32_t advance = 0;
  // The size is set again because the metrics may have come from the cache while another size was
  // active.
  if (SetSize(face, size) && FT_Load_Glyph(face.face, glyph, FT_LOAD_DEFAULT) == 0)
    advance = static_cast<int32_t>(face.face->glyph->advance.x);
  sized->advances.emplace(glyph, advance);
  return advance;
}

namespace {

// Writes one byte per pixel in rows without padding, whatever the source's row step. In a one-bit
// bitmap, pixel 10 is tested in byte 1 with mask 0x20 and becomes 255 or 0. A glyph without
// pixels, such as a space, succeeds with an empty bitmap.
bool CopyBitmap(const FT_Bitmap& source, GlyphBitmap& bitmap) {
  bitmap.width = static_cast<int>(source.width);
  bitmap.height = static_cast<int>(source.rows);
  bitmap.pixels.assign(static_cast<size_t>(bitmap.width) * bitmap.height, 0);
  for (int y = 0; y < bitmap.height; ++y) {
    const uint8_t* row = source.buffer + static_cast<ptrdiff_t>(y) * source.pitch;
    uint8_t* out = bitmap.pixels.data() + static_cast<size_t>(y) * bitmap.width;
    if (source.pixel_mode == FT_PIXEL_MODE_GRAY) {
      std::copy(row, row + bitmap.width, out);
    } else if (source.pixel_mode == FT_PIXEL_MODE_MONO) {
      for (int x = 0; x < bitmap.width; ++x) out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool FontLibrary::Render(int index, const SizeKey& size, uint32_t glyph, int strokePixels,
                         GlyphBitmap& bitmap) {
  bitmap = GlyphBitmap();
  if (index < 0 || static_cast<size_t>(index) >= m_faces.size() || !m_faces[index]) return false;
  Face& face = *m_faces[index];
  if (!SetSize(face, size)) return false;
  if (FT_Load_Glyph(face.face, glyph, FT_LOAD_DEFAULT) != 0) return false;
  FT_GlyphSlot slot = face.face->glyph;
  if (strokePixels <= 0 || slot->format != FT_GLYPH_FORMAT_OUTLINE) {
    if (strokePixels > 0) return false;  // bitmap-only glyphs get no outline
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
    bitmap.left = slot->bitmap_left;
    bitmap.top = slot->bitmap_top;
    return CopyBitmap(slot->bitmap, bitmap);
  }
  // Made for the first outlined glyph and then reused; Impl frees it with the library. After a
  // failure the pointer is null again, so the next call retries.
  if (!m_impl->stroker && FT_Stroker_New(m_impl->library, &m_impl->stroker) != 0) {
    m_impl->stroker = nullptr;
    return false;
  }
  // The radius is in 1/64 pixel: 2 pixels are passed as 128 and widen the glyph by 2 pixels on
  // each side.
  FT_Stroker_Set(m_impl->stroker, static_cast<FT_Fixed>(strokePixels) * 64,
                 FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
  FT_Glyph outline = nullptr;
  if (FT_Get_Glyph(slot, &outline) != 0) return false;
  // The outer border encloses the glyph and its outline: drawn in black
  // under the fill it shows as a ring.
  bool ok = FT_Glyph_StrokeBorder(&outline, m_impl->stroker, false, true) == 0 &&
            FT_Glyph_To_Bitmap(&outline, FT_RENDER_MODE_NORMAL, nullptr, true) == 0;
  if (ok) {
    // The cast holds because the conversion above replaced the outline with a bitmap glyph. Its
    // offsets differ from those of the plain fill, so each bitmap must be placed by its own.
    const FT_BitmapGlyph rendered = reinterpret_cast<FT_BitmapGlyph>(outline);
    bitmap.left = rendered->left;
    bitmap.top = rendered->top;
    ok = CopyBitmap(rendered->bitmap, bitmap);
  }
  // Both steps above free the glyph they replace and leave it in place when they fail, so exactly
  // one glyph remains to be freed here.
  FT_Done_Glyph(outline);
  return ok;
}

}  // namespace SB::Text
