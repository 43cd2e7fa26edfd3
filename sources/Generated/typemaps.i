// Conversions between engine types and Python values.
%include <std_string.i>
%include <std_vector.i>

namespace std {
%template(StringVector) vector<string>;
}

%{
#include <charconv>
#include <cstdlib>

#include "SBFramework/SBNumberText.h"

// A float as the double with the same shortest decimal form, so that a
// stored 2.2f reads 2.2 in Python, not 2.200000047683716.
static double VelmoraShortestDouble(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof(text) - 1, value).ptr;
  *end = '\0';
  return SB::TextToDouble(text);
}

// Any sequence of three numbers; false with a Python error set otherwise.
template <typename Vec>
static bool VelmoraToVec3(PyObject* input, Vec* out) {
  PyObject* seq = PySequence_Fast(input, "expected a sequence of 3 numbers");
  if (!seq) return false;
  if (PySequence_Fast_GET_SIZE(seq) != 3) {
    Py_DECREF(seq);
    PyErr_SetString(PyExc_ValueError, "expected a sequence of 3 numbers");
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(seq, i);
    const double value = PyFloat_AsDouble(item);
    (*out)[i] = static_cast<typename Vec::value_type>(value);
  }
  Py_DECREF(seq);
  return !PyErr_Occurred();
}
%}

// glm vectors are tuples in Python.
%typemap(in) const glm::vec3& (glm::vec3 temp) {
  if (!VelmoraToVec3($input, &temp)) SWIG_fail;
  $1 = &temp;
}
%typemap(in) glm::vec3 {
  if (!VelmoraToVec3($input, &$1)) SWIG_fail;
}
%typemap(in) const glm::ivec3& (glm::ivec3 temp) {
  if (!VelmoraToVec3($input, &temp)) SWIG_fail;
  $1 = &temp;
}
%typemap(in) glm::ivec3 {
  if (!VelmoraToVec3($input, &$1)) SWIG_fail;
}
%typemap(in) glm::ivec2 {
  PyObject* seq = PySequence_Fast($input, "expected a sequence of 2 numbers");
  if (!seq) SWIG_fail;
  if (PySequence_Fast_GET_SIZE(seq) != 2) {
    Py_DECREF(seq);
    PyErr_SetString(PyExc_ValueError, "expected a sequence of 2 numbers");
    SWIG_fail;
  }
  $1.x = (int)PyLong_AsLong(PySequence_Fast_GET_ITEM(seq, 0));
  $1.y = (int)PyLong_AsLong(PySequence_Fast_GET_ITEM(seq, 1));
  Py_DECREF(seq);
  if (PyErr_Occurred()) SWIG_fail;
}
%typemap(out) glm::vec3 {
  $result = Py_BuildValue("(ddd)", VelmoraShortestDouble($1.x), VelmoraShortestDouble($1.y),
                          VelmoraShortestDouble($1.z));
}
%typemap(out) const glm::vec3& {
  $result = Py_BuildValue("(ddd)", VelmoraShortestDouble($1->x), VelmoraShortestDouble($1->y),
                          VelmoraShortestDouble($1->z));
}
%typemap(out) glm::ivec3 {
  $result = Py_BuildValue("(iii)", $1.x, $1.y, $1.z);
}
%typemap(out) const glm::ivec3& {
  $result = Py_BuildValue("(iii)", $1->x, $1->y, $1->z);
}

// NumPy arrays pass through as Python objects (SWIG's own PyObject* rule).
