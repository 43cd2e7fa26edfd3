/*
 * Parses JSON text and reads values from it without letting a wrong type or a missing member raise
 * an error. Lookups that find nothing return a reference to one shared null value, so calls can be
 * nested without checks in between, and the conversions turn that null into an empty string, 0 or
 * false.
 */
#include "Foundation/Voxels/ZarrHelpers/ZarrJson.h"

#include <cmath>
#include <limits>
#include <memory>

namespace Zarr::JsonAccess {

namespace {
// Static, because Member and Element return references that must outlive the call.
const Json::Value& Null() {
  static const Json::Value null;
  return null;
}
}  // namespace

bool Parse(const std::string& text, Json::Value& value) {
  value = Json::Value();
  Json::CharReaderBuilder builder;
  builder["allowComments"] = false;
  builder["collectComments"] = false;
  builder["stackLimit"] = 200;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // The parser reports bad syntax by returning false but throws when nesting passes the stack
  // limit; both end with a null value.
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
      value = Json::Value();
      return false;
    }
  } catch (const std::exception&) {
    value = Json::Value();
    return false;
  }
  return true;
}

const Json::Value& Member(const Json::Value& value, const char* key) {
  if (!value.isObject()) return Null();
  // Unlike operator[] on a mutable value, find does not insert a missing key.
  const Json::Value* found = value.find(key, key + std::char_traits<char>::length(key));
  return found ? *found : Null();
}

bool Has(const Json::Value& value, const char* key) {
  return value.isObject() && value.isMember(key);
}

const Json::Value& Element(const Json::Value& value, unsigned index) {
  if (!value.isArray() || index >= value.size()) return Null();
  return value[index];
}

unsigned Count(const Json::Value& value) { return value.isArray() ? value.size() : 0; }

std::string String(const Json::Value& value) {
  if (value.isNull() || value.isArray() || value.isObject()) return {};
  try {
    return value.asString();
  } catch (const std::exception&) {
    return {};
  }
}

bool Int64(const Json::Value& value, int64_t& out) {
  if (value.isInt64()) {
    out = value.asInt64();
    return true;
  }
  if (value.isDouble()) {
    const double d = value.asDouble();
    // The bounds lie just inside the int64_t range, so the cast is defined. 3.0 gives 3, while 3.5
    // and NaN are refused and leave `out` unchanged.
    if (std::isfinite(d) && d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18) {
      out = static_cast<int64_t>(d);
      return true;
    }
  }
  return false;
}

double Double(const Json::Value& value) { return value.isNumeric() ? value.asDouble() : 0.0; }

}  // namespace Zarr::JsonAccess
