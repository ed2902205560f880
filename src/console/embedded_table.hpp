#pragma once
// The table the build generates from the console's dist directory (sorted by path).

#include <cstddef>

#include "console/file_tree.hpp"

namespace corvane::console {

extern const TreeFile* const kEmbeddedFiles;
extern const size_t kEmbeddedFileCount;

}  // namespace corvane::console
