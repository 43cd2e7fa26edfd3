#pragma once
// The font faces of the text engine and what it asks of them: metrics and
// advances at a size, glyph indices, and glyph bitmaps (optionally stroked).
// FreeType stays behind this class; faces are read through the engine's
// C-stream adapter, so they are found like every other resource.
//
// Faces are numbered typeface * 4 + slot (0 regular, 1 bold, 2 italic, 3 bold
// italic). Not thread-safe: one owner thread (the engine thread for the text
// engine).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SB::Text {

// A size: the style's height in points at the target's dots per inch.
struct SizeKey {
  int points = 0;
  int dpiX = 72;
  int dpiY = 72;
  bool operator==(const SizeKey& other) const {
    return points == other.points && dpiX == other.dpiX && dpiY == other.dpiY;
  }
};

struct FaceMetrics {
  int ascent = 0;      // pixels above the baseline, rounded up
  int descent = 0;     // pixels below the baseline, positive, rounded up
  int lineHeight = 0;  // line spacing, rounded up
};

// A rendered glyph: 8-bit coverage rows, top row first.
struct GlyphBitmap {
  int width = 0;
  int height = 0;
  int left = 0;  // from the pen to the bitmap's left edge
  int top = 0;   // from the baseline up to the bitmap's top edge
  std::vector<uint8_t> pixels;
};

class FontLibrary {
 public:
  FontLibrary();
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  // Releases earlier faces, then opens every non-empty path at its face
  // index. A file that does not open as a complete font leaves its slot
  // empty and logs a warning naming it. Answers the number of faces loaded.
  int Load(const std::vector<std::array<std::string, 4>>& paths,
           const std::vector<int>& faceIndices);
  void Release();

  // The face a typeface's slot uses: the slot itself, else the first loaded
  // slot of the typeface; -1 when the typeface has none.
  int ResolveFace(int typeface, int slot) const;
  bool HasFaces() const;
  int GetFaceCount() const { return static_cast<int>(m_faces.size()); }
  // Sizes whose metrics and advances are kept, over all faces. Each face keeps
  // at most kMaxSizesPerFace, forgetting the least recently used first: text
  // whose size changes every frame would otherwise grow them for ever.
  static constexpr size_t kMaxSizesPerFace = 32;
  int GetSizeTableCount() const;

  bool GetMetrics(int face, const SizeKey& size, FaceMetrics& metrics);
  // The glyph of a character; 0 (the face's missing glyph) when it has none.
  uint32_t GetGlyphIndex(int face, uint32_t code);
  // The advance in 1/64 pixels; 0 when the glyph does not load.
  int32_t GetAdvance(int face, const SizeKey& size, uint32_t glyph);
  // The glyph's coverage, with an outline of `strokePixels` around it when
  // that is above 0. False when the glyph does not load or render.
  bool Render(int face, const SizeKey& size, uint32_t glyph, int strokePixels, GlyphBitmap& bitmap);

 private:
  struct Impl;
  struct Face;
  bool SetSize(Face& face, const SizeKey& size);

  std::unique_ptr<Impl> m_impl;
  std::vector<std::unique_ptr<Face>> m_faces;  // index = typeface * 4 + slot
};

}  // namespace SB::Text
