/*
 * Moves primitives, strings, glm values and nested files through a file handle and turns a failed
 * read or write into a std::runtime_error. Compound overloads break their value down into
 * primitive ones, each of which makes one handle call and passes its result to a check that throws
 * with a fixed text. Counts and lengths taken from the data are compared with the bytes left
 * before memory is sized from them. Nothing in the data marks a type, so the write and read
 * overloads of a type must keep the same order and widths.
 */
#include "serialisation/SBSerialisation.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

#include <glm/glm.hpp>

#include "serialisation/SBByteReader.h"

namespace SB {

namespace {

// The line numbers the error texts give for each operation. They are part of
// the texts callers and logs rely on, so they are fixed here rather than taken
// from where the code happens to sit.
enum : int {
  kWriteUInt8 = 54,
  kWriteInt8 = 62,
  kWriteChar = 70,
  kWriteInt = 78,
  kWriteUInt = 86,
  kWriteInt16 = 94,
  kWriteUInt16 = 102,
  kWriteInt64 = 110,
  kWriteUInt64 = 118,
  kWriteFloat = 126,
  kWriteDouble = 134,
  kWriteBool = 142,
  // Reading a string has two numbers of its own, so a failed length is told apart from a failed
  // plain Int. Writing a string has none: its failures carry the Int and char numbers.
  kReadStringLength = 152,
  kReadStringBytes = 159,
  kReadInt8 = 167,
  kReadUInt8 = 175,
  kReadChar = 183,
  kReadInt = 191,
  kReadUInt = 199,
  kReadInt16 = 207,
  kReadUInt16 = 215,
  kReadInt64 = 223,
  kReadUInt64 = 231,
  kReadFloat = 239,
  kReadDouble = 247,
  kReadBool = 255,
};

// Nested files move through a bounded buffer when a file has no memory image.
constexpr size_t kCopyChunk = 1048576;

// The constants above pass as plain ints because the enum is unscoped with int as its underlying
// type.
void Check(bool ok, const char* operation, int line) {
  if (!ok) Detail::ThrowStreamError(operation, line);
}

[[noreturn]] void ThrowNested(const char* what) {
  throw std::runtime_error(std::string("IO Error. Failed on ") + what +
                           " of a nested file in SBSerialisation");
}

}  // namespace

namespace Detail {

// The file name is part of the fixed text, whichever function reports the failure.
void ThrowStreamError(const char* operation, int line) {
  throw std::runtime_error(std::string("IO Error. Failed on ") + operation +
                           " in SBSerialisation.h line " + std::to_string(line));
}

void CheckCount(const StreamReader& s, int32_t count, size_t minSize) {
  CheckCountLeft(s.BytesLeft(), count, minSize);
}

// Divides the bytes left instead of multiplying the count, so the test cannot overflow. With 50
// bytes left and 12 per element, 50 / 12 gives 4: a count of 4 passes and 5 throws. A count of 0
// passes even with no bytes left.
void CheckCountLeft(size_t left, int32_t count, size_t minSize) {
  // A minimum size of 0 would divide by zero below; it is treated as one byte per element.
  if (minSize == 0) minSize = 1;
  if (count < 0 || static_cast<size_t>(count) > left / minSize) {
    throw std::runtime_error("IO Error. Count " + std::to_string(count) + " exceeds the " +
                             std::to_string(left) + " bytes left in SBSerialisation");
  }
}

// Gives a failed read the same text as the matching Serialize overload, so both must use the same
// operation name and constant. The three one-byte kinds all say ReadByte and differ only in the
// number. No case needs a break, since each one throws.
void ThrowReadError(ReadKind kind) {
  switch (kind) {
    case ReadKind::UInt8: ThrowStreamError("ReadByte", kReadUInt8);
    case ReadKind::Int8: ThrowStreamError("ReadByte", kReadInt8);
    case ReadKind::Char: ThrowStreamError("ReadByte", kReadChar);
    case ReadKind::Int: ThrowStreamError("ReadInt", kReadInt);
    case ReadKind::UInt: ThrowStreamError("ReadUInt", kReadUInt);
    case ReadKind::Int16: ThrowStreamError("ReadInt16", kReadInt16);
    case ReadKind::UInt16: ThrowStreamError("ReadUInt16", kReadUInt16);
    case ReadKind::Int64: ThrowStreamError("ReadInt64", kReadInt64);
    case ReadKind::UInt64: ThrowStreamError("ReadUInt64", kReadUInt64);
    case ReadKind::Float: ThrowStreamError("ReadFloat", kReadFloat);
    case ReadKind::Double: ThrowStreamError("ReadDouble", kReadDouble);
    case ReadKind::Bool: ThrowStreamError("ReadBool", kReadBool);
  }
  // Reached only for a value that matches no case, so the function never returns normally.
  ThrowStreamError("Read", 0);
}

// Callers convert the count before writing it, so a container or string that is too large throws
// before any of its bytes go out. 2147483647 is the largest count that passes.
int32_t CountToWrite(size_t count) {
  if (count > static_cast<size_t>(INT32_MAX)) {
    throw std::runtime_error("IO Error. Count " + std::to_string(count) +
                             " does not fit an Int in SBSerialisation");
  }
  return static_cast<int32_t>(count);
}

}  // namespace Detail

size_t StreamReader::BytesLeft() const {
  // Both values are unsigned: without the comparison, a position past the end would wrap to a huge
  // remainder and let false counts through.
  const size_t size = m_handle.GetSize();
  const size_t position = m_handle.Tell();
  return position < size ? size - position : 0;
}

// ---- Primitives ----

void Serialize(StreamWriter& s, uint8_t value) {
  // The cast keeps the bit pattern: 200 goes out as -56, and the reader's cast back to uint8_t
  // gives 200 again.
  Check(s.GetHandle().WriteByte(static_cast<int8_t>(value)), "WriteByte", kWriteUInt8);
}
void Serialize(StreamWriter& s, int8_t value) {
  Check(s.GetHandle().WriteByte(value), "WriteByte", kWriteInt8);
}
void Serialize(StreamWriter& s, char value) {
  Check(s.GetHandle().WriteByte(static_cast<int8_t>(value)), "WriteByte", kWriteChar);
}
void Serialize(StreamWriter& s, int32_t value) {
  Check(s.GetHandle().WriteInt(value), "WriteInt", kWriteInt);
}
void Serialize(StreamWriter& s, uint32_t value) {
  Check(s.GetHandle().WriteUInt(value), "WriteUInt", kWriteUInt);
}
void Serialize(StreamWriter& s, int16_t value) {
  Check(s.GetHandle().WriteInt16(value), "WriteInt16", kWriteInt16);
}
void Serialize(StreamWriter& s, uint16_t value) {
  Check(s.GetHandle().WriteUInt16(value), "WriteUInt16", kWriteUInt16);
}
void Serialize(StreamWriter& s, int64_t value) {
  Check(s.GetHandle().WriteInt64(value), "WriteInt64", kWriteInt64);
}
void Serialize(StreamWriter& s, uint64_t value) {
  Check(s.GetHandle().WriteUInt64(value), "WriteUInt64", kWriteUInt64);
}
void Serialize(StreamWriter& s, float value) {
  Check(s.GetHandle().WriteFloat(value), "WriteFloat", kWriteFloat);
}
void Serialize(StreamWriter& s, double value) {
  Check(s.GetHandle().WriteDouble(value), "WriteDouble", kWriteDouble);
}
void Serialize(StreamWriter& s, bool value) {
  Check(s.GetHandle().WriteBool(value), "WriteBool", kWriteBool);
}

namespace {
// The one-byte kinds all move through ReadByte, unchanged.
template <class T>
void ReadOneByte(StreamReader& s, T& value, int line) {
  // Read into a local first, so a failed read leaves the caller's value as it was.
  int8_t byte = 0;
  Check(s.GetHandle().ReadByte(byte), "ReadByte", line);
  value = static_cast<T>(byte);
}
}  // namespace

void Serialize(StreamReader& s, uint8_t& value) { ReadOneByte(s, value, kReadUInt8); }
void Serialize(StreamReader& s, int8_t& value) { ReadOneByte(s, value, kReadInt8); }
void Serialize(StreamReader& s, char& value) { ReadOneByte(s, value, kReadChar); }
void Serialize(StreamReader& s, int32_t& value) {
  Check(s.GetHandle().ReadInt(value), "ReadInt", kReadInt);
}
void Serialize(StreamReader& s, uint32_t& value) {
  Check(s.GetHandle().ReadUInt(value), "ReadUInt", kReadUInt);
}
void Serialize(StreamReader& s, int16_t& value) {
  Check(s.GetHandle().ReadInt16(value), "ReadInt16", kReadInt16);
}
void Serialize(StreamReader& s, uint16_t& value) {
  Check(s.GetHandle().ReadUInt16(value), "ReadUInt16", kReadUInt16);
}
void Serialize(StreamReader& s, int64_t& value) {
  Check(s.GetHandle().ReadInt64(value), "ReadInt64", kReadInt64);
}
void Serialize(StreamReader& s, uint64_t& value) {
  Check(s.GetHandle().ReadUInt64(value), "ReadUInt64", kReadUInt64);
}
void Serialize(StreamReader& s, float& value) {
  Check(s.GetHandle().ReadFloat(value), "ReadFloat", kReadFloat);
}
void Serialize(StreamReader& s, double& value) {
  Check(s.GetHandle().ReadDouble(value), "ReadDouble", kReadDouble);
}
void Serialize(StreamReader& s, bool& value) {
  Check(s.GetHandle().ReadBool(value), "ReadBool", kReadBool);
}

// ---- Strings ----

void Serialize(StreamWriter& s, const std::string& value) {
  SBSerialisation::WriteString(s, value);
}
void Serialize(StreamReader& s, std::string& value) { SBSerialisation::ReadString(s, value); }

// ---- glm values ----

void Serialize(StreamWriter& s, const glm::vec3& value) {
  // Goes through the float overload, so a vec3 takes 12 bytes and a failure is reported as a
  // WriteFloat.
  for (int i = 0; i < 3; ++i) Serialize(s, value[i]);
}
void Serialize(StreamReader& s, glm::vec3& value) {
  for (int i = 0; i < 3; ++i) Serialize(s, value[i]);
}
void Serialize(StreamWriter& s, const glm::vec4& value) {
  for (int i = 0; i < 4; ++i) Serialize(s, value[i]);
}
void Serialize(StreamReader& s, glm::vec4& value) {
  for (int i = 0; i < 4; ++i) Serialize(s, value[i]);
}
void Serialize(StreamWriter& s, const glm::ivec4& value) {
  for (int i = 0; i < 4; ++i) Serialize(s, static_cast<int32_t>(value[i]));
}
void Serialize(StreamReader& s, glm::ivec4& value) {
  for (int i = 0; i < 4; ++i) Serialize(s, value[i]);
}
void Serialize(StreamWriter& s, const glm::mat4& value) {
  // Indexing a glm matrix gives a column, so the 16 floats go out column by column, 64 bytes in
  // all. Swapping to rows here or in the reader alone would transpose every matrix.
  for (int column = 0; column < 4; ++column) Serialize(s, value[column]);
}
void Serialize(StreamReader& s, glm::mat4& value) {
  for (int column = 0; column < 4; ++column) Serialize(s, value[column]);
}

// ---- Nested files ----

void Serialize(StreamWriter& s, const FileHandle& nested) {
  const uint64_t size = nested.GetSize();
  Serialize(s, size);
  if (size == 0) return;
  // The whole file is stored wherever its position stood; that position is not put back
  // afterwards.
  nested.Seek(0);
  FileHandle& out = s.GetHandle();
  if (const char* memory = nested.GetPointerConst()) {
    if (!out.Write(memory, static_cast<size_t>(size))) ThrowNested("Write");
    return;
  }
  // Never larger than the file itself. A file of 2500000 bytes moves in pieces of 1048576, 1048576
  // and 402848.
  std::unique_ptr<char[]> buffer(new char[std::min<uint64_t>(size, kCopyChunk)]);
  for (uint64_t done = 0; done < size;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(size - done, kCopyChunk));
    if (!nested.Read(buffer.get(), piece)) ThrowNested("Read");
    if (!out.Write(buffer.get(), piece)) ThrowNested("Write");
    done += piece;
  }
}

