/*
 * Gives typed access to raw NIfTI voxel bytes and manages who owns them. NiftiElementType::Create
 * turns a datatype code into an access object without state of its own, and callers hand that
 * object the byte pointer and an element index. NiftiVoxelBuffer pairs such an object with a
 * pointer, a count and the header's scale. The pointer either views memory held elsewhere or
 * points into the buffer's own copy: copying a buffer copies the bytes, moving it hands the
 * pointer over. Slope and intercept are only carried along here; element access answers unscaled
 * values.
 */
#include "Foundation/Voxels/Medical/NiftiVoxelBuffer.h"
#include "Foundation/Voxels/Medical/internal/TruncateTo.h"

#include <nifti2_io.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

void NiftiElementType::MinMax(const uint8_t* data, size_t index, size_t count, double& minimum,
                              double& maximum) const {
  // Tells the starting 0.0 from a value found: the first element that is not NaN sets both ends.
  // NaN, 5, 7 gives 5 and 7, not 0 and 7.
  bool any = false;
  minimum = maximum = 0.0;
  for (size_t i = index; i < index + count; ++i) {
    const double v = GetDouble(data, i);
    if (std::isnan(v)) continue;
    if (!any || v < minimum) minimum = v;
    if (!any || v > maximum) maximum = v;
    any = true;
  }
}

namespace {

// A double stored into an element of type T: integers are truncated toward
// zero and clamped to their range (NaN gives 0).
template <typename T>
T FromDouble(double value) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(value);
  } else {
    // NaN fails both range comparisons below and would reach the cast, whose result is undefined
    // for it.
    if (std::isnan(value)) return 0;
    const double low = static_cast<double>(std::numeric_limits<T>::lowest());
    const double high = static_cast<double>(std::numeric_limits<T>::max());
    if (value <= low) return std::numeric_limits<T>::lowest();
    // The comparison includes equality because the largest 64-bit integers round up when made a
    // double: int64's becomes 2^63, which no longer fits the type and must not reach the cast. For
    // uint8, 300.7 gives 255, -3 gives 0 and 12.9 gives 12.
    if (value >= high) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
  }
}

// Copies the bytes out instead of casting the pointer, so the voxel array needs no particular
// alignment for T.
template <typename T>
T Load(const uint8_t* data, size_t index) {
  T value;
  std::memcpy(&value, data + index * sizeof(T), sizeof(T));
  return value;
}

template <typename T>
void Store(uint8_t* data, size_t index, T value) {
  std::memcpy(data + index * sizeof(T), &value, sizeof(T));
}

// One number of type T per element. Writes go through SetDouble or FromDouble, so integer types
// are clamped on every path.
template <typename T>
class ScalarElement : public NiftiElementType {
 public:
  size_t ElementSize() const override { return sizeof(T); }
  bool HasNaN() const override { return std::is_floating_point_v<T>; }
  std::complex<double> GetComplex(const uint8_t* data, size_t index) const override {
    return {GetDouble(data, index), 0.0};
  }
  double GetDouble(const uint8_t* data, size_t index) const override {
    // 64-bit integers beyond 2^53 lose their lowest bits here.
    return static_cast<double>(Load<T>(data, index));
  }
  int GetInt(const uint8_t* data, size_t index) const override {
    const T value = Load<T>(data, index);
    if constexpr (std::is_floating_point_v<T>) {
      return TruncateTo<int32_t>(static_cast<double>(value));
    } else if constexpr (sizeof(T) == 8) {
      // Keeps the low half instead of clamping: 2^32 + 5 reads as 5.
      return static_cast<int>(static_cast<uint32_t>(value));  // the low 32 bits
    } else {
      return static_cast<int>(value);  // sign-extended, or uint32's bits as int
    }
  }
  std::array<uint8_t, 4> GetRGBA(const uint8_t*, size_t) const override { return {0, 0, 0, 0}; }
  void SetComplex(uint8_t* data, size_t index, std::complex<double> value) const override {
    // The imaginary part is dropped.
    SetDouble(data, index, value.real());
  }
  void SetDouble(uint8_t* data, size_t index, double value) const override {
    Store<T>(data, index, FromDouble<T>(value));
  }
  void SetInt(uint8_t* data, size_t index, int value) const override {
    // A double holds every 32-bit int exactly, so the detour costs no precision and brings the
    // clamping: -5 stored into uint8 becomes 0.
    Store<T>(data, index, FromDouble<T>(static_cast<double>(value)));
  }
  void SetRGBA(uint8_t* data, size_t index, std::array<uint8_t, 4> value) const override {
    // A grey value: the mean of the three colours.
    SetDouble(data, index, (value[0] + value[1] + value[2]) / 3.0);
  }
};

