#pragma once

#include <functional>
#include <string>

// Linux only: runs `work` in a forked child (a limit or a peak of its own,
// a crash that must not take the test with it) and hands back what it said.
struct ChildResult {
  bool exited = false;  // the child ended normally with exit code 0
  std::string output;
};
ChildResult RunInChild(const std::function<std::string()>& work);