// Overwrites the target from its start but does not shorten it: bytes beyond the count stay, so a
// caller that wants exactly the nested content passes an empty file.
void Serialize(StreamReader& s, FileHandle& target) {
  uint64_t size = 0;
  Serialize(s, size);
  if (size == 0) return;
  // A count beyond the data is refused before anything is copied or allocated.
  if (size > s.BytesLeft()) ThrowNested("Read");
  target.Seek(0);
  const FileHandle& in = s.GetHandle();
  if (const char* memory = in.GetPointerConst()) {
    const size_t position = in.Tell();
    if (!target.Write(memory + position, static_cast<size_t>(size))) ThrowNested("Write");
    // Copying from the memory image does not move the stream, so it is stepped past the nested
    // bytes here; otherwise the next value would be read from inside them. With the position at 8
    // and a size of 20, bytes 8 to 27 are copied and reading goes on at 28.
    in.Seek(position + static_cast<size_t>(size));
    return;
  }
  std::unique_ptr<char[]> buffer(new char[std::min<uint64_t>(size, kCopyChunk)]);
  for (uint64_t done = 0; done < size;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(size - done, kCopyChunk));
    if (!in.Read(buffer.get(), piece)) ThrowNested("Read");
    if (!target.Write(buffer.get(), piece)) ThrowNested("Write");
    done += piece;
  }
}

}  // namespace SB

