#pragma once

#include <cstdint>
#include <string>

#include "core/Machine.h"

class TiXmlDocument;

// The release a package brings, as its script's <release name order> says.
struct ScriptRelease {
  enum class Form { None, Given, Malformed };
  Form form = Form::None;
  std::string name;
  uint32_t order = 0;
  // For a malformed one: what is wrong with it.
  std::string problem;
};

ScriptRelease ReadScriptRelease(const TiXmlDocument& script);

// Why a stamped updater must not run this signed package on an installation
// whose recorded release is `recorded`; empty when it may. A lower order
// would take the game back, the same one is a repair; a package that does
// not say which release it brings could be any older one.
std::string WayBackProblem(const ScriptRelease& release, const RecordedRelease& recorded);
