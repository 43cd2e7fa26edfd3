// Rasters to NumPy arrays and back.
//
// A raster's rows are padded to a multiple of 4 bytes; an array's are not.
// Both directions copy row by row where the two differ (one copy otherwise),
// so no voxel lands in another voxel's place and no copy runs past either
// buffer.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

// NumPy's header defines its own import function, which the import below
// replaces (it also knows NumPy 2's module name).
#pragma GCC diagnostic ignored "-Wunused-function"
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL VelmoraNumpyArrayAPI
#include <numpy/arrayobject.h>

#include <sys/mman.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SBFramework/SBAssert.h"
#include "Scripting/Korvane.h"

namespace {

// NumPy's function table is filled once per process; the flag is only read
// and written under the interpreter lock.
bool g_arrayApiImported = false;

// The array interface import; under the interpreter lock. Raises ImportError
// when NumPy cannot be used.
bool ImportArrayInterface() {
  if (g_arrayApiImported) return true;
  PyObject* module = PyImport_ImportModule("numpy._core._multiarray_umath");
  if (!module && PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) {
    PyErr_Clear();
    module = PyImport_ImportModule("numpy.core._multiarray_umath");
  }
  const char* problem = nullptr;
  if (!module) {
    problem = "numpy cannot be imported";
  } else {
    PyObject* capsule = PyObject_GetAttrString(module, "_ARRAY_API");
    Py_DECREF(module);
    if (!capsule || !PyCapsule_CheckExact(capsule)) {
      problem = "_ARRAY_API is not a capsule";
    } else {
      PyArray_API = static_cast<void**>(PyCapsule_GetPointer(capsule, nullptr));
      if (!PyArray_API) {
        problem = "_ARRAY_API holds no table";
      } else if (PyArray_GetNDArrayCVersion() > 0x2000000) {
        problem = "the running NumPy's binary interface is newer than the engine's";
      } else if (PyArray_GetNDArrayCFeatureVersion() < 16) {
        problem = "the running NumPy's C API is older than version 16";
      } else if (PyArray_GetEndianness() != NPY_CPU_LITTLE) {
        problem = "the running NumPy is not little-endian";
      }
    }
    Py_XDECREF(capsule);
  }
  if (problem) {
    PyArray_API = nullptr;
    if (PyErr_Occurred()) PyErr_Print();
    Print(LOG_ERROR, "NumPy: %s", problem);
    PyErr_SetString(PyExc_ImportError, "numpy._core.multiarray failed to import");
    return false;
  }
  g_arrayApiImported = true;
  return true;
}

int NumpyTypeOf(Raster::SampleType sample) {
  switch (sample) {
    case Raster::SampleType::UInt8: return NPY_UINT8;
    case Raster::SampleType::UInt16: return NPY_UINT16;
    case Raster::SampleType::UInt32: return NPY_UINT32;
    case Raster::SampleType::Float: return NPY_FLOAT32;
    case Raster::SampleType::Half: return NPY_FLOAT16;
  }
  return NPY_UINT8;
}

bool SampleTypeOf(int numpyType, Raster::SampleType* sample) {
  switch (numpyType) {
    case NPY_UINT8: *sample = Raster::SampleType::UInt8; return true;
    case NPY_UINT16: *sample = Raster::SampleType::UInt16; return true;
    case NPY_UINT32: *sample = Raster::SampleType::UInt32; return true;
    case NPY_FLOAT32: *sample = Raster::SampleType::Float; return true;
    case NPY_FLOAT16: *sample = Raster::SampleType::Half; return true;
    default: return false;
  }
}

// Holds the interpreter lock for its lifetime (a caller that holds it keeps it).
class ScopedLock {
 public:
  ScopedLock() : m_state(PyGILState_Ensure()) {}
  ~ScopedLock() { PyGILState_Release(m_state); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  PyGILState_STATE m_state;
};

// Lets other threads run Python while this one copies voxels; does nothing
// when this thread does not hold the lock.
class ScopedUnlock {
 public:
  ScopedUnlock() : m_saved(PyGILState_Check() ? PyEval_SaveThread() : nullptr) {}
  ~ScopedUnlock() {
    if (m_saved) PyEval_RestoreThread(m_saved);
  }
  ScopedUnlock(const ScopedUnlock&) = delete;
  ScopedUnlock& operator=(const ScopedUnlock&) = delete;

