// The embedded interpreter: its start-up state, the logger module, and the
// exchange of rasters with NumPy arrays in both directions, checked through
// NumPy itself.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Voxels/Raster.h"
#include "Scripting/Korvane.h"
#include "support/TestSupport.h"

namespace {

// Every suite here derives from this fixture, and they all share one interpreter and one
// dictionary of globals. A name that a script sets, such as `np` or `x`, therefore stays visible
// to later Run calls and later tests until it is deleted or overwritten. The helpers take and
// release the interpreter lock themselves.
class PythonTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Py_IsInitialized()) InitThreads();
    // Suites of derived fixtures run this function again; the guard keeps the dictionary that the
    // first one made.
    if (s_globals) return;
    PyGILState_STATE gil = PyGILState_Ensure();
    s_globals = PyDict_New();
    // Scripts find `print`, `import` and the exception types through this key, which a new
    // dictionary lacks. PyEval_GetBuiltins lends its reference and the dictionary takes one of its
    // own, so nothing is released here.
    PyDict_SetItemString(s_globals, "__builtins__", PyEval_GetBuiltins());
    PyGILState_Release(gil);
  }

  // Runs `code` in one shared namespace under the interpreter lock and
  // returns str(result), or "error: <type>: <message>" when it raised.
  static std::string Run(const std::string& code) {
    PyGILState_STATE gil = PyGILState_Ensure();
    std::string answer;
    // Py_file_input runs statements and yields only None, so a script hands back its value by
    // assigning `result`. Passing the same dictionary as globals and locals makes its assignments
    // and imports last beyond the call.
    PyObject* done = PyRun_String(code.c_str(), Py_file_input, s_globals, s_globals);
    if (!done) {
      PyObject *type, *value, *trace;
      // Fetching clears the pending error and passes up to three references to this function, any
      // of which may be null; hence the null checks and the Py_XDECREF calls.
      PyErr_Fetch(&type, &value, &trace);
      PyObject* text = value ? PyObject_Str(value) : nullptr;
      answer = std::string("error: ") +
               (type ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "") + ": " +
               (text ? PyUnicode_AsUTF8(text) : "");
      Py_XDECREF(text);
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(trace);
    } else {
      Py_DECREF(done);
      // This reference is borrowed from the dictionary, so the text has to be made before the name
      // is deleted below.
      PyObject* result = PyDict_GetItemString(s_globals, "result");
      PyObject* text = result ? PyObject_Str(result) : nullptr;
      if (text) answer = PyUnicode_AsUTF8(text);
      Py_XDECREF(text);
      // Deleting the name stops a later script that sets no `result` from returning this one's
      // value. For such a script the deletion itself raises KeyError, which PyErr_Clear drops, and
      // the answer is the empty string.
      PyDict_DelItemString(s_globals, "result");
      PyErr_Clear();
    }
    PyGILState_Release(gil);
    return answer;
  }

  // Binds a new reference (None for null) as a global name.
  static void Bind(const char* name, PyObject* object) {
    PyGILState_STATE gil = PyGILState_Ensure();
    PyDict_SetItemString(s_globals, name, object ? object : Py_None);
    // The dictionary holds its own reference by now, so giving up the caller's leaves the global
    // name as the owner. That is what lets `del a` in a script end an array.
    Py_XDECREF(object);
    PyGILState_Release(gil);
  }

  // The shared namespace; use under the lock.
  static PyObject* Globals() { return s_globals; }

  static PyObject* s_globals;

  // The value under a global name, converted to a raster (from C++, lock not held).
  static Raster RasterFrom(const char* name) {
    PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* object = PyDict_GetItemString(Globals(), name);
    // The lock is released between the lookup and the conversion, when another thread could rebind
    // the name. The extra reference keeps the object alive until the conversion is over.
    Py_XINCREF(object);
    PyGILState_Release(gil);
    Raster raster = GetRasterFromNumpyArray(object);
    gil = PyGILState_Ensure();
    Py_XDECREF(object);
    PyGILState_Release(gil);
    return raster;
  }
};

PyObject* PythonTest::s_globals = nullptr;

// The voxels of a raster without the row padding.
std::string PackedBytes(const Raster& raster) {
  std::string bytes;
  const size_t rowBytes = static_cast<size_t>(raster.GetBytesPerVoxel()) * raster.GetSize().x;
  // Going through z, then y, with x and the channels inside a row gives the same order as a
  // C-contiguous array of shape (z, y, x, channels), so the result compares directly with
  // `tobytes()`.
  for (int z = 0; z < raster.GetSize().z; ++z)
    for (int y = 0; y < raster.GetSize().y; ++y)
      bytes.append(reinterpret_cast<const char*>(raster.GetScanLinePtr(y, z)), rowBytes);
  return bytes;
}

