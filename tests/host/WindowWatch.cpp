// window-watch: what the window tests need to know about the picture a
// running `velmora view` shows, in one process that counts the frames the
// window is drawn.
//
//   window-watch digest WINDOW
//   window-watch settle WINDOW [FRAMES [THRESHOLD]]
//   window-watch changed WINDOW DIGEST [SECONDS]
//
// digest prints a digest of the window's pixels. settle waits until FRAMES
// (default 3) frames in a row, over at least half a second, showed the same
// picture, at most three minutes, then prints its digest, its pixels
// brighter than THRESHOLD (default 120) in any channel and the pixels read.
// changed waits (at most SECONDS, default 120) until a frame differs from
// DIGEST.
//
// A frame is a drawing the X server reports with a Damage event, so a wait
// lasts as many frames as the picture needs and never a time guessed for a
// slow machine: a loaded machine drawing one frame a second waits three
// seconds, an idle one half a second. The half second keeps work the engine
// does between frames (a page filled in by a task) from passing for still.
//
// Status: 0 done; 1 the wait ran out; 2 the window is gone (or never was),
// "- -1 0" printed for settle and nothing for digest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

bool g_xError = false;

int RecordError(Display*, XErrorEvent*) {
  g_xError = true;
  return 0;
}

struct Picture {
  bool read = false;
  uint64_t digest = 0;
  long bright = -1;
  long area = 0;
};

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

bool WindowAlive(Display* display, Window window) {
  XWindowAttributes attributes;
  g_xError = false;
  const bool found = XGetWindowAttributes(display, window, &attributes) != 0;
  XSync(display, False);
  return found && !g_xError;
}

// The window's pixels as 24-bit RGB: the padding byte of a 32-bit pixel is
// left out, since the server need not keep it. Only the part on the screen
// is read: a window larger than a small virtual screen has no pixels
// beyond its edge, and asking for them fails the whole read.
Picture Read(Display* display, Window window, int threshold) {
  Picture picture;
  XWindowAttributes attributes;
  g_xError = false;
  if (!XGetWindowAttributes(display, window, &attributes) || g_xError) return picture;
  int left = 0, top = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &left, &top, &child);
  XWindowAttributes root;
  if (!XGetWindowAttributes(display, attributes.root, &root) || g_xError) return picture;
  const int x0 = std::max(0, -left), y0 = std::max(0, -top);
  const int x1 = std::min(attributes.width, root.width - left);
  const int y1 = std::min(attributes.height, root.height - top);
  if (x1 <= x0 || y1 <= y0) return picture;
  XImage* image = XGetImage(display, window, x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
  XSync(display, False);
  if (!image || g_xError) {
    if (image) XDestroyImage(image);
    return picture;
  }
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  long bright = 0;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const unsigned r = (pixel & image->red_mask) >> __builtin_ctzl(image->red_mask | 1ul << 63);
      const unsigned g =
          (pixel & image->green_mask) >> __builtin_ctzl(image->green_mask | 1ul << 63);
      const unsigned b = (pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask | 1ul << 63);
      for (const unsigned channel : {r, g, b}) {
        hash = (hash ^ (channel & 0xff)) * 1099511628211ull;
      }
      if (static_cast<int>(r) > threshold || static_cast<int>(g) > threshold ||
          static_cast<int>(b) > threshold)
        ++bright;
    }
  picture.read = true;
  picture.digest = hash;
  picture.bright = bright;
  picture.area = static_cast<long>(image->width) * image->height;
  XDestroyImage(image);
  return picture;
}

// Counts the window's frames: NextFrame returns once the window was drawn
// again since the last call (or the time ran out).
class FrameCounter {
 public:
  FrameCounter(Display* display, Window window) : m_display(display) {
    int error = 0;
    if (!XDamageQueryExtension(display, &m_eventBase, &error)) return;
    g_xError = false;
    m_damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    XSync(display, False);
    if (g_xError) m_damage = 0;
  }
  ~FrameCounter() {
    if (m_damage) XDamageDestroy(m_display, m_damage);
  }
  bool Works() const { return m_damage != 0; }

