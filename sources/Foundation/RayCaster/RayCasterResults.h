#pragma once
// What a stored ray-caster measurement becomes on a page: the material
// measures derived from its gray-level sums and the project's calibration
// (basis weight, volumetric density, capacity), the text of its label and
// the lines of the exported table.
//
// Choices made here:
// - A derived number that is not finite (a zero area, band, sample gray
//   level or basis weight divides by zero) is written as an empty field, in
//   the label and in the table alike: no "nan" or "inf" reaches a page.
// - The table is Windows-1252 text. The project name is converted from
//   UTF-8; a character the code page cannot hold is written as "?", and the
//   Greek mu of "µm" as the micro sign B5. The name is quoted (RFC 4180)
//   when it holds a comma, a quote or a line break.
// - A project name becomes part of a file name: "/", "\" and NUL become
//   "_", and so do leading dots, so the name can never leave the folder.
//
// Pure functions; any thread.

#include <cstdint>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace ProjectIO {
class Project;
}

namespace RayCasterResults {

// The measures of one site, as stored.
struct Measures {
  float averageThickness = 0.0f;
  float averageGrayLevel = 0.0f;
  float porosity = 0.0f;
  double siteGrayLevelSum = 0.0;
  float crossSectionalArea = 0.0f;
  double bandVoxelCount = 0.0;
  double bandGrayLevelSum = 0.0;
};

// The project's calibration and units.
struct Calibration {
  std::string unit;  // UTF-8, as the project stores it
  glm::vec3 voxelSize{1.0f};
  glm::ivec3 dimensions{0};     // in unit voxels
  uint64_t totalGrayLevel = 0;  // W, the whole sample's gray-level sum
  float sampleWeight = 0.0f;    // SW, grams
  bool useDensityRatio = false;
  float densityRatio = 0.0f;
};
Calibration CalibrationOf(const ProjectIO::Project& project);

struct Derived {
  double voxelVolume = 0.0;  // J, cubic centimetres per voxel (or unit voxels)
  double micrometres = 1.0;  // P, micrometres per unit
  double bandVolume = 0.0;
  double bandMass = 0.0;
  double sampleWeight = 0.0;  // Z
  double grayPerArea = 0.0;
  double basisWeight = 0.0;
  double density = 0.0;
  double capacity = 0.0;
  // The density ratio the measurement implies (for recalibration).
  double impliedRatio = 0.0;
};
Derived Derive(const Measures& measures, const Calibration& calibration);

// The label text of a site (UTF-8).
std::string ResultText(const Measures& measures, const Derived& derived, const std::string& unit);

// The table's header line and one row, without the line end, in cp1252.
std::string TableHeader(const std::string& unit);
std::string TableRow(const std::string& projectName, int siteNumber, const Measures& measures,
                     const Derived& derived, uint64_t totalGrayLevel);

// UTF-8 to Windows-1252; what the code page cannot hold becomes "?".
std::string ToCp1252(const std::string& utf8);
// A table field: quoted when it holds a comma, a quote or a line break.
std::string TextField(const std::string& text);
// The project name as a file stem inside the export folder.
std::string SafeFileStem(const std::string& name);
// "%f" for the label, the stream's "%g" form for the table; both empty for
// a number that is not finite.
std::string LabelNumber(double value);
std::string TableNumber(double value);

}  // namespace RayCasterResults
