/*
 * Turns the raw measures of a stored site and the calibration of its project into physical
 * quantities, then into text for a label and for a comma-separated table. CalibrationOf takes the
 * needed values out of the project, Derive combines them with the measures, and the text functions
 * format the outcome without calculating further. Label text is UTF-8, while table text is
 * Windows-1252, so names and units pass through ToCp1252 on their way into the table. Derive does
 * not guard its divisions: a zero divisor gives an infinity or NaN, which LabelNumber and
 * TableNumber turn into an empty string. The functions keep no state between calls.
 */
#include "Foundation/RayCaster/RayCasterResults.h"

#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>

#include "ProjectFileIO/Project.h"

namespace RayCasterResults {

namespace {

// Units are compared byte for byte with this spelling; a unit that matches no branch of Derive is
// left unscaled.
const char* const kMicrometre = "\xCE\xBCm";  // "µm" with the Greek mu

// The characters 0x80-0x9F of Windows-1252 (0 where the code page has none).
const uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// One code point of `text` from `i` on (advancing `i`); -1 for a byte that
// does not start a well-formed sequence (one byte is consumed).
int32_t NextCodePoint(const std::string& text, size_t& i) {
  // Bytes are read as unsigned because plain char may be signed, which would break the range tests
  // and shifts. The caller must pass i below the text's size. Example: CE BC gives 0x0E, then
  // (0x0E << 6) | 0x3C = 0x3BC.
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char first = byte(i);
  if (first < 0x80) {
    ++i;
    return first;
  }
  int length = 0;
  int32_t cp = 0;
  if ((first & 0xE0) == 0xC0) {
    length = 2;
    cp = first & 0x1F;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3;
    cp = first & 0x0F;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4;
    cp = first & 0x07;
  } else {
    ++i;
    return -1;
  }
  // A sequence cut off by the end of the text consumes one byte only, so its remaining bytes are
  // each reported as -1 in turn.
  if (i + length > text.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  // Smallest code point that needs each length, indexed by length. It rejects overlong forms such
  // as C0 80, which would decode to 0 in two bytes; surrogates and values above 0x10FFFF are
  // refused as well.
  static const int32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += length;
  return cp;
}

bool Finite(double v) { return std::isfinite(v); }

}  // namespace

Calibration CalibrationOf(const ProjectIO::Project& project) {
  Calibration c;
  c.unit = project.GetVoxelUnit();
  c.voxelSize = project.GetVoxelSize();
  c.dimensions = project.GetProjectDimensionsInUnitVoxels();
  c.totalGrayLevel = project.GetTotalGrayLevelEstimate(0);
  c.sampleWeight = project.GetSampleWeight();
  c.useDensityRatio = project.GetUseDensityRatio();
  c.densityRatio = project.GetGrayLevelDensityRatio();
  return c;
}

Derived Derive(const Measures& m, const Calibration& c) {
  Derived d;
  // The first factor is cast so that the whole product is computed in double. J becomes the voxel
  // volume in cubic centimetres and P the number of micrometres in one unit; for "nm" a side is
  // 1e-7 cm, hence 1e-21. With an unrecognised unit J stays in cubed project units and P stays 1.
  double J = static_cast<double>(c.voxelSize.x) * c.voxelSize.y * c.voxelSize.z;
  double P = 1.0;
  if (c.unit == "nm") {
    J *= 1e-21;
    P = 0.001;
  } else if (c.unit == kMicrometre) {
    J *= 1e-12;
    P = 1.0;
  } else if (c.unit == "mm") {
    J *= 0.001;
    P = 1000.0;
  } else if (c.unit == "cm") {
    P = 10000.0;
  } else if (c.unit == "m") {
    J *= 1e6;
    P = 1e6;
  }
  d.voxelVolume = J;
  d.micrometres = P;
  const double u = static_cast<double>(c.dimensions.x) * c.dimensions.y * c.dimensions.z;
  const double O = u * J;
  const double W = static_cast<double>(c.totalGrayLevel);
  d.bandVolume = static_cast<float>(J * m.bandVoxelCount);
  // An empty band makes this 0 / 0, and the NaN carries on into the density.
  const double bandMean = m.bandGrayLevelSum / m.bandVoxelCount;
  // Both branches give mass in proportion to gray level. With a density ratio, mass is gray level
  // times ratio times volume, and the sample weight follows from the total. Otherwise the known
  // sample weight is shared out: 2 g over a total of 1000 gives a band summing to 250 a mass of
  // 0.5 g.
  if (c.useDensityRatio) {
    d.bandMass = bandMean * c.densityRatio * d.bandVolume;
    d.sampleWeight = W / u * c.densityRatio * O;
  } else {
    d.bandMass = c.sampleWeight / W * m.bandGrayLevelSum;
    d.sampleWeight = c.sampleWeight;
  }
  d.grayPerArea = m.siteGrayLevelSum / m.crossSectionalArea;
  d.basisWeight = d.sampleWeight / W * d.grayPerArea;
  d.density = d.bandMass / d.bandVolume;
  // A layer 1 um thick over 1 m2 holds 1 cc, so micrometres divided by g/m2 give cc/g directly.
  // Example: 100 um at porosity 0.5 and 50 g/m2 gives 1 cc/g.
  d.capacity = m.averageThickness * P * m.porosity / d.basisWeight;
  d.impliedRatio = d.bandMass / (bandMean * d.bandVolume);
  return d;
}

std::string LabelNumber(double value) {
  if (!Finite(value)) return std::string();
  // Large enough for any finite double: the largest has 309 digits before the point in %f form.
  char text[512];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

std::string TableNumber(double value) {
  if (!Finite(value)) return std::string();
  std::ostringstream out;
  // The classic locale keeps the decimal point a point and adds no digit grouping; a comma inside
  // a number would split its field. The stream's default of six significant digits applies, so
  // 1234567 is written as 1.23457e+06.
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

std::string ResultText(const Measures& m, const Derived& d, const std::string& unit) {
  const bool known = !unit.empty();
  return "Average Thickness: " + LabelNumber(m.averageThickness) + " " + unit + "\n" +
         "Basis Weight: " + LabelNumber(d.basisWeight) + " " +
         (known ? "g/m\xC2\xB2" : "g/unknown unit\xC2\xB2") + "\n" +
         "Average Porosity: " + LabelNumber(m.porosity) + "\n" +
         "Volumetric Density: " + LabelNumber(d.density) + " g/cc\n" +
         "Capacity: " + LabelNumber(d.capacity) + " " + (known ? "cc/g" : "unknown unit/g");
}

std::string TableHeader(const std::string& unit) {
  if (unit.empty()) {
    return "Filename, Site Number, Basis Weight (g/unknown unit), Average Thickness (unknown "
           "Unit), Average Porosity, Volumetric Density (g/unknown unit), Capacity (unknown "
           "unit/g), , Average Gray Level, Gray Level Sum, Cross-Sectional Area (unknown "
           "Unit),Site Gray Level / Cross-Sectional Area, Sample Weight (g), Sample Gray Level "
           "Sum";
  }
  // B2 is the superscript two as a single Windows-1252 byte, unlike the two-byte UTF-8 form in
  // ResultText. The columns, including the blank one after the capacity, must keep the order of
  // the fields in TableRow.
  return "Filename, Site Number, Basis Weight (g/m\xB2), Average Thickness (" + ToCp1252(unit) +
         "), Average Porosity, Volumetric Density (g/cc), Capacity (cc/g), , Average Gray Level, "
         "Site Gray Level Sum, Cross-Sectional Area (m\xB2), Site Gray Level / Cross-Sectional "
         "Area, Sample Weight (g), Sample Gray Level Sum";
}

std::string TableRow(const std::string& projectName, int siteNumber, const Measures& m,
                     const Derived& d, uint64_t totalGrayLevel) {
  // The project name is converted before it is quoted. Being first, its opening quote has no
  // separator space before it. The total gray level is written as an integer and so keeps all its
  // digits.
  const std::string fields[14] = {
      TextField(ToCp1252(projectName)),  std::to_string(siteNumber),
      TableNumber(d.basisWeight),        TableNumber(m.averageThickness),
      TableNumber(m.porosity),           TableNumber(d.density),
      TableNumber(d.capacity),           std::string(),
      TableNumber(m.averageGrayLevel),   TableNumber(m.siteGrayLevelSum),
      TableNumber(m.crossSectionalArea), TableNumber(d.grayPerArea),
      TableNumber(d.sampleWeight),       std::to_string(totalGrayLevel)};
  std::string row;
  for (int i = 0; i < 14; ++i) {
    if (i > 0) row += ", ";
    row += fields[i];
  }
  return row;
}

std::string ToCp1252(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const int32_t cp = NextCodePoint(utf8, i);
    if (cp < 0) {
      // Each malformed byte becomes one question mark, as does a character the code page lacks, so
      // conversion never fails.
      out += '?';
    } else if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
    } else if (cp == 0x03BC) {
      out += '\xB5';  // Greek mu, as units write micro
    } else {
      char mapped = '?';
      for (int k = 0; k < 32; ++k) {
        if (kCp1252High[k] != 0 && kCp1252High[k] == cp) mapped = static_cast<char>(0x80 + k);
      }
      out += mapped;
    }
  }
  return out;
}

std::string TextField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char ch : text) {
    // Quotes inside a quoted field are doubled: a,"b" becomes "a,""b""".
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  quoted += '"';
  return quoted;
}

std::string SafeFileStem(const std::string& name) {
  std::string stem;
  stem.reserve(name.size());
  for (char ch : name) stem += (ch == '/' || ch == '\\' || ch == '\0') ? '_' : ch;
  // Only the leading run of dots is replaced, so the stem can be neither a hidden name nor a
  // parent reference: "../a" becomes "___a".
  for (char& ch : stem) {
    if (ch != '.') break;
    ch = '_';
  }
  // Room for the date, the time and the extension within a file name.
  constexpr size_t kLongest = 200;
  if (stem.size() > kLongest) {
    // The cut moves back while it would fall on a UTF-8 continuation byte, so no character is
    // split. A three-byte character at bytes 199 to 201 is dropped whole, leaving 199 bytes.
    size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem;
}

}  // namespace RayCasterResults
