// The binary delta: the format's fixed vectors, damaged deltas, random pairs
// checked by round trip and by an independent Python reader, and the search
// limit that keeps a rewritten buffer from asking for gigabytes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Multiplayer/bdelta.h"
#include "NetworkFuzzBodies.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Result {
  int code = -1;
  Bytes bytes;
  bool terminated = false;  // a 0 byte just past the length
  bool null = true;
};

Result Diff(const Bytes& old, const Bytes& new_) {
  void* out = reinterpret_cast<void*>(1);
  size_t size = 99;
  Result r;
  r.code = bdelta_diff(old.data(), old.size(), new_.data(), new_.size(), &out, &size);
  r.null = out == nullptr;
  if (out) {
    auto* p = static_cast<uint8_t*>(out);
    r.bytes.assign(p, p + size);
    r.terminated = p[size] == 0;
    std::free(out);
  }
  return r;
}

Result Patch(const Bytes& old, const Bytes& delta) {
  void* out = reinterpret_cast<void*>(1);
  size_t size = 99;
  Result r;
  r.code = bdelta_patch(old.data(), old.size(), delta.data(), delta.size(), &out, &size);
  r.null = out == nullptr;
  if (out) {
    auto* p = static_cast<uint8_t*>(out);
    r.bytes.assign(p, p + size);
    r.terminated = p[size] == 0;
    std::free(out);
  } else {
    EXPECT_EQ(size, 0u);
  }
  return r;
}

TEST(BDelta, DiffVectors) {
  const Bytes fox = B("The quick brown fox jumps over the lazy dog");
  const Bytes red = B("The quick red fox jumps over the lazy cat");
  struct Case {
    const char* name;
    Bytes old, new_, delta;
  } cases[] = {
      {"300 equal bytes", Bytes(300, 7), Bytes(300, 7), {0x0B, 0x09, 0x01, 0x2C}},
      {"one equal byte", B("a"), B("a"), {0x0A, 0x61}},
      {"abc to abXc", B("abc"), B("abXc"), {0x0A, 0x61, 0x62, 0x58, 0x63}},
      {"fox", fox, red, {0x0B, 0x05, 0x0A, 0x02, 0x01, 0x06, 0x03, 0x07, 0x02, 0x65,
                         0x64, 0x05, 0x19, 0x06, 0x03, 0x07, 0x03, 0x63, 0x61, 0x74}},
      {"empty new", fox, {}, {0x0A}},
      {"empty old", {}, B("xyz"), {0x0A, 'x', 'y', 'z'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result d = Diff(c.old, c.new_);
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.bytes, c.delta);
    EXPECT_TRUE(d.terminated);
    const Result p = Patch(c.old, d.bytes);
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.bytes, c.new_);
    EXPECT_TRUE(p.terminated);
  }
  // Null out-parameters discard the result.
  EXPECT_EQ(bdelta_diff(fox.data(), fox.size(), red.data(), red.size(), nullptr, nullptr), 0);
}

