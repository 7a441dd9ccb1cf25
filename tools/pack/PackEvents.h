#pragma once

#include <cstdio>
#include <string>

#include "platform/JsonText.h"

#include "tools/pack/Progress.h"

// What a pack run tells as it goes, for a person (warnings and errors on
// standard error, the rest on standard output) or, with --json, for a
// program: one JSON object per line on standard output instead.
class PackEvents {
 public:
  PackEvents(bool json, bool quiet, FILE* out, FILE* err)
      : json_(json), quiet_(quiet), out_(out), err_(err) {}

  bool json() const { return json_; }
  bool quiet() const { return quiet_; }

  // "tarn-pack: warning: TEXT"; none with -q.
  void Warning(const std::string& text);
  // "tarn-pack: TEXT", even with -q.
  void Error(const std::string& text);
  // Text for people on standard output: none with --json.
  void Text(const std::string& text);
  // One JSON line, with --json alone (none with -q).
  void Json(const std::string& object);

  // While files are packed, what is said goes out past the progress line.
  void ShowProgressOn(Progress* progress) { progress_ = progress; }

 private:
  void Say(FILE* stream, const std::string& text);

  bool json_, quiet_;
  FILE* out_;
  FILE* err_;
  Progress* progress_ = nullptr;
};