// Two values of type T per element, real part first, so element i sits at T positions 2i and 2i +
// 1. The single-value readers answer the real part, and the inherited MinMax therefore ranges over
// real parts alone.
template <typename T>
class ComplexElement : public NiftiElementType {
 public:
  size_t ElementSize() const override { return 2 * sizeof(T); }
  bool HasNaN() const override { return true; }
  std::complex<double> GetComplex(const uint8_t* data, size_t index) const override {
    return {static_cast<double>(Load<T>(data, 2 * index)),
            static_cast<double>(Load<T>(data, 2 * index + 1))};
  }
  double GetDouble(const uint8_t* data, size_t index) const override {
    return static_cast<double>(Load<T>(data, 2 * index));
  }
  int GetInt(const uint8_t* data, size_t index) const override {
    return TruncateTo<int32_t>(GetDouble(data, index));
  }
  std::array<uint8_t, 4> GetRGBA(const uint8_t*, size_t) const override { return {0, 0, 0, 0}; }
  void SetComplex(uint8_t* data, size_t index, std::complex<double> value) const override {
    Store<T>(data, 2 * index, static_cast<T>(value.real()));
    Store<T>(data, 2 * index + 1, static_cast<T>(value.imag()));
  }
  void SetDouble(uint8_t* data, size_t index, double value) const override {
    SetComplex(data, index, {value, 0.0});
  }
  void SetInt(uint8_t* data, size_t index, int value) const override {
    SetComplex(data, index, {static_cast<double>(value), 0.0});
  }
  void SetRGBA(uint8_t* data, size_t index, std::array<uint8_t, 4> value) const override {
    SetDouble(data, index, (value[0] + value[1] + value[2]) / 3.0);
  }
};

// RGB24 (3 bytes) and RGBA32 (4 bytes).
template <size_t N>
class ColourElement : public NiftiElementType {
 public:
  size_t ElementSize() const override { return N; }
  bool HasNaN() const override { return false; }
  std::complex<double> GetComplex(const uint8_t*, size_t) const override { return {0.0, 0.0}; }
  // A colour has no single value, so the double and complex readers answer 0; GetInt and GetRGBA
  // carry the colour.
  double GetDouble(const uint8_t*, size_t) const override { return 0.0; }
  // Packs the four bytes in memory order; on a little-endian machine red is the lowest byte, and
  // RGB (1, 2, 3) reads as 0x00030201. SetInt undoes this.
  int GetInt(const uint8_t* data, size_t index) const override {
    const std::array<uint8_t, 4> rgba = GetRGBA(data, index);
    int packed;
    std::memcpy(&packed, rgba.data(), 4);
    return packed;
  }
  std::array<uint8_t, 4> GetRGBA(const uint8_t* data, size_t index) const override {
    // With N = 3 the fourth byte stays 0, so RGB24 elements read with alpha 0.
    std::array<uint8_t, 4> rgba{0, 0, 0, 0};
    std::memcpy(rgba.data(), data + index * N, N);
    return rgba;
  }
  void SetComplex(uint8_t* data, size_t index, std::complex<double> value) const override {
    SetDouble(data, index, value.real());
  }
  void SetDouble(uint8_t* data, size_t index, double value) const override {
    const uint8_t grey = FromDouble<uint8_t>(value);
    // Writes an opaque grey; for RGB24 the alpha is cut off by SetRGBA, which stores N bytes.
    SetRGBA(data, index, {grey, grey, grey, 255});
  }
  void SetInt(uint8_t* data, size_t index, int value) const override {
    std::array<uint8_t, 4> rgba;
    std::memcpy(rgba.data(), &value, 4);
    SetRGBA(data, index, rgba);
  }
  void SetRGBA(uint8_t* data, size_t index, std::array<uint8_t, 4> value) const override {
    std::memcpy(data + index * N, value.data(), N);
  }
  void MinMax(const uint8_t*, size_t, size_t, double& minimum, double& maximum) const override {
    minimum = maximum = 0.0;
  }
};

}  // namespace

std::unique_ptr<NiftiElementType> NiftiElementType::Create(int datatype) {
  switch (datatype) {
    // No type is not an error: the buffer then has a null element type and an element size of 0.
    case 0: return nullptr;
    case NIFTI_TYPE_UINT8: return std::make_unique<ScalarElement<uint8_t>>();
    case NIFTI_TYPE_INT16: return std::make_unique<ScalarElement<int16_t>>();
    case NIFTI_TYPE_INT32: return std::make_unique<ScalarElement<int32_t>>();
    case NIFTI_TYPE_FLOAT32: return std::make_unique<ScalarElement<float>>();
    case NIFTI_TYPE_COMPLEX64: return std::make_unique<ComplexElement<float>>();
    case NIFTI_TYPE_FLOAT64: return std::make_unique<ScalarElement<double>>();
    case NIFTI_TYPE_RGB24: return std::make_unique<ColourElement<3>>();
    case NIFTI_TYPE_INT8: return std::make_unique<ScalarElement<int8_t>>();
    case NIFTI_TYPE_UINT16: return std::make_unique<ScalarElement<uint16_t>>();
    case NIFTI_TYPE_UINT32: return std::make_unique<ScalarElement<uint32_t>>();
    case NIFTI_TYPE_INT64: return std::make_unique<ScalarElement<int64_t>>();
    case NIFTI_TYPE_UINT64: return std::make_unique<ScalarElement<uint64_t>>();
    case NIFTI_TYPE_COMPLEX128: return std::make_unique<ComplexElement<double>>();
    case NIFTI_TYPE_RGBA32: return std::make_unique<ColourElement<4>>();
    default: break;
  }
  const char* name = nifti_datatype_string(datatype);
  // The null test matters because appending a null char pointer to a std::string is undefined.
  throw std::runtime_error(std::string("Unsupported data type (") + (name ? name : "UNKNOWN") +
                           ")");
}

