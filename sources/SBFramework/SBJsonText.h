#pragma once
// JSON text read with jsoncpp without letting its exceptions out: the reader
// reports bad text through its return value but throws when nesting passes
// its depth limit, and a document from a file or a peer must never end the
// program that way.

#include <json/json.h>

#include <memory>
#include <string>

namespace SB {

// reader.parse as jsoncpp has it (begin, end, value, errors), with its
// depth-limit exception turned into a failed parse, for readers built with
// settings of their own.
inline bool ParseJson(Json::CharReader& reader, const char* begin, const char* end,
                      Json::Value* value, std::string* errors) {
  try {
    return reader.parse(begin, end, value, errors);
  } catch (const Json::Exception& e) {
    if (errors) *errors = e.what();
    return false;
  }
}

// True with `value` set when [begin, end) is JSON text; false with `errors`
// saying why otherwise, nesting too deep included. Comments are not kept.
inline bool ParseJsonText(const char* begin, const char* end, Json::Value& value,
                          std::string& errors) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return ParseJson(*reader, begin, end, &value, &errors);
}

}  // namespace SB