// A raster whose every byte differs from its neighbours (row padding zero).
Raster Patterned(Raster::DataType type, glm::ivec3 size) {
  Raster raster = Raster::ConstructEmpty(type, size);
  const size_t rowBytes = static_cast<size_t>(raster.GetBytesPerVoxel()) * size.x;
  // The seed depends on the type alone, so a given type and size produce the same bytes on each
  // call.
  uint32_t seed = 12345u + static_cast<uint32_t>(type);
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y) {
      uint8_t* row = raster.GetScanLinePtr(y, z);
      for (size_t i = 0; i < rowBytes; ++i) {
        // The unsigned arithmetic wraps modulo 2^32. The top byte is used because the low bits of
        // such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        row[i] = static_cast<uint8_t>(seed >> 24);
      }
    }
  // Half and float samples: keep them finite so NumPy compares them exactly.
  if (Raster::GetSampleType(type) == Raster::SampleType::Half) {
    // The odd bytes are the high bytes of little-endian halves. The mask clears the sign and two
    // exponent bits: 0xFF becomes 0x3B, whose exponent field is 14, so it never reaches 31, the
    // value for infinity and NaN. A NaN would compare unequal even to itself.
    for (int z = 0; z < size.z; ++z)
      for (int y = 0; y < size.y; ++y)
        for (size_t i = 1; i < rowBytes; i += 2) raster.GetScanLinePtr(y, z)[i] &= 0x3B;
  }
  if (Raster::GetSampleType(type) == Raster::SampleType::Float) {
    // Byte 3 of each little-endian float holds the sign and the top seven exponent bits. Clearing
    // its two highest bits limits the exponent field to 127 instead of 255, so the samples lie
    // from 0 to below 2.
    for (int z = 0; z < size.z; ++z)
      for (int y = 0; y < size.y; ++y)
        for (size_t i = 3; i < rowBytes; i += 4) raster.GetScanLinePtr(y, z)[i] &= 0x3F;
  }
  return raster;
}

TEST_F(PythonTest, StartUpInstallsLoggerAndPutsTheEngineFolderFirst) {
  EXPECT_EQ(Run("import sys\nresult = sys.stdout is sys.modules['logger'] and "
                "sys.stderr is sys.modules['logger']"),
            "True");
  EXPECT_EQ(Run("result = sys.path[0]"), Korvane::GetPythonHome().string());
  // Debian's standard library and dist-packages follow: numpy imports.
  EXPECT_EQ(Run("import os, numpy\nresult = os.__file__.startswith('/usr/lib/python3') and "
                "numpy.__file__.startswith('/usr/lib/python3/dist-packages')"),
            "True");
  EXPECT_EQ(Run("result = any(p.endswith('dist-packages') for p in sys.path[1:])"), "True");
  // A second start changes nothing.
  EXPECT_EQ(InitThreads(), nullptr);
  // A start that inserted the folder again would make this count 2.
  EXPECT_EQ(Run("result = sys.path.count(sys.path[0])"), "1");
}

TEST_F(PythonTest, PrintGivesTwoScriptEntriesWithTheTextUnchanged) {
  VelmoraTest::RecordingSink sink;
  ASSERT_EQ(Run("print('50%')\nresult = 'ok'"), "ok");
  // Python's print writes the text and the line end separately, and each write logs a "P: " prefix
  // followed by its text, which makes four calls. The percent sign shows that the text is not
  // treated as a format string.
  EXPECT_EQ(sink.Calls(), (std::vector<std::string>{"P: ", "50%", "P: ", "\n"}));
}

TEST_F(PythonTest, LoggerWriteTakesOneTextOnly) {
  EXPECT_EQ(Run("import logger\nlogger.write(123)"),
            "error: TypeError: argument 1 must be str, not int");
  EXPECT_NE(Run("logger.write()").find("error: TypeError"), std::string::npos);
  EXPECT_EQ(Run("result = logger.flush(1, 2)"), "None");
  // PyErr_Print would end the whole process on SystemExit, so the script runner has to deal with
  // this exception before it gets that far.
  EXPECT_EQ(Korvane::RunPythonScript("raise SystemExit(3)", {"a"}), "");
}

class ExchangeTypeTest : public PythonTest, public testing::WithParamInterface<int> {};