TEST(BDelta, PatchCodesOnDamagedDeltas) {
  const Bytes old = B("abcdef");
  struct Case {
    const char* name;
    Bytes old, delta;
    int code;
    Bytes result;
  } cases[] = {
      {"operation form and nothing", old, {0x0B}, 0, {}},
      {"empty delta", old, {}, 2, {}},
      {"unknown form byte", old, {0x0C, 1}, 2, {}},
      {"head 0x14", old, {0x0B, 0x14}, 2, {}},
      {"operation 0", old, {0x0B, 0x04, 1}, 2, {}},
      {"copy past empty old", {}, {0x0B, 0x01}, 3, {}},
      {"copy past old", old, {0x0B, 0x05, 7}, 3, {}},
      {"skip past old", old, {0x0B, 0x05, 3, 0x06, 4}, 3, {}},
      {"length field cut", old, {0x0B, 0x09, 0x01}, 2, {}},
      {"four-byte length cut", old, {0x0B, 0x11, 0, 0}, 2, {}},
      {"insert past delta end", old, {0x0B, 0x07, 5, 'x', 'y'}, 2, {}},
      {"huge insert length", old, {0x0B, 0x13, 0xFF, 0xFF, 0xFF, 0xFF, 'x'}, 2, {}},
      {"huge copy length", old, {0x0B, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}, 3, {}},
      {"explicit length 0 is nothing", old, {0x0B, 0x05, 0, 0x01}, 0, B("a")},
      {"literal ignores old", {}, {0x0A, 'q'}, 0, B("q")},
      {"copy skip insert", old, {0x0B, 0x05, 2, 0x02, 0x03, 'Z', 0x01}, 0, B("abZd")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result p = Patch(c.old, c.delta);
    EXPECT_EQ(p.code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(p.bytes, c.result);
      EXPECT_TRUE(p.terminated);
    } else {
      EXPECT_TRUE(p.null);
    }
  }
}

// Noisy content changed by runs of inserts, deletes and replacements.
std::pair<Bytes, Bytes> RandomPair(std::mt19937& rng) {
  std::uniform_int_distribution<size_t> size(0, 64 * 1024);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes old(size(rng));
  for (auto& b : old) b = uint8_t(byte(rng));
  Bytes new_;
  size_t pos = 0;
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<size_t> run(1, 48);
  while (pos < old.size()) {
    const int k = kind(rng);
    const size_t n = std::min(run(rng) * (k < 6 ? 64 : 1), old.size() - pos);
    if (k < 6) {  // keep
      new_.insert(new_.end(), old.begin() + pos, old.begin() + pos + n);
      pos += n;
    } else if (k == 6) {  // delete
      pos += n;
    } else if (k == 7) {  // insert
      for (size_t i = 0; i < n; ++i) new_.push_back(uint8_t(byte(rng)));
    } else {  // replace
      for (size_t i = 0; i < n; ++i) new_.push_back(uint8_t(byte(rng)));
      pos += n;
    }
  }
  if (kind(rng) == 0) new_.resize(new_.size() / 3);
  return {old, new_};
}

TEST(BDelta, RandomPairsRoundTripAndReadByPython) {
  VelmoraTest::TempDir dir;
  std::mt19937 rng(20261218);
  std::ofstream listing(dir / "cases.txt");
  int operationForms = 0;
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    auto [old, new_] = RandomPair(rng);
    const Result d = Diff(old, new_);
    ASSERT_EQ(d.code, 0);
    EXPECT_TRUE(d.terminated);
    EXPECT_LE(d.bytes.size(), new_.size() + 1);
    operationForms += !d.bytes.empty() && d.bytes[0] == 0x0B;
    const Result p = Patch(old, d.bytes);
    ASSERT_EQ(p.code, 0);
    EXPECT_EQ(p.bytes, new_);
    const std::string base = (dir / std::to_string(i)).string();
    VelmoraTest::WriteFileBytes(base + ".old", std::string(old.begin(), old.end()));
    VelmoraTest::WriteFileBytes(base + ".delta", std::string(d.bytes.begin(), d.bytes.end()));
    VelmoraTest::WriteFileBytes(base + ".new", std::string(new_.begin(), new_.end()));
    listing << base << ".old " << base << ".delta " << base << ".new\n";
  }
  listing.close();
  // Most pairs share long runs, so the operation form must be the usual one.
  EXPECT_GT(operationForms, 40);
  const auto r = VelmoraTest::RunCommand(
      "/usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Multiplayer/bdelta_apply.py").string() + " " +
      (dir / "cases.txt").string() + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "ok 60\n");
}

TEST(BDelta, SearchLimitFallsBackToLiteralQuickly) {
  // A 256 KiB buffer rewritten in place: the edit search would need about
  // (2 * 256 Ki)^2 / 2 * 4 bytes; the limit stops it and the literal form is
  // still a correct delta.
  std::mt19937 rng(7);
  Bytes old(256 * 1024), new_(256 * 1024);
  for (auto& b : old) b = uint8_t(rng());
  for (auto& b : new_) b = uint8_t(rng());
  const auto start = std::chrono::steady_clock::now();
  const Result d = Diff(old, new_);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(d.code, 0);
  ASSERT_EQ(d.bytes.size(), new_.size() + 1);
  EXPECT_EQ(d.bytes[0], 0x0A);
  EXPECT_TRUE(std::equal(new_.begin(), new_.end(), d.bytes.begin() + 1));
  // Generous: the limit bounds the work to seconds at worst, not hours.
  EXPECT_LT(elapsed, std::chrono::seconds(20));

  // A small limit turns even a small change into the literal form; a large
  // one gives the operation form back.
  const Bytes a = B("The quick brown fox jumps over the lazy dog");
  const Bytes b = B("The quick red fox jumps over the lazy cat");
  bdelta_set_search_limit(64);
  EXPECT_EQ(Diff(a, b).bytes[0], 0x0A);
  bdelta_set_search_limit(kBDeltaDefaultSearchLimit);
  EXPECT_EQ(Diff(a, b).bytes[0], 0x0B);
}

