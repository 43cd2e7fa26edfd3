#pragma once
// The parameter files the registration hands to the elastix executable:
// the default maps of the registration filter (translation, then affine,
// then B-spline, four resolutions each), as written in
// docs/formats/elastix-parameters.md. The executable gets them unchanged
// but for the result's pixel type (float, so nothing is lost before our
// own rescaling).

#include <string>
#include <vector>

namespace ElastixParameters {

// The files' texts in the order they are applied.
const std::vector<std::string>& DefaultParameterFiles();

}  // namespace ElastixParameters