// The memory stays the caller's and must outlive the view. m_owned remains null, so Free has
// nothing to release.
NiftiVoxelBuffer::NiftiVoxelBuffer(void* data, size_t count, int datatype, double slope,
                                   double intercept)
    : m_slope(slope),
      m_intercept(intercept),
      m_data(static_cast<uint8_t*>(data)),
      m_datatype(datatype),
      m_elementType(NiftiElementType::Create(datatype)),
      m_owner(false),
      m_count(count) {}

NiftiVoxelBuffer::NiftiVoxelBuffer(const NiftiVoxelBuffer& other)
    : m_slope(other.m_slope), m_intercept(other.m_intercept), m_datatype(other.m_datatype) {
  // Copying a view yields an owner, so the copy stays valid after the viewed memory is released.
  CopyFrom(other);
}

NiftiVoxelBuffer& NiftiVoxelBuffer::operator=(const NiftiVoxelBuffer& other) {
  // Without the self test, Free would drop the bytes that are about to be copied.
  if (this == &other || other.m_data == nullptr) return *this;
  Free();
  m_slope = other.m_slope;
  m_intercept = other.m_intercept;
  m_datatype = other.m_datatype;
  CopyFrom(other);
  return *this;
}

NiftiVoxelBuffer::NiftiVoxelBuffer(NiftiVoxelBuffer&& other) noexcept
    : m_slope(other.m_slope),
      m_intercept(other.m_intercept),
      m_data(other.m_data),
      m_datatype(other.m_datatype),
      m_elementType(std::move(other.m_elementType)),
      m_owner(other.m_owner),
      m_count(other.m_count),
      m_owned(std::move(other.m_owned)) {
  // The source must forget the pointer, since the bytes now belong to, or are viewed by, the new
  // buffer. It keeps its scale and datatype code but has no element type any more.
  other.m_data = nullptr;
  other.m_owner = false;
  other.m_count = 0;
}

NiftiVoxelBuffer& NiftiVoxelBuffer::operator=(NiftiVoxelBuffer&& other) noexcept {
  if (this == &other) return *this;
  Free();
  m_slope = other.m_slope;
  m_intercept = other.m_intercept;
  m_data = other.m_data;
  m_datatype = other.m_datatype;
  m_elementType = std::move(other.m_elementType);
  m_owner = other.m_owner;
  m_count = other.m_count;
  // Moving the unique_ptr does not move the bytes, so the m_data taken above still points at them.
  m_owned = std::move(other.m_owned);
  other.m_data = nullptr;
  other.m_owner = false;
  other.m_count = 0;
  return *this;
}

NiftiVoxelBuffer::~NiftiVoxelBuffer() { Free(); }

// Releases owned bytes only; viewed memory is left alone. Scale, datatype and element type stay,
// and the callers overwrite them where needed.
void NiftiVoxelBuffer::Free() {
  m_owned.reset();
  m_data = nullptr;
  m_owner = false;
  m_count = 0;
}

// Fills in element type, bytes and count; the callers have already copied scale and datatype.
void NiftiVoxelBuffer::CopyFrom(const NiftiVoxelBuffer& other) {
  m_elementType = NiftiElementType::Create(other.m_datatype);
  if (!m_elementType || other.m_data == nullptr) {
    m_data = nullptr;
    m_owner = false;
    m_count = 0;
    return;
  }
  const size_t bytes = other.m_count * m_elementType->ElementSize();
  m_owned = std::make_unique<uint8_t[]>(bytes);
  m_data = m_owned.get();
  if (bytes > 0) std::memcpy(m_data, other.m_data, bytes);
  m_owner = true;
  m_count = other.m_count;
}

// Slope 0 means no scaling in NIfTI, whatever the intercept: (0, 5) is unscaled, (1, -1024) and
// (2, 0) are scaled, and (1, 0) would change nothing.
bool NiftiVoxelBuffer::IsScaled() const {
  return m_slope != 0.0 && (m_slope != 1.0 || m_intercept != 0.0);
}
