/*
 * Turns a tree of nodes into the bytes of an FBX file in memory. Properties are encoded as soon as
 * they are added, so call order is file order; the tree is then written depth first, and each
 * record's head is filled in once its end is known. Numbers are copied as they lie in memory,
 * which gives the little-endian layout FBX needs on a little-endian host.
 */
#pragma once
// A small writer of binary FBX 7.4 files for tests: nodes with scalar,
// string, raw and array properties (arrays raw or zlib-compressed), so that
// tests can build scenes the shipped samples do not have.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace VelmoraTest {

struct FbxNode {
  std::string name;
  std::string properties;  // encoded
  // Goes into the record head, so whatever appends to the properties must raise it too.
  uint32_t propertyCount = 0;
  std::vector<FbxNode> children;

  explicit FbxNode(std::string n) : name(std::move(n)) {}
  // T's width must match the letter: I(5) stores 'I' and four bytes, L and D eight.
  template <typename T>
  void Put(char type, T v) {
    properties.push_back(type);
    properties.append(reinterpret_cast<const char*>(&v), sizeof v);
    ++propertyCount;
  }
  FbxNode& L(int64_t v) {
    Put('L', v);
    return *this;
  }
  FbxNode& I(int32_t v) {
    Put('I', v);
    return *this;
  }
  FbxNode& D(double v) {
    Put('D', v);
    return *this;
  }
  FbxNode& S(const std::string& s) { return Blob('S', s); }
  FbxNode& R(const std::string& s) { return Blob('R', s); }
  // Letter, 4-byte length, then the bytes without a terminator: S("ab") takes 7 bytes.
  FbxNode& Blob(char type, const std::string& s) {
    properties.push_back(type);
    const uint32_t n = static_cast<uint32_t>(s.size());
    properties.append(reinterpret_cast<const char*>(&n), 4);
    properties += s;
    ++propertyCount;
    return *this;
  }
  template <typename T>
  FbxNode& Array(char type, const std::vector<T>& values, bool compress) {
    std::string raw(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    std::string body = raw;
    if (compress) {
      // compressBound gives the worst case; compress then sets the real size, and the second
      // resize trims to it.
      uLongf size = compressBound(static_cast<uLong>(raw.size()));
      body.resize(size);
      ::compress(reinterpret_cast<Bytef*>(body.data()), &size,
                 reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
      body.resize(size);
    }
    properties.push_back(type);
    // Element count, compression flag, stored byte length: three raw doubles give 3, 0, 24.
    const uint32_t head[3] = {static_cast<uint32_t>(values.size()), compress ? 1u : 0u,
                              static_cast<uint32_t>(body.size())};
    properties.append(reinterpret_cast<const char*>(head), 12);
    properties += body;
    ++propertyCount;
    return *this;
  }
  // The reference points into the children vector, so adding a sibling can invalidate it; finish
  // one child before adding the next.
  FbxNode& Child(FbxNode child) {
    children.push_back(std::move(child));
    return children.back();
  }
};

// End offsets count from the file's first byte, so `out` must hold the file from its start.
inline void WriteFbxNode(std::string& out, const FbxNode& node) {
  const size_t start = out.size();
  out.append(12, '\0');
  // The name length is a single byte, so names end at 255 characters.
  out.push_back(static_cast<char>(node.name.size()));
  out += node.name;
  out += node.properties;
  for (const FbxNode& c : node.children) WriteFbxNode(out, c);
  // A zeroed head and an empty name close a list of children; a leaf has none.
  if (!node.children.empty()) out.append(13, '\0');
  const uint32_t head[3] = {static_cast<uint32_t>(out.size()), node.propertyCount,
                            static_cast<uint32_t>(node.properties.size())};
  std::memcpy(&out[start], head, 12);
}

// A whole file: header (version 7400), the nodes, a null record.
inline std::string WriteFbx(const std::vector<FbxNode>& nodes) {
  std::string out("Kaydara FBX Binary  ");
  // Pushed one by one, since a string built from a literal stops at its first zero byte.
  out.push_back('\0');
  out.push_back('\x1a');
  out.push_back('\0');
  // Version 7400 goes with the 32-bit head fields; from 7500 on they are 64-bit.
  const uint32_t version = 7400;
  out.append(reinterpret_cast<const char*>(&version), 4);
  for (const FbxNode& n : nodes) WriteFbxNode(out, n);
  out.append(13, '\0');
  return out;
}

}  // namespace VelmoraTest
