#pragma once
// Options may be written with one or two dashes, the value after a blank or after "=".

#include <string>

#include "core/result.hpp"

namespace corvane::desktop {

struct CommandLine {
  std::string data_dir;
  std::string config;
};

// An unknown or malformed option is an error whose text ends with the usage.
Result<CommandLine> parseCommandLine(int argc, const char* const* argv);

}  // namespace corvane::desktop
