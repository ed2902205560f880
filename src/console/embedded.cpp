#include "console/embedded.hpp"

#include <span>

#include "console/embedded_table.hpp"

namespace corvane::console {

std::shared_ptr<const FileTree> embedded() {
  static const auto tree = std::make_shared<const TableTree>(std::span(kEmbeddedFiles, kEmbeddedFileCount));
  return tree;
}

}  // namespace corvane::console