// Searches that grow past the point where the edit bound is checked: the
// bound must never end a search the limit can hold (scattered changes in a
// large buffer still give the small operation form, and every pair round
// trips), while a search whose bound exceeds the limit falls back.
TEST(BDelta, EditBoundEndsOnlySearchesTheLimitCannotHold) {
  std::mt19937 rng(21);
  Bytes old(200 * 1024);
  for (auto& b : old) b = uint8_t(rng());
  // 1,500 scattered replaced bytes: 3,000 edits, about 18 MiB of search.
  Bytes scattered = old;
  for (int i = 0; i < 1500; ++i) scattered[rng() % scattered.size()] ^= uint8_t(1 + rng() % 255);
  const Result d = Diff(old, scattered);
  ASSERT_EQ(d.code, 0);
  EXPECT_EQ(d.bytes[0], 0x0B);
  EXPECT_LT(d.bytes.size(), scattered.size() / 10);
  EXPECT_EQ(Patch(old, d.bytes).bytes, scattered);
  // The same pair under a limit smaller than its search: the literal form.
  bdelta_set_search_limit(size_t(8) << 20);
  EXPECT_EQ(Diff(old, scattered).bytes[0], 0x0A);
  // A rewritten 1 MiB buffer under the largest limit the settings allow
  // (4 GiB): the search would run for minutes before the limit stopped it,
  // but its bound (about 90,000 edits) says at once that it cannot fit.
  bdelta_set_search_limit(size_t(4096) << 20);
  Bytes before(1 << 20), after(1 << 20);
  for (auto& b : before) b = uint8_t(rng());
  for (auto& b : after) b = uint8_t(rng());
  const auto start = std::chrono::steady_clock::now();
  const Result rewritten = Diff(before, after);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(rewritten.bytes.size(), after.size() + 1);
  EXPECT_EQ(rewritten.bytes[0], 0x0A);
  bdelta_set_search_limit(kBDeltaDefaultSearchLimit);

  // Inserted and deleted runs over a small alphabet (pairs repeat a lot, so
  // the bound is weak) and over noise, with a common start and end; each
  // crosses the point where the bound is taken.
  for (int alphabet : {4, 256}) {
    for (int trial = 0; trial < 3; ++trial) {
      SCOPED_TRACE("alphabet " + std::to_string(alphabet) + " trial " + std::to_string(trial));
      Bytes a(60000);
      for (auto& b : a) b = uint8_t(rng() % alphabet);
      Bytes b = a;
      for (int edit = 0; edit < 12; ++edit) {
        const size_t at = 1000 + rng() % (b.size() - 2000);
        const size_t length = 60 + rng() % 200;
        if (edit % 2)
          b.erase(b.begin() + long(at), b.begin() + long(at + length));
        else
          for (size_t i = 0; i < length; ++i)
            b.insert(b.begin() + long(at), uint8_t(rng() % alphabet));
      }
      const Result r = Diff(a, b);
      ASSERT_EQ(r.code, 0);
      EXPECT_LE(r.bytes.size(), b.size() + 1);
      EXPECT_EQ(Patch(a, r.bytes).bytes, b);
      if (alphabet == 256) {
        EXPECT_EQ(r.bytes[0], 0x0B);
      }
    }
  }
}

}  // namespace

namespace {

// The fuzz bodies over random inputs: they abort on any fault they see.
TEST(BDelta, FuzzBodiesOnRandomInputs) {
  std::mt19937 rng(99);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> input(rng() % 600);
    for (auto& b : input) b = uint8_t(rng() % (i % 3 ? 256 : 4));  // small alphabets match often
    if (input.size() > 2 && i % 2) input[2] = 0x0B;                // operation form in a delta
    VelmoraFuzz::BDeltaPatchOneInput(input.data(), input.size());
    VelmoraFuzz::BDeltaRoundTripOneInput(input.data(), input.size());
    if (input.size() >= 4 && i % 4 == 0) std::memcpy(input.data(), "vl01", 4);
    VelmoraFuzz::PacketPrefixOneInput(input.data(), input.size());
  }
  SUCCEED();
}

}  // namespace

namespace {

// The kept fuzz seeds and crash inputs of the three session-wire targets go
// through the bodies (which abort on a fault), and the seeds mean what their
// names say: the fox seed's delta gives the fox pair's new text.
TEST(BDelta, FuzzSeedsAndRegressionsRunThroughTheBodies) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    void (*body)(const uint8_t*, size_t);
  } targets[] = {{"bdelta-patch", VelmoraFuzz::BDeltaPatchOneInput},
                 {"bdelta-roundtrip", VelmoraFuzz::BDeltaRoundTripOneInput},
                 {"packet-prefix", VelmoraFuzz::PacketPrefixOneInput},
                 {"client-receive", VelmoraFuzz::ClientReceiveOneInput}};
  for (const auto& target : targets) {
    int seeds = 0;
    for (const char* kind : {"seeds", "regressions"}) {
      const fs::path folder = VelmoraTest::SourceDir() / "fuzz" / kind / target.name;
      if (!fs::is_directory(folder)) continue;
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
        target.body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (std::string(kind) == "seeds") ++seeds;
      }
    }
    EXPECT_GE(seeds, 4) << target.name;
  }
  const std::string fox =
      VelmoraTest::ReadFileBytes(VelmoraTest::SourceDir() / "fuzz/seeds/bdelta-patch/fox");
  ASSERT_GT(fox.size(), 2u);
  const size_t split = size_t(uint8_t(fox[0])) | size_t(uint8_t(fox[1])) << 8;
  ASSERT_LE(split + 2, fox.size());
  const Bytes old(fox.begin() + 2, fox.begin() + 2 + long(split));
  const Bytes delta(fox.begin() + 2 + long(split), fox.end());
  EXPECT_EQ(Patch(old, delta).bytes, B("The quick red fox jumps over the lazy cat"));
}

}  // namespace
