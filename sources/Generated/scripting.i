// The interpreter's free functions and the NumPy exchange. The exchange
// works with Python objects and takes the interpreter lock itself.
%nothreadallow;

namespace Korvane {
PyObject* GetRasterAsNumpyArray(const Raster& raster, bool channelAxis = true);
std::string RunPythonScript(const std::string& script, const std::vector<std::string>& arguments);
}

// Sets a TypeError or ValueError for an array it cannot take.
%exception GetRasterFromNumpyArray {
  $action
  if (PyErr_Occurred()) SWIG_fail;
}
Raster GetRasterFromNumpyArray(PyObject* array);

void InitSkimage();

%clearnothreadallow;

std::string GetPackageVersionString(std::string packageName);
Raster SLIC(const Raster& image, const Raster& mask, const glm::vec3& spacing, float compactness,
            int segments);
void BoostInit();
