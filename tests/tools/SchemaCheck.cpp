/*
 * Reads a schema and a text with the same small JSON parser, then walks the two trees together and
 * collects what does not fit. The parser builds a tree of values and gives up at the first syntax
 * error. The walker goes down the text's tree beside the schema, carrying the place it has reached
 * as a path, and looks references up from the schema's root. Problems gather in one string, so a
 * run can report several, while a parse failure is reported alone. The schema's tree must outlive
 * the walker, which keeps a reference to it.
 */
#include "tests/tools/SchemaCheck.h"

#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <vector>

namespace packtest {
namespace {

// `kind` tells which of the other fields mean something; the rest keep their defaults. Code below
// relies on those defaults: a value that is not an array has no items to loop over, and one that
// is not an object has no members to find.
struct Value {
  enum class Kind { Null, Boolean, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  bool integral = false;  // written without a fraction or exponent
  std::string text;
  std::vector<Value> items;
  // In the order written, duplicates kept; a lookup gives the first of two equal names.
  std::vector<std::pair<std::string, Value>> members;

  const Value* Member(const std::string& name) const {
    for (const auto& member : members)
      if (member.first == name) return &member.second;
    return nullptr;
  }
};

// A recursive descent parser with `at_` as its only position. It keeps a reference to the text, so
// the text must outlive it. A failed parse leaves the value half filled and is not resumed.
class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  bool ParseDocument(Value& value) {
    if (!Parse(value)) return false;
    SkipSpace();
    // Anything but white space after the value fails the document, so `{} x` does not parse.
    return at_ == text_.size();
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' ||
                                  text_[at_] == '\t'))
      ++at_;
  }
  bool Literal(const char* word) {
    const std::string expected(word);
    // The position moves only on a match, so after a failed try the caller can test the next word
    // at the same place.
    if (text_.compare(at_, expected.size(), expected) != 0) return false;
    at_ += expected.size();
    return true;
  }
  bool ParseString(std::string& out) {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    for (++at_; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      // The cast matters where char is signed: a UTF-8 byte such as 0xd0 would be negative there
      // and be refused as a control character.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++at_ >= text_.size()) return false;
      const char escaped = text_[at_];
      // Two parallel lists: the letter's index in the first picks its meaning in the second. For
      // `\n` the letter n is at index 5, where the second list has the line feed.
      const std::string simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
      const size_t which = simple.find(escaped);
      if (which != std::string::npos) {
        out += meant[which];
      } else if (escaped == 'u' && at_ + 4 < text_.size()) {
        // Kept as written: the schemas compare no escaped text.
        out += "\\u" + text_.substr(at_ + 1, 4);
        // Stops on the last of the four digits; the loop's own step then moves past it.
        at_ += 4;
      } else {
        return false;
      }
    }
    return false;
  }
  bool Parse(Value& value) {
    SkipSpace();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') {
      value.kind = Value::Kind::Object;
      ++at_;
      SkipSpace();
      if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
      for (;;) {
        SkipSpace();
        std::string name;
        // Also what refuses a trailing comma: after `{"a":1,` a closing brace is not the start of
        // a name.
        if (!ParseString(name)) return false;
        SkipSpace();
        if (at_ >= text_.size() || text_[at_++] != ':') return false;
        Value member;
        if (!Parse(member)) return false;
        value.members.emplace_back(name, std::move(member));
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == ',') {
          ++at_;
          continue;
        }
        return at_ < text_.size() && text_[at_++] == '}';
      }
    }
    if (c == '[') {
      value.kind = Value::Kind::Array;
      ++at_;
      SkipSpace();
      if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
      for (;;) {
        Value item;
        if (!Parse(item)) return false;
        value.items.push_back(std::move(item));
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == ',') {
          ++at_;
          continue;
        }
        return at_ < text_.size() && text_[at_++] == ']';
      }
    }
    if (c == '"') {
      value.kind = Value::Kind::String;
      return ParseString(value.text);
    }
    if (Literal("true")) return value.kind = Value::Kind::Boolean, value.boolean = true, true;
    if (Literal("false")) return value.kind = Value::Kind::Boolean, true;
    if (Literal("null")) return value.kind = Value::Kind::Null, true;
    // A leading zero ends the integer part, so `01` matches as 0 and the 1 left over makes the
    // caller fail. Static, so the expression is compiled once.
    static const std::regex number("-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?");
    std::smatch match;
    const std::string rest = text_.substr(at_, 64);
    // The match must begin exactly at the current position; without that flag a number further on
    // would be found and the text before it skipped.
    if (!std::regex_search(rest, match, number, std::regex_constants::match_continuous))
      return false;
    value.kind = Value::Kind::Number;
    value.number = std::stod(match.str());
    // Groups 2 and 3 are the fraction and the exponent: 10 is integral, 10.0 and 1e1 are not.
    value.integral = !match[2].matched && !match[3].matched;
    at_ += size_t(match.length());
    return true;
  }

  const std::string& text_;
  size_t at_ = 0;
};

// Arrays are equal when their elements are, in order. Numbers compare by value alone, so 1 equals
// 1.0 here although only the first passes as an integer.
bool Equal(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Value::Kind::Null: return true;
    case Value::Kind::Boolean: return a.boolean == b.boolean;
    case Value::Kind::Number: return a.number == b.number;
    case Value::Kind::String: return a.text == b.text;
    case Value::Kind::Array:
      if (a.items.size() != b.items.size()) return false;
      for (size_t i = 0; i < a.items.size(); ++i)
        if (!Equal(a.items[i], b.items[i])) return false;
      return true;
    case Value::Kind::Object: break;
  }
  return false;  // the schemas compare no objects
}