 private:
  PyThreadState* m_saved;
};

// Copies `depth` × `height` rows of `rowBytes` between buffers with the given
// row strides.
void CopyRows(uint8_t* target, size_t targetStride, const uint8_t* source, size_t sourceStride,
              size_t rowBytes, size_t rows) {
  if (targetStride == rowBytes && sourceStride == rowBytes) {
    std::memcpy(target, source, rowBytes * rows);
    return;
  }
  for (size_t r = 0; r < rows; ++r)
    std::memcpy(target + r * targetStride, source + r * sourceStride, rowBytes);
}

// Large copies land in fresh memory, where faulting in 4 KiB pages costs
// more than the copy itself; asking for huge pages first keeps the exchange
// near memcpy speed. Only advice: without them the copy is just slower.
constexpr size_t kHugePage = size_t{2} << 20;

void AdviseHugePages(void* start, size_t bytes) {
  if (bytes < 2 * kHugePage) return;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kHugePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

using Buffer = std::vector<uint8_t>;

// Buffers of exchanges that have ended, kept for the next one: even with huge
// pages the kernel zeroes every fresh page before the copy writes it, so a
// copy into new memory runs at half the speed of one into memory used
// before. Scripts exchange volumes of the same size over and over; the
// buffers they let go are taken up again. Only large buffers are kept (the
// allocator recycles small ones itself), a few at a time and within a bound.
// Their pages stay resident: pages handed back lazily (MADV_FREE) are the
// first the kernel reclaims, and a busy machine reclaims them before the
// next exchange comes.
class BufferPool {
 public:
  static constexpr size_t kSmallest = size_t{4} << 20;
  static constexpr size_t kMostBytes = size_t{512} << 20;
  static constexpr size_t kMostBuffers = 4;

  // Never destroyed: arrays may be freed while the process exits.
  static BufferPool& Instance() {
    static BufferPool* pool = new BufferPool();
    return *pool;
  }

  // A kept buffer with room for `bytes` and at most twice that (contents
  // undefined), or null.
  std::unique_ptr<Buffer> Take(size_t bytes) {
    if (bytes < kSmallest) return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto best = m_kept.end();
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
      const size_t room = (*it)->capacity();
      if (room >= bytes && room / 2 <= bytes &&
          (best == m_kept.end() || room < (*best)->capacity()))
        best = it;
    }
    if (best == m_kept.end()) return nullptr;
    std::unique_ptr<Buffer> buffer = std::move(*best);
    m_kept.erase(best);
    m_keptBytes -= buffer->capacity();
    return buffer;
  }

  // Keeps the buffer, dropping the oldest kept ones to stay in bounds.
  void Give(std::unique_ptr<Buffer> buffer) {
    const size_t room = buffer ? buffer->capacity() : 0;
    if (room < kSmallest || room > kMostBytes) return;
    std::vector<std::unique_ptr<Buffer>> dropped;  // freed outside the lock
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      while (!m_kept.empty() &&
             (m_kept.size() >= kMostBuffers || m_keptBytes + room > kMostBytes)) {
        m_keptBytes -= m_kept.front()->capacity();
        dropped.push_back(std::move(m_kept.front()));
        m_kept.erase(m_kept.begin());
      }
      m_keptBytes += room;
      m_kept.push_back(std::move(buffer));
    }
  }