// Every type: the array has the type's element kind and channel axis, the
// voxels in C order without row padding, and converts back to the same raster.
TEST_P(ExchangeTypeTest, RasterToArrayAndBackIsExact) {
  const auto type = static_cast<Raster::DataType>(GetParam());
  const glm::ivec3 size(5, 3, 2);  // odd widths leave row padding in the raster
  const Raster raster = Patterned(type, size);
  Bind("array", Korvane::GetRasterAsNumpyArray(raster));
  // Indexed by the numeric value of Raster::SampleType, so the order must follow that enumeration.
  static const char* kKinds[] = {"uint8", "uint16", "uint32", "float32", "float16"};
  const int kind = static_cast<int>(Raster::GetSampleType(type));
  const int channels = Raster::GetChannelCount(type);
  // The shape is the raster size reversed: size (5, 3, 2) becomes (2, 3, 5, channels). A false
  // `owndata` means that the voxels belong to another object which the array refers to.
  EXPECT_EQ(Run("result = (array.dtype.name, array.shape, array.flags.c_contiguous, "
                "array.flags.writeable, array.flags.owndata)"),
            std::string("('") + kKinds[kind] + "', (2, 3, 5, " + std::to_string(channels) +
                "), True, True, False)");
  EXPECT_EQ(Run("result = array.tobytes().hex()").size(), PackedBytes(raster).size() * 2);
  Run("packed = array.tobytes()");
  PyGILState_STATE gil = PyGILState_Ensure();
  PyObject* packed = PyDict_GetItemString(Globals(), "packed");
  // The explicit length keeps zero bytes inside the data. The copy is made under the lock because
  // the pointer belongs to the bytes object in the dictionary.
  const std::string arrayBytes(PyBytes_AsString(packed), PyBytes_Size(packed));
  PyGILState_Release(gil);
  EXPECT_EQ(arrayBytes, PackedBytes(raster));

  const Raster back = RasterFrom("array");
  ASSERT_TRUE(back.Valid());
  EXPECT_EQ(back.GetDataType(), type);
  EXPECT_EQ(back.GetSize(), size);
  EXPECT_EQ(PackedBytes(back), PackedBytes(raster));
  // The array is a copy: changing it leaves the raster alone.
  Run("array[...] = 0");
  EXPECT_EQ(PackedBytes(back), PackedBytes(raster));
}

// Range leaves out its end, so the values 0 to 19 run; a data type numbered 20 or higher needs a
// larger end.
INSTANTIATE_TEST_SUITE_P(AllTypes, ExchangeTypeTest, testing::Range(0, 20));

TEST_F(PythonTest, RGB16ShapesWithAndWithoutTheChannelAxis) {
  const Raster raster = Patterned(Raster::RGB16, glm::ivec3(4, 3, 2));
  Bind("a", Korvane::GetRasterAsNumpyArray(raster));
  Bind("b", Korvane::GetRasterAsNumpyArray(raster, false));
  EXPECT_EQ(Run("result = (a.dtype.name, a.shape, b.dtype.name, b.shape)"),
            "('uint16', (2, 3, 4, 3), 'uint16', (2, 3, 4))");
  // Without the axis the array is the first third of the interleaved samples.
  EXPECT_EQ(Run("result = (b.ravel() == a.ravel()[:b.size]).all()"), "True");
}

struct ArrayCase {
  const char* code;  // makes `x`
  Raster::DataType type;
  // In x, y, z order, the reverse of the NumPy shape: `reshape(2, 3, 4)` goes with {4, 3, 2}.
  glm::ivec3 size;
};

class ArrayToRasterTest : public PythonTest, public testing::WithParamInterface<ArrayCase> {};

TEST_P(ArrayToRasterTest, TypeAndSizeFollowTheArray) {
  const ArrayCase& c = GetParam();
  ASSERT_EQ(Run(std::string("import numpy as np\n") + c.code + "\nresult = 'made'"), "made");
  const Raster raster = RasterFrom("x");
  ASSERT_TRUE(raster.Valid());
  EXPECT_EQ(raster.GetDataType(), c.type);
  EXPECT_EQ(raster.GetSize(), c.size);
  Bind("back", Korvane::GetRasterAsNumpyArray(raster, true));
  // `back` has a channel axis even where `x` has none, so (2, 3, 4, 1) is reshaped to (2, 3, 4)
  // before comparing. `np` and `x` are still defined from the first script.
  EXPECT_EQ(Run("result = np.array_equal(back.reshape(x.shape), x)"), "True");
}

