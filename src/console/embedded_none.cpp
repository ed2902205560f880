// The table of a program built without its console: every console path answers 404.
#include "console/embedded_table.hpp"

namespace corvane::console {

const TreeFile* const kEmbeddedFiles = nullptr;
const size_t kEmbeddedFileCount = 0;

}  // namespace corvane::console