namespace SBSerialisation {

void WriteString(SB::StreamWriter& s, const std::string& value) {
  SB::Serialize(s, SB::Detail::CountToWrite(value.size()));
  // Each character is a separate write, so a failure part way leaves the length and the earlier
  // characters in the file.
  for (char c : value) SB::Serialize(s, c);
}

void ReadString(SB::StreamReader& s, std::string& value) {
  int32_t length = 0;
  SB::Check(s.GetHandle().ReadInt(length), "ReadInt", SB::kReadStringLength);
  // A length the data cannot hold is the byte read failing, found before
  // anything is allocated for it.
  if (length < 0 || static_cast<size_t>(length) > s.BytesLeft()) {
    SB::Detail::ThrowStreamError("Read", SB::kReadStringBytes);
  }
  // A refused length leaves the string untouched, but from here on its old content is gone even if
  // the read below fails.
  value.resize(static_cast<size_t>(length));
  SB::Check(s.GetHandle().Read(value.data(), value.size()), "Read", SB::kReadStringBytes);
}

// Overload resolution prefers this to the Read template for a std::string. It accepts the same
// bytes as ReadString; only the error texts differ.
void Read(const SB::FileHandle& handle, std::string& value) {
  SB::StreamReader s(handle);
  int32_t length = 0;
  SB::Serialize(s, length);
  if (length < 0 || static_cast<size_t>(length) > s.BytesLeft()) {
    // Reports a length beyond the data as a failed character read, the same error the loop below
    // gives when a character cannot be read.
    SB::Detail::ThrowStreamError("ReadByte", SB::kReadChar);
  }
  value.resize(static_cast<size_t>(length));
  for (char& c : value) SB::Serialize(s, c);
}

}  // namespace SBSerialisation
