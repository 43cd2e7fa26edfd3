// Writes the icons of the machine's menus as texture containers: white
// shapes on transparent, 64 x 64, drawn here from simple figures (circles,
// boxes, segments) with a one-pixel soft edge. The documents name them
// (pin.pvr, visible.pvr, projects.pvr ...); the colour comes from the
// widget that shows them.
//
// Usage: MakeMenuIcons <output folder>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "SBFramework/SBTexture/SBPVR.h"

namespace {

constexpr int kSize = 64;

struct Vec {
  float x, y;
};

float Length(Vec v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// Signed distances (negative inside), in pixels of the 64 x 64 icon, with
// y down.
float Circle(Vec p, Vec c, float r) { return Length({p.x - c.x, p.y - c.y}) - r; }
float Ring(Vec p, Vec c, float r, float width) { return std::fabs(Circle(p, c, r)) - width * 0.5f; }
float Box(Vec p, Vec c, Vec half, float round = 0.0f) {
  const float dx = std::fabs(p.x - c.x) - half.x + round;
  const float dy = std::fabs(p.y - c.y) - half.y + round;
  const float outside = Length({std::max(dx, 0.0f), std::max(dy, 0.0f)});
  return outside + std::min(std::max(dx, dy), 0.0f) - round;
}
float Segment(Vec p, Vec a, Vec b, float width) {
  const Vec pa{p.x - a.x, p.y - a.y}, ba{b.x - a.x, b.y - a.y};
  const float h = std::clamp((pa.x * ba.x + pa.y * ba.y) / (ba.x * ba.x + ba.y * ba.y), 0.0f, 1.0f);
  return Length({pa.x - ba.x * h, pa.y - ba.y * h}) - width * 0.5f;
}
// Inside a triangle (either winding): the largest signed distance to its
// three edges, negative inside.
float Triangle(Vec p, Vec a, Vec b, Vec c) {
  const float winding = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) > 0 ? 1.0f : -1.0f;
  auto edge = [&](Vec u, Vec v) {
    const float ex = v.x - u.x, ey = v.y - u.y;
    const float len = std::sqrt(ex * ex + ey * ey);
    return winding * ((p.x - u.x) * ey - (p.y - u.y) * ex) / len;
  };
  return std::max(edge(a, b), std::max(edge(b, c), edge(c, a)));
}
float Union(float a, float b) { return std::min(a, b); }
float Cut(float a, float b) { return std::max(a, -b); }

using Shape = std::function<float(Vec)>;

std::string Draw(const Shape& shape) {
  std::string data(kSize * kSize * 4, '\0');
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      // Four samples per pixel for the edge.
      float cover = 0.0f;
      for (int s = 0; s < 4; ++s) {
        const Vec p{static_cast<float>(x) + 0.25f + 0.5f * static_cast<float>(s & 1),
                    static_cast<float>(y) + 0.25f + 0.5f * static_cast<float>(s >> 1)};
        cover += std::clamp(0.5f - shape(p), 0.0f, 1.0f);
      }
      const auto alpha = static_cast<unsigned char>(std::lround(cover / 4.0f * 255.0f));
      const size_t i = static_cast<size_t>(y * kSize + x) * 4;
      data[i] = data[i + 1] = data[i + 2] = static_cast<char>(255);
      data[i + 3] = static_cast<char>(alpha);
    }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: MakeMenuIcons <output folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::vector<std::pair<const char*, Shape>> icons = {
      // A pin: head, collar and needle.
      {"pin.pvr",
       [](Vec p) {
         return Union(Union(Circle(p, {32, 20}, 12), Box(p, {32, 34}, {9, 3}, 1)),
                      Segment(p, {32, 36}, {32, 58}, 3));
       }},
      // The pin pushed in: the head only, with a ring around it.
      {"pin_off.pvr",
       [](Vec p) {
         return Union(Circle(p, {32, 32}, 11), Ring(p, {32, 32}, 20, 3));
       }},
      // An eye: the lids' outline (where two circles overlap) and the pupil.
      {"visible.pvr",
       [](Vec p) {
         const float lens = std::max(Circle(p, {32, 56}, 36), Circle(p, {32, 8}, 36));
         return Union(std::fabs(lens) - 2.0f, Circle(p, {32, 32}, 8));
       }},
      // A padlock: shackle and body.
      {"lock_visible.pvr",
       [](Vec p) {
         const float shackle = std::max(Ring(p, {32, 26}, 12, 5), p.y - 28);
         return Union(Union(shackle, Segment(p, {20, 26}, {20, 32}, 5)),
                      Union(Segment(p, {44, 26}, {44, 32}, 5), Box(p, {32, 44}, {18, 14}, 3)));
       }},
      // Projects: a folder.
      {"projects.pvr",
       [](Vec p) {
         return Union(Box(p, {32, 38}, {24, 16}, 3), Box(p, {20, 20}, {10, 5}, 2));
       }},
      // Image settings: three sliders.
      {"image_settings.pvr",
       [](Vec p) {
         float d = 1e9f;
         const float knobs[3] = {22, 40, 30};
         for (int i = 0; i < 3; ++i) {
           const float y = 16.0f + 16.0f * static_cast<float>(i);
           d = Union(d, Segment(p, {8, y}, {56, y}, 3));
           d = Union(d, Circle(p, {knobs[i], y}, 6));
         }
         return d;
       }},
      // Export: a tray and an arrow out of it.
      {"export.pvr",
       [](Vec p) {
         const float tray =
             Union(Segment(p, {10, 40}, {10, 54}, 4),
                   Union(Segment(p, {10, 54}, {54, 54}, 4), Segment(p, {54, 54}, {54, 40}, 4)));
         return Union(tray, Union(Segment(p, {32, 42}, {32, 10}, 4),
                                  Union(Segment(p, {32, 10}, {20, 22}, 4),
                                        Segment(p, {32, 10}, {44, 22}, 4))));
       }},
      // Exit: a door frame open on its right, and an arrow leaving it.
      {"exit.pvr",
       [](Vec p) {
         const float frame = Cut(Cut(Box(p, {24, 32}, {14, 24}, 2), Box(p, {24, 32}, {10, 20}, 1)),
                                 Box(p, {38, 32}, {5, 9}));
         return Union(frame, Union(Segment(p, {28, 32}, {56, 32}, 4),
                                   Union(Segment(p, {56, 32}, {46, 22}, 4),
                                         Segment(p, {56, 32}, {46, 42}, 4))));
       }},
      // Tutorials: a question mark in a ring.
      {"tutorials.pvr",
       [](Vec p) {
         const float hook = Cut(Ring(p, {32, 24}, 9, 5), Box(p, {25, 31}, {7, 7}));
         return Union(
             Ring(p, {32, 32}, 27, 4),
             Union(Union(hook, Segment(p, {32, 33}, {32, 39}, 5)), Circle(p, {32, 47}, 3.5f)));
       }},
      // Settings: a cog.
      {"settings.pvr",
       [](Vec p) {
         float teeth = 1e9f;
         for (int i = 0; i < 8; ++i) {
           const float a = static_cast<float>(i) * 3.14159265f / 4.0f;
           teeth = Union(teeth, Segment(p, {32 + 14 * std::cos(a), 32 + 14 * std::sin(a)},
                                        {32 + 26 * std::cos(a), 32 + 26 * std::sin(a)}, 8));
         }
         return Cut(Union(Circle(p, {32, 32}, 19), teeth), Circle(p, {32, 32}, 8));
       }},
      // Tools: a wrench.
      {"tools.pvr",
       [](Vec p) {
         const float head = Cut(Circle(p, {20, 20}, 13), Box(p, {14, 14}, {5, 5}));
         return Union(head, Segment(p, {26, 26}, {54, 54}, 9));
       }},
      // The grab bar: four arrows out from the centre.
      {"grab.pvr",
       [](Vec p) {
         float d = Union(Segment(p, {10, 32}, {54, 32}, 4), Segment(p, {32, 10}, {32, 54}, 4));
         const Vec tips[4] = {{10, 32}, {54, 32}, {32, 10}, {32, 54}};
         const Vec side[4] = {{0, 8}, {0, 8}, {8, 0}, {8, 0}};
         const Vec back[4] = {{8, 0}, {-8, 0}, {0, 8}, {0, -8}};
         for (int i = 0; i < 4; ++i) {
           d = Union(
               d,
               Segment(p, tips[i],
                       {tips[i].x + back[i].x + side[i].x, tips[i].y + back[i].y + side[i].y}, 4));
           d = Union(
               d,
               Segment(p, tips[i],
                       {tips[i].x + back[i].x - side[i].x, tips[i].y + back[i].y - side[i].y}, 4));
         }
         return d;
       }},
      // The podium: play, pause, back and forward ten seconds, the previous
      // and next item, slower and faster, sound on and muted.
      {"play_icon_white.pvr",
       [](Vec p) {
         return Triangle(p, {18, 10}, {52, 32}, {18, 54});
       }},
      {"pause_icon_white.pvr",
       [](Vec p) {
         return Union(Box(p, {22, 32}, {6, 21}, 1), Box(p, {42, 32}, {6, 21}, 1));
       }},
      {"back_ten.pvr",
       [](Vec p) {
         return Union(Cut(Ring(p, {32, 34}, 18, 5), Box(p, {16, 18}, {10, 10})),
                      Triangle(p, {4, 22}, {22, 12}, {22, 32}));
       }},
      {"forward_ten.pvr",
       [](Vec p) {
         return Union(Cut(Ring(p, {32, 34}, 18, 5), Box(p, {48, 18}, {10, 10})),
                      Triangle(p, {42, 12}, {60, 22}, {42, 32}));
       }},
      {"previous_item.pvr",
       [](Vec p) {
         return Union(Box(p, {12, 32}, {4, 20}, 1), Triangle(p, {50, 12}, {50, 52}, {18, 32}));
       }},
      {"next_item.pvr",
       [](Vec p) {
         return Union(Box(p, {52, 32}, {4, 20}, 1), Triangle(p, {14, 12}, {46, 32}, {14, 52}));
       }},
      {"previous_speed.pvr",
       [](Vec p) {
         return Union(Ring(p, {32, 32}, 24, 4), Segment(p, {20, 32}, {44, 32}, 5));
       }},
      {"next_speed.pvr",
       [](Vec p) {
         return Union(Ring(p, {32, 32}, 24, 4),
                      Union(Segment(p, {20, 32}, {44, 32}, 5), Segment(p, {32, 20}, {32, 44}, 5)));
       }},
      {"sound.pvr",
       [](Vec p) {
         const float speaker =
             Union(Box(p, {14, 32}, {6, 9}, 1), Triangle(p, {14, 23}, {32, 10}, {32, 54}));
         const float waves = Union(Cut(Ring(p, {32, 32}, 12, 4), Box(p, {20, 32}, {14, 30})),
                                   Cut(Ring(p, {32, 32}, 22, 4), Box(p, {20, 32}, {14, 30})));
         return Union(speaker, waves);
       }},
      {"mute.pvr",
       [](Vec p) {
         const float speaker =
             Union(Box(p, {14, 32}, {6, 9}, 1), Triangle(p, {14, 23}, {32, 10}, {32, 54}));
         return Union(speaker,
                      Union(Segment(p, {40, 24}, {56, 40}, 4), Segment(p, {56, 24}, {40, 40}, 4)));
       }},
      // The main menu's placeholders. A folder: its body and its tab.
      {"folderClosed.pvr",
       [](Vec p) { return Union(Box(p, {32, 36}, {24, 16}, 3), Box(p, {20, 18}, {10, 4}, 2)); }},
      // A synced folder: the folder with a ring cut out of its body.
      {"folderClosedSynced.pvr",
       [](Vec p) {
         const float folder = Union(Box(p, {32, 36}, {24, 16}, 3), Box(p, {20, 18}, {10, 4}, 2));
         return Cut(folder, Ring(p, {32, 37}, 8, 3));
       }},
      // A project without a thumbnail: a volume's box in outline, with a
      // blob inside.
      {"defaultProjectThumbnail.pvr",
       [](Vec p) {
         const float frame = Cut(Box(p, {32, 32}, {24, 24}, 3), Box(p, {32, 32}, {20, 20}, 2));
         return Union(frame, Circle(p, {32, 32}, 9));
       }},
      // A presentation: a presenter, head and shoulders.
      {"vlGuy.pvr",
       [](Vec p) {
         return Union(Circle(p, {32, 20}, 10), Cut(Circle(p, {32, 58}, 22), Box(p, {32, 62}, {30, 4})));
       }},
  };
  for (const auto& [name, shape] : icons) {
    const std::string bytes =
        SB::PVR::Write(SB::PVR::Format::RGBA8, kSize, kSize, 1, 1, Draw(shape));
    const std::filesystem::path path = folder / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "MakeMenuIcons: could not write %s\n", path.c_str());
      std::filesystem::remove(path, error);
      return 1;
    }
  }
  return 0;
}