 private:
  std::mutex m_mutex;
  std::vector<std::unique_ptr<Buffer>> m_kept;  // oldest first
  size_t m_keptBytes = 0;
};

// A buffer of exactly `bytes` whose contents the caller writes, kept or new.
std::unique_ptr<Buffer> TakeBuffer(size_t bytes) {
  std::unique_ptr<Buffer> buffer = BufferPool::Instance().Take(bytes);
  if (!buffer) {
    buffer = std::make_unique<Buffer>();
    buffer->reserve(bytes);
    AdviseHugePages(buffer->data(), bytes);
  }
  return buffer;
}

// Copies packed or padded rows into `target`, which ends up `rowBytes` ×
// `rows` long: one pass (no zero fill first) when the rows are packed.
void FillPacked(Buffer& target, const uint8_t* source, size_t sourceStride, size_t rowBytes,
                size_t rows) {
  if (sourceStride == rowBytes) {
    target.assign(source, source + rowBytes * rows);
  } else {
    target.resize(rowBytes * rows);
    CopyRows(target.data(), rowBytes, source, sourceStride, rowBytes, rows);
  }
}

// A raster holding a copy of packed rows: one pass over reused or fresh
// memory (no zero fill first) when its rows need no padding.
Raster RasterFromRows(Raster::DataType type, const glm::ivec3& size, const uint8_t* source,
                      size_t rowBytes, size_t rows) {
  if (Raster::GetScanLineSizeAligned(type, size.x) != rowBytes) {
    Raster raster = Raster::ConstructEmpty(type, size);
    if (raster.Valid())
      CopyRows(raster.GetData(), raster.GetScanLineSizeAligned(), source, rowBytes, rowBytes, rows);
    return raster;
  }
  std::shared_ptr<Buffer> data;
  try {
    std::unique_ptr<Buffer> buffer = TakeBuffer(rowBytes * rows);
    FillPacked(*buffer, source, rowBytes, rowBytes, rows);
    // The raster's buffer goes back to the pool when its last holder lets go.
    data = std::shared_ptr<Buffer>(buffer.get(), [](Buffer* done) {
      BufferPool::Instance().Give(std::unique_ptr<Buffer>(done));
    });
    buffer.release();
  } catch (const std::bad_alloc&) {
    return Raster();
  }
  return Raster::ConstructFromData(type, size, std::move(data));
}

// An array's buffer, owned by its base object, goes back to the pool.
constexpr const char* kBufferCapsule = "velmora.exchange_buffer";

void ReleaseCapsule(PyObject* capsule) {
  BufferPool::Instance().Give(
      std::unique_ptr<Buffer>(static_cast<Buffer*>(PyCapsule_GetPointer(capsule, kBufferCapsule))));
}

// A rejected array: an error line for every caller, and the Python error
// for Python callers, who hold the lock.
Raster Reject(PyObject* errorType, const std::string& message, bool raise) {
  Print(LOG_ERROR, "GetRasterFromNumpyArray: %s", message.c_str());
  if (raise) PyErr_SetString(errorType, message.c_str());
  return Raster();
}

}  // namespace

namespace Korvane {

PyObject* GetRasterAsNumpyArray(const Raster& raster, bool channelAxis) {
  if (!Py_IsInitialized()) {
    Print(LOG_ERROR, "GetRasterAsNumpyArray: the interpreter has not been started");
    return nullptr;
  }
  const bool fromPython = PyGILState_Check();
  const Raster::DataType type = raster.GetDataType();
  const bool known = Raster::IsValidDataType(type);
  const int channels = known ? Raster::GetChannelCount(type) : 1;
  const int numpyType = known ? NumpyTypeOf(Raster::GetSampleType(type)) : NPY_UINT8;
  const glm::ivec3 size = raster.GetSize();
  const uint8_t* voxels = raster.GetData();
  if (!known || !voxels || size.x <= 0 || size.y <= 0 || size.z <= 0) {
    ScopedLock lock;
    const std::string message = "the raster holds no voxels";
    Print(LOG_ERROR, "GetRasterAsNumpyArray: %s", message.c_str());
    if (fromPython) PyErr_SetString(PyExc_ValueError, message.c_str());
    return nullptr;
  }
  const size_t rowBytes = static_cast<size_t>(raster.GetBytesPerVoxel()) * size.x;
  const size_t rows = static_cast<size_t>(size.y) * size.z;
  const size_t bytes = rowBytes * rows;
  std::unique_ptr<Buffer> buffer;
  {
    ScopedUnlock unlock;
    try {
      buffer = TakeBuffer(bytes);
      FillPacked(*buffer, voxels, raster.GetScanLineSizeAligned(), rowBytes, rows);
    } catch (const std::bad_alloc&) {
      buffer.reset();
    }
  }

  ScopedLock lock;
  if (!buffer) {
    Print(LOG_ERROR, "GetRasterAsNumpyArray: %zu bytes could not be allocated", bytes);
    if (fromPython) PyErr_NoMemory();
    return nullptr;
  }
  PyObject* array = nullptr;
  if (ImportArrayInterface()) {
    npy_intp dims[4] = {size.z, size.y, size.x, channels};
    array = PyArray_New(&PyArray_Type, channelAxis ? 4 : 3, dims, numpyType, nullptr,
                        buffer->data(), 0, NPY_ARRAY_CARRAY, nullptr);
  }
  if (array) {
    // The array owns the buffer through its base object.
    PyObject* owner = PyCapsule_New(buffer.get(), kBufferCapsule, &ReleaseCapsule);
    if (owner) buffer.release();
    if (!owner || PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), owner) != 0) {
      Py_XDECREF(owner);  // frees the buffer when it took it
      Py_CLEAR(array);
    }
  }
  if (!array) {
    if (!fromPython) {
      PyErr_Print();
      Print(LOG_ERROR, "GetRasterAsNumpyArray: the array could not be made");
    }
    return nullptr;
  }
  return array;
}

}  // namespace Korvane

