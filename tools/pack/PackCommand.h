#pragma once

#include <string>
#include <vector>

#include "tools/pack/Packer.h"

// The usage text tarn-pack prints for --help.
extern const char kPackUsage[];

// tarn-pack's command line without the program name: 0 on success, 1 when
// packing failed, 2 for a command line it cannot use.
int RunPackCommand(const std::vector<std::string>& arguments, const PackEnvironment& environment);