// Three axes mean one channel, even when the last has length 4 as in the R8 case; only a fourth
// axis gives a channel count.
INSTANTIATE_TEST_SUITE_P(
    Table, ArrayToRasterTest,
    testing::Values(
        ArrayCase{"x = np.arange(96, dtype=np.uint8).reshape(2, 3, 4, 4)", Raster::RGBA8, {4, 3, 2}},
        ArrayCase{"x = np.arange(24, dtype=np.uint8).reshape(2, 3, 4)", Raster::R8, {4, 3, 2}},
        ArrayCase{"x = np.arange(30, dtype=np.uint8).reshape(1, 3, 5, 2)", Raster::RG8, {5, 3, 1}},
        ArrayCase{"x = np.arange(60, dtype=np.uint16).reshape(2, 2, 5, 3)", Raster::RGB16, {5, 2, 2}},
        ArrayCase{"x = np.arange(7, dtype=np.uint32).reshape(1, 1, 7, 1)", Raster::R32, {7, 1, 1}},
        ArrayCase{"x = np.linspace(-1, 1, 24).astype(np.float16).reshape(2, 3, 4)", Raster::RHF,
                  {4, 3, 2}},
        ArrayCase{"x = np.linspace(-1, 1, 48).astype(np.float32).reshape(2, 3, 4, 2)",
                  Raster::RGF, {4, 3, 2}},
        ArrayCase{"x = np.linspace(0, 5, 24).astype(np.float32).reshape(2, 3, 4)", Raster::RF,
                  {4, 3, 2}}));

struct RejectCase {
  const char* code;  // makes `x`
  const char* error;  // the Python exception type
  // Looked for in the log line and in the exception text, so both must contain it.
  const char* words;  // in its message
};

class RejectedArrayTest : public PythonTest, public testing::WithParamInterface<RejectCase> {};

// From C++: an empty raster, an error line, no Python error left behind.
// From Python (the caller holds the lock): the exception, and no raster.
TEST_P(RejectedArrayTest, RaisesForPythonAndLogsForCpp) {
  const RejectCase& c = GetParam();
  ASSERT_EQ(Run(std::string("import numpy as np\n") + c.code + "\nresult = 'made'"), "made");
  {
    VelmoraTest::RecordingSink sink;
    const Raster raster = RasterFrom("x");
    EXPECT_FALSE(raster.Valid());
    EXPECT_EQ(raster.GetData(), nullptr);
    EXPECT_TRUE(sink.Contains(c.words)) << sink.Text();
  }
  PyGILState_STATE gil = PyGILState_Ensure();
  // An error left over from the first conversion would be mistaken below for the one that the
  // second conversion raises.
  EXPECT_EQ(PyErr_Occurred(), nullptr);
  // The lock stays held through the conversion, so the borrowed reference is enough here, unlike
  // in RasterFrom.
  PyObject* x = PyDict_GetItemString(Globals(), "x");
  const Raster raster = GetRasterFromNumpyArray(x);
  EXPECT_FALSE(raster.Valid());
  // PyErr_Occurred returns a borrowed reference to the exception's type, not to its value, so the
  // name can be read from it directly.
  PyObject* error = PyErr_Occurred();
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(reinterpret_cast<PyTypeObject*>(error)->tp_name, c.error);
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyObject* text = PyObject_Str(value);
  EXPECT_NE(std::string(PyUnicode_AsUTF8(text)).find(c.words), std::string::npos);
  Py_XDECREF(text);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(trace);
  PyGILState_Release(gil);
}

// Several rows differ from an accepted array in one respect only. The `[:, :, ::2]` slice has the
// valid shape (2, 3, 4) but skips every other sample, and '>u2' is a 16-bit unsigned type with
// swapped bytes. "got 5" covers both five channels and five axes.
INSTANTIATE_TEST_SUITE_P(
    Table, RejectedArrayTest,
    testing::Values(
        RejectCase{"x = np.zeros((2, 3, 4), np.float64)", "TypeError", "float64"},
        RejectCase{"x = np.zeros((2, 3, 4), np.int16)", "TypeError", "int16"},
        RejectCase{"x = np.zeros((2, 3, 4), np.int32)", "TypeError", "int32"},
        RejectCase{"x = np.zeros((2, 3, 4), '>u2')", "TypeError", "byte order"},
        RejectCase{"x = np.zeros((2, 3, 4, 5), np.uint8)", "ValueError", "got 5"},
        RejectCase{"x = np.zeros((2, 3, 4, 0), np.uint8)", "ValueError", "got 0"},
        RejectCase{"x = np.zeros((3, 4), np.uint8)", "ValueError", "got 2"},
        RejectCase{"x = np.zeros((1, 2, 3, 4, 1), np.uint8)", "ValueError", "got 5"},
        RejectCase{"x = np.zeros((0, 3, 4), np.uint8)", "ValueError", "dimension 0"},
        RejectCase{"x = np.zeros((2, 3, 8), np.uint16)[:, :, ::2]", "ValueError", "C-contiguous"},
        RejectCase{"x = np.zeros((2, 3, 4), np.uint8).T", "ValueError", "C-contiguous"},
        RejectCase{"x = [[[1, 2], [3, 4]]]", "TypeError", "got list"}));

