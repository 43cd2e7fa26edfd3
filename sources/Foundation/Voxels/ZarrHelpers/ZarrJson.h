#pragma once
// Typed access to Zarr metadata documents that never throws: a member of the
// wrong type reads as its conversion (a missing number as 0, a missing string
// as empty), so hostile JSON cannot end the process.

#include <cstdint>
#include <string>

#include <json/json.h>

namespace Zarr::JsonAccess {

// Parses a whole document (no comments; nesting is bounded by the parser's
// stack limit). False with `value` null for text that is not JSON.
bool Parse(const std::string& text, Json::Value& value);

// The member, or a null value when `value` is no object or lacks it.
const Json::Value& Member(const Json::Value& value, const char* key);
bool Has(const Json::Value& value, const char* key);
// The element, or a null value when `value` is no array or is too short.
const Json::Value& Element(const Json::Value& value, unsigned index);
// Elements of an array; 0 for anything else.
unsigned Count(const Json::Value& value);
// The string conversion of a scalar; "" for null, arrays and objects.
std::string String(const Json::Value& value);
// An integral number (a double with an integral value counts) that fits
// 64 bits signed; false otherwise.
bool Int64(const Json::Value& value, int64_t& out);
// A number as a double; 0 for anything else.
double Double(const Json::Value& value);

}  // namespace Zarr::JsonAccess