  bool NextFrame(Clock::time_point until) {
    while (true) {
      while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == m_eventBase + XDamageNotify) {
          // Empties the damage, so the next drawing reports again.
          XDamageSubtract(m_display, m_damage, None, None);
          XFlush(m_display);
          return true;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd descriptor{ConnectionNumber(m_display), POLLIN, 0};
      // A bounded poll: a window that is gone sends nothing at all.
      ::poll(&descriptor, 1, static_cast<int>(left < 1000 ? left : 1000));
      if (!(descriptor.revents & POLLIN)) return false;
    }
  }

 private:
  Display* m_display;
  Damage m_damage = 0;
  int m_eventBase = 0;
};

int Usage() {
  std::fprintf(stderr,
               "usage: window-watch digest WINDOW | settle WINDOW [FRAMES [THRESHOLD]] | "
               "changed WINDOW DIGEST [SECONDS]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  char* end = nullptr;
  const Window window = std::strtoul(argv[2], &end, 0);
  if (!end || *end || !window) return Usage();
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "window-watch: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(RecordError);
  // Closed after the frame counter below is gone (its damage belongs to it).
  struct Closer {
    Display* display;
    ~Closer() { XCloseDisplay(display); }
  } closer{display};
  const auto finish = [](int status) { return status; };

  if (command == "digest") {
    const Picture picture = Read(display, window, 120);
    if (!picture.read) return finish(2);
    std::printf("%s\n", Hex(picture.digest).c_str());
    return finish(0);
  }

  FrameCounter frames(display, window);
  if (!WindowAlive(display, window)) {
    if (command == "settle") std::printf("- -1 0\n");
    return finish(2);
  }
  if (!frames.Works()) {
    std::fprintf(stderr, "window-watch: the display reports no drawing (no Damage extension)\n");
    return finish(2);
  }

  if (command == "settle") {
    const int wanted = argc > 3 ? std::atoi(argv[3]) : 3;
    const int threshold = argc > 4 ? std::atoi(argv[4]) : 120;
    const auto until = Clock::now() + std::chrono::minutes(3);
    Picture last = Read(display, window, threshold);
    auto since = Clock::now();
    int same = 0;
    while (Clock::now() < until) {
      const bool drawn = frames.NextFrame(until);
      if (!WindowAlive(display, window)) break;
      if (!drawn) continue;
      const Picture now = Read(display, window, threshold);
      if (now.read && last.read && now.digest == last.digest) {
        ++same;
        if (same >= wanted && Clock::now() - since >= std::chrono::milliseconds(500)) {
          std::printf("%s %ld %ld\n", Hex(now.digest).c_str(), now.bright, now.area);
          return finish(0);
        }
      } else {
        same = 0;
        since = Clock::now();
        last = now;
      }
    }
    if (!WindowAlive(display, window)) {
      std::printf("- -1 0\n");
      return finish(2);
    }
    std::printf("%s %ld %ld\n", last.read ? Hex(last.digest).c_str() : "-", last.bright,
                last.area);
    return finish(1);
  }

  if (command == "changed") {
    if (argc < 4) return finish(Usage());
    const std::string before = argv[3];
    const double seconds = argc > 4 ? std::atof(argv[4]) : 120.0;
    const auto until =
        Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000.0));
    // The picture may have changed already, before the first frame seen here.
    Picture now = Read(display, window, 120);
    if (now.read && Hex(now.digest) != before) return finish(0);
    while (Clock::now() < until) {
      const bool drawn = frames.NextFrame(until);
      if (!WindowAlive(display, window)) return finish(2);
      if (!drawn) continue;
      now = Read(display, window, 120);
      if (now.read && Hex(now.digest) != before) return finish(0);
    }
    return finish(1);
  }
  return finish(Usage());
}
