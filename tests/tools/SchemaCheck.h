#pragma once

#include <string>

// A JSON text checked against a JSON Schema, for the subset the tools' own
// schemas use: type (one or a list), const, enum, minimum, maximum, pattern,
// properties, required, additionalProperties: false, items, oneOf and $ref to
// "#/$defs/NAME". Returns the problems, one a line, each at its place
// ("$.files[2].action"); empty when the text is valid. A text that does not
// parse is a problem too.
namespace packtest {

std::string SchemaProblems(const std::string& json, const std::string& schema);

}  // namespace packtest
