#pragma once
// A typed view of a NIfTI voxel array: per-datatype element access
// (NiftiElementType) and the buffer with the header's scale slope and
// intercept (NiftiVoxelBuffer). No NIfTI library header is needed here.
//
// Threads: a buffer is read-only once built; reads from several threads are
// safe. Building, copying and assigning must not overlap reads.

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>

// Access to one element type. Indices count elements from the start of the
// buffer; the caller keeps them inside it.
class NiftiElementType {
 public:
  virtual ~NiftiElementType() = default;
  // Bytes per element.
  virtual size_t ElementSize() const = 0;
  // True for the types that can hold NaN (floats and complex).
  virtual bool HasNaN() const = 0;
  virtual std::complex<double> GetComplex(const uint8_t* data, size_t index) const = 0;
  virtual double GetDouble(const uint8_t* data, size_t index) const = 0;
  virtual int GetInt(const uint8_t* data, size_t index) const = 0;
  virtual std::array<uint8_t, 4> GetRGBA(const uint8_t* data, size_t index) const = 0;
  virtual void SetComplex(uint8_t* data, size_t index, std::complex<double> value) const = 0;
  virtual void SetDouble(uint8_t* data, size_t index, double value) const = 0;
  virtual void SetInt(uint8_t* data, size_t index, int value) const = 0;
  virtual void SetRGBA(uint8_t* data, size_t index, std::array<uint8_t, 4> value) const = 0;
  // The smallest and largest values (as doubles) of `count` elements from
  // `index`; NaN elements are passed over. (0, 0) when there are none. By
  // default through GetDouble.
  virtual void MinMax(const uint8_t* data, size_t index, size_t count, double& minimum,
                      double& maximum) const;

  // The access object of a NIfTI datatype code; null for 0 (no type). Any
  // code outside the accepted table raises std::runtime_error "Unsupported
  // data type (<the library's name of the code>)".
  static std::unique_ptr<NiftiElementType> Create(int datatype);
};

class NiftiVoxelBuffer {
 public:
  // Empty: slope 1, intercept 0, no data, datatype 0.
  NiftiVoxelBuffer() = default;
  // A view (not owned) of `count` elements of `datatype`; raises what
  // NiftiElementType::Create raises.
  NiftiVoxelBuffer(void* data, size_t count, int datatype, double slope, double intercept);
  // Deep copies: the copy owns a zero-initialised buffer of count x element
  // size bytes holding the same bytes. A source without an element type
  // gives a target without data.
  NiftiVoxelBuffer(const NiftiVoxelBuffer& other);
  // As the copy; assignment from a buffer without data leaves this one as it
  // was.
  NiftiVoxelBuffer& operator=(const NiftiVoxelBuffer& other);
  NiftiVoxelBuffer(NiftiVoxelBuffer&& other) noexcept;
  NiftiVoxelBuffer& operator=(NiftiVoxelBuffer&& other) noexcept;
  ~NiftiVoxelBuffer();

  // A slope other than 0, and other than 1 or with an intercept other than 0.
  bool IsScaled() const;

  double Slope() const { return m_slope; }
  double Intercept() const { return m_intercept; }
  const uint8_t* Data() const { return m_data; }
  size_t Count() const { return m_count; }
  int Datatype() const { return m_datatype; }
  // Null for datatype 0.
  const NiftiElementType* ElementType() const { return m_elementType.get(); }
  // 0 without an element type.
  size_t ElementSize() const { return m_elementType ? m_elementType->ElementSize() : 0; }

 private:
  void Free();
  void CopyFrom(const NiftiVoxelBuffer& other);

  double m_slope = 1.0;
  double m_intercept = 0.0;
  uint8_t* m_data = nullptr;  // the voxels: m_owned's, or the viewed image's
  int m_datatype = 0;
  std::unique_ptr<NiftiElementType> m_elementType;
  bool m_owner = false;  // m_data is m_owned
  size_t m_count = 0;    // elements in m_data
  std::unique_ptr<uint8_t[]> m_owned;
};