Raster GetRasterFromNumpyArray(PyObject* object) {
  if (!Py_IsInitialized()) {
    Print(LOG_ERROR, "GetRasterFromNumpyArray: the interpreter has not been started");
    return Raster();
  }
  const bool raise = PyGILState_Check();
  ScopedLock lock;
  if (!object) return Reject(PyExc_TypeError, "expected a NumPy array, got nothing", raise);
  if (!ImportArrayInterface()) {
    if (!raise) PyErr_Print();
    Print(LOG_ERROR, "GetRasterFromNumpyArray: NumPy cannot be used");
    return Raster();
  }
  if (!PyArray_Check(object))
    return Reject(PyExc_TypeError,
                  std::string("expected a NumPy array, got ") + Py_TYPE(object)->tp_name, raise);
  PyArrayObject* array = reinterpret_cast<PyArrayObject*>(object);
  const int dimensions = PyArray_NDIM(array);
  if (dimensions != 3 && dimensions != 4)
    return Reject(
        PyExc_ValueError,
        "expected 3 or 4 dimensions (z, y, x[, channels]), got " + std::to_string(dimensions),
        raise);
  Raster::SampleType sample;
  PyArray_Descr* descr = PyArray_DESCR(array);
  if (!SampleTypeOf(PyArray_TYPE(array), &sample) || !PyArray_ISNBO(descr->byteorder)) {
    std::string name = "unknown";
    if (PyObject* text = PyObject_Str(reinterpret_cast<PyObject*>(descr))) {
      if (const char* utf8 = PyUnicode_AsUTF8(text)) name = utf8;
      Py_DECREF(text);
    }
    PyErr_Clear();
    return Reject(PyExc_TypeError,
                  "unsupported element type " + name +
                      "; use uint8, uint16, uint32, float16 or float32 in native byte order",
                  raise);
  }
  const npy_intp* dims = PyArray_DIMS(array);
  const npy_intp channels = dimensions == 4 ? dims[3] : 1;
  if (channels < 1 || channels > 4)
    return Reject(PyExc_ValueError, "expected 1 to 4 channels, got " + std::to_string(channels),
                  raise);
  for (int d = 0; d < 3; ++d) {
    if (dims[d] < 1 || dims[d] > INT_MAX)
      return Reject(PyExc_ValueError,
                    "dimension " + std::to_string(d) + " has " + std::to_string(dims[d]) +
                        " elements; expected 1 to " + std::to_string(INT_MAX),
                    raise);
  }
  if (!PyArray_IS_C_CONTIGUOUS(array))
    return Reject(PyExc_ValueError,
                  "the array is not C-contiguous; pass numpy.ascontiguousarray(array)", raise);

  const Raster::DataType type = Raster::MakeDataType(sample, static_cast<int>(channels));
  const glm::ivec3 size(static_cast<int>(dims[2]), static_cast<int>(dims[1]),
                        static_cast<int>(dims[0]));
  const size_t rowBytes = static_cast<size_t>(PyArray_ITEMSIZE(array)) * channels * size.x;
  const size_t rows = static_cast<size_t>(size.y) * size.z;
  const uint8_t* source = static_cast<const uint8_t*>(PyArray_DATA(array));
  // The reference keeps the data alive while the lock is let go for the copy.
  Py_INCREF(object);
  Raster raster;
  {
    ScopedUnlock unlock;
    raster = RasterFromRows(type, size, source, rowBytes, rows);
  }
  Py_DECREF(object);
  if (!raster.Valid()) {
    Print(LOG_ERROR, "GetRasterFromNumpyArray: a raster of %d x %d x %d could not be made", size.x,
          size.y, size.z);
    if (raise) PyErr_NoMemory();
  }
  return raster;
}
