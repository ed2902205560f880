#pragma once
// The console built into this program (empty when the build left it out, CORVANE_CONSOLE=OFF). Only the
// program's executable links it, so that a change of the console relinks the program and nothing else.

#include <memory>

#include "console/file_tree.hpp"

namespace corvane::console {

std::shared_ptr<const FileTree> embedded();

}  // namespace corvane::console
