#!/usr/bin/python3
"""FreeType's own figures for a text, computed apart from the engine.

Usage: freetype_metrics.py FONT POINTS DPI_X DPI_Y TEXT...
Prints per text: the sum of the advances (1/64 pixels), then the size's
ascender, descender and height (1/64 pixels), then the first character's
rendered bitmap: left, top, width, rows.
"""
import sys

import freetype

font, points, dpi_x, dpi_y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
face = freetype.Face(font)
face.set_char_size(0, points * 64, dpi_x, dpi_y)
metrics = face.size
for text in sys.argv[5:]:
    total = 0
    for ch in text:
        face.load_char(ch, freetype.FT_LOAD_DEFAULT)
        total += face.glyph.advance.x
    face.load_char(text[0], freetype.FT_LOAD_DEFAULT | freetype.FT_LOAD_RENDER)
    g = face.glyph
    print(total, metrics.ascender, metrics.descender, metrics.height,
          g.bitmap_left, g.bitmap_top, g.bitmap.width, g.bitmap.rows)
