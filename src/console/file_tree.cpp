#include "console/file_tree.hpp"

#include <algorithm>
#include <string>

namespace corvane::console {

Result<FileTree::Entry> TableTree::find(std::string_view path) const {
  const auto by_path = [](const TreeFile& f, std::string_view p) { return f.path < p; };
  auto it = std::lower_bound(files_.begin(), files_.end(), path, by_path);
  if (it != files_.end() && it->path == path) return Entry{Kind::File, it->bytes};
  // Files under "path/" sort right after "path/" itself.
  const std::string dir = std::string(path) + '/';
  it = std::lower_bound(it, files_.end(), std::string_view(dir), by_path);
  if (!path.empty() && it != files_.end() && it->path.starts_with(dir)) return Entry{Kind::Directory, {}};
  return Entry{};
}

}  // namespace corvane::console