TEST_F(PythonTest, EightThreadsConvertAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      // For t from 0 to 7 this gives 0, 3, 6, 9, 12, 15, 18 and 1, so each thread works with a
      // different type, and its width differs too.
      const auto type = static_cast<Raster::DataType>((t * 3) % 20);
      const Raster raster = Patterned(type, glm::ivec3(33 + t, 17, 9));
      for (int round = 0; round < 20; ++round) {
        PyObject* array = Korvane::GetRasterAsNumpyArray(raster);
        const Raster back = GetRasterFromNumpyArray(array);
        // Both conversions are called without the lock, but dropping a reference needs it.
        PyGILState_STATE gil = PyGILState_Ensure();
        Py_XDECREF(array);
        PyGILState_Release(gil);
        if (!back.Valid() || back.GetDataType() != type || PackedBytes(back) != PackedBytes(raster))
          ++failures[t];
      }
    });
  }
  // The test thread must not hold the interpreter lock while it waits, or the workers could never
  // take it. Each worker writes only its own element of `failures`, which is read after the joins.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// Large exchanges reuse the buffers of exchanges that ended: every array and
// raster holds its own voxels while others are made, whatever size the
// buffer had before.
TEST_F(PythonTest, LargeExchangesInReusedBuffersKeepTheirOwnVoxels) {
  auto seeded = [](glm::ivec3 size, uint32_t seed) {
    Raster raster = Raster::ConstructEmpty(Raster::R16, size);
    uint8_t* data = raster.GetData();
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      data[i] = static_cast<uint8_t>(seed >> 24);
    }
    return raster;
  };
  auto arrayBytes = [](const char* name) {
    Run(std::string("packed = ") + name + ".tobytes()");
    PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* packed = PyDict_GetItemString(Globals(), "packed");
    std::string bytes(PyBytes_AsString(packed), PyBytes_Size(packed));
    PyGILState_Release(gil);
    return bytes;
  };
  const glm::ivec3 big(256, 128, 80);    // 5 MiB
  const glm::ivec3 small(256, 128, 72);  // 4.5 MiB, fits a kept 5 MiB buffer
  // Different seeds give the three rasters different bytes, so an array that ended up with
  // another's voxels fails the comparison.
  const Raster first = seeded(big, 1), second = seeded(big, 2), third = seeded(small, 3);
  for (int round = 0; round < 3; ++round) {
    Bind("a", Korvane::GetRasterAsNumpyArray(first));
    // This drops the last reference to the array, so its buffer can serve `b` or `c`, which then
    // exist side by side.
    Run("del a");
    Bind("b", Korvane::GetRasterAsNumpyArray(second));
    Bind("c", Korvane::GetRasterAsNumpyArray(third));
    EXPECT_EQ(Run("result = (b.shape, c.shape)"), "((80, 128, 256, 1), (72, 128, 256, 1))");
    EXPECT_EQ(arrayBytes("b"), PackedBytes(second));
    EXPECT_EQ(arrayBytes("c"), PackedBytes(third));

    Raster fromB = RasterFrom("b");
    Run("del b");
    const Raster fromC = RasterFrom("c");
    fromB = Raster();  // its buffer is free for the next one
    Bind("d", Korvane::GetRasterAsNumpyArray(first));
    const Raster fromD = RasterFrom("d");
    // `d` is zeroed after fromD was taken from it, so fromD must hold voxels of its own to still
    // match `first` below.
    Run("d[...] = 0\ndel c");
    ASSERT_TRUE(fromC.Valid() && fromD.Valid());
    EXPECT_EQ(fromC.GetSize(), small);
    // The buffer size has to be that of this raster, 256 * 128 * 72 * 2 = 4718592 bytes, even if
    // the memory served a 5 MiB exchange before.
    EXPECT_EQ(fromC.GetBufferSize(), fromC.GetDataSize());
    EXPECT_EQ(PackedBytes(fromC), PackedBytes(third));
    EXPECT_EQ(PackedBytes(fromD), PackedBytes(first));
    Run("del d");
  }
}

TEST_F(PythonTest, EmptyRasterGivesNoArray) {
  VelmoraTest::RecordingSink sink;
  EXPECT_EQ(Korvane::GetRasterAsNumpyArray(Raster()), nullptr);
  EXPECT_TRUE(sink.Contains("holds no voxels"));
}

}  // namespace