// A whole number answers to two names, "number" and "integer". A type name not listed here matches
// no value.
bool HasType(const Value& value, const std::string& type) {
  switch (value.kind) {
    case Value::Kind::Null: return type == "null";
    case Value::Kind::Boolean: return type == "boolean";
    case Value::Kind::Number: return type == "number" || (type == "integer" && value.integral);
    case Value::Kind::String: return type == "string";
    case Value::Kind::Array: return type == "array";
    case Value::Kind::Object: return type == "object";
  }
  return false;
}

// Appends to `problems` as it recurses, and resolves references against the root however deep it
// is.
class Checker {
 public:
  explicit Checker(const Value& root) : root_(root) {}

  void Check(const Value& value, const Value& schema, const std::string& where) {
    if (const Value* ref = schema.Member("$ref")) {
      const std::string prefix = "#/$defs/";
      const Value* defs = root_.Member("$defs");
      const Value* target = ref->text.compare(0, prefix.size(), prefix) == 0 && defs
                                ? defs->Member(ref->text.substr(prefix.size()))
                                : nullptr;
      if (!target) return Problem(where, "the schema's $ref " + ref->text + " leads nowhere");
      // No return after this: keywords standing beside the $ref are applied to the value too.
      Check(value, *target, where);
    }
    if (const Value* choices = schema.Member("oneOf")) {
      size_t matching = 0;
      for (const Value& choice : choices->items) {
        // Each choice gets a checker of its own, with the same root for its references, so the
        // complaints of choices that do not match stay out of this one's problems.
        Checker one(root_);
        one.Check(value, choice, where);
        matching += one.problems.empty();
      }
      if (matching != 1)
        return Problem(where, "matches " + std::to_string(matching) + " of the schema's oneOf");
    }
    if (const Value* type = schema.Member("type")) {
      bool matches = false;
      if (type->kind == Value::Kind::String) matches = HasType(value, type->text);
      for (const Value& one : type->items) matches = matches || HasType(value, one.text);
      // Stops here, because bounds, patterns and members would say nothing useful about a value of
      // the wrong type. The later keywords do not return, so one value can fail several.
      if (!matches) return Problem(where, "is not of the type the schema gives");
    }
    if (const Value* constant = schema.Member("const"))
      if (!Equal(value, *constant)) Problem(where, "is not the schema's constant");
    if (const Value* choices = schema.Member("enum")) {
      bool found = false;
      for (const Value& choice : choices->items) found = found || Equal(value, choice);
      if (!found) Problem(where, "is none of the schema's values");
    }
    // Bounds are inclusive and concern numbers only; a string under a schema with a minimum is
    // left to `type` to refuse.
    if (value.kind == Value::Kind::Number) {
      if (const Value* minimum = schema.Member("minimum"))
        if (value.number < minimum->number) Problem(where, "is below the minimum");
      if (const Value* maximum = schema.Member("maximum"))
        if (value.number > maximum->number) Problem(where, "is above the maximum");
    }
    // A search, not a full match: a pattern that must cover the whole string needs its own ^ and
    // $.
    if (value.kind == Value::Kind::String)
      if (const Value* pattern = schema.Member("pattern"))
        if (!std::regex_search(value.text, std::regex(pattern->text)))
          Problem(where, "'" + value.text + "' does not match " + pattern->text);
    if (value.kind == Value::Kind::Array)
      if (const Value* items = schema.Member("items"))
        for (size_t i = 0; i < value.items.size(); ++i)
          Check(value.items[i], *items, where + "[" + std::to_string(i) + "]");
    if (value.kind == Value::Kind::Object) CheckObject(value, schema, where);
  }

  std::string problems;

 private:
  void CheckObject(const Value& value, const Value& schema, const std::string& where) {
    if (const Value* required = schema.Member("required"))
      for (const Value& name : required->items)
        if (!value.Member(name.text)) Problem(where, "lacks " + name.text);
    const Value* properties = schema.Member("properties");
    const Value* additional = schema.Member("additionalProperties");
    // A member the schema names is checked one level down. One it does not name passes unless
    // additionalProperties is false.
    for (const auto& member : value.members) {
      const Value* property = properties ? properties->Member(member.first) : nullptr;
      if (property) Check(member.second, *property, where + "." + member.first);
      else if (additional && additional->kind == Value::Kind::Boolean && !additional->boolean)
        Problem(where, "has " + member.first + ", which the schema does not name");
    }
  }
  void Problem(const std::string& where, const std::string& what) {
    problems += where + " " + what + "\n";
  }

  const Value& root_;
};

}  // namespace

std::string SchemaProblems(const std::string& json, const std::string& schema) {
  Value document, rules;
  // The schema comes first, so a broken schema is reported whatever the text is like.
  if (!Parser(schema).ParseDocument(rules)) return "the schema does not parse\n";
  if (!Parser(json).ParseDocument(document)) return "the text does not parse as JSON\n";
  Checker checker(rules);
  checker.Check(document, rules, "$");
  return checker.problems;
}

}  // namespace packtest
