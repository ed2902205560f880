#pragma once
// The console's files as the server sees them: a read-only tree of paths ("index.html", "assets/app-1a2b.js")
// and their bytes.

#include <span>
#include <string_view>

#include "core/result.hpp"

namespace corvane::console {

class FileTree {
 public:
  enum class Kind { Missing, File, Directory };
  struct Entry {
    Kind kind = Kind::Missing;
    std::string_view bytes;  // a file's content; lives as long as the tree
  };

  virtual ~FileTree() = default;
  // What is at `path` (relative, "/"-separated, no leading "/"); an error when the file exists but cannot be read.
  virtual Result<Entry> find(std::string_view path) const = 0;
};

// One file of a built-in tree.
struct TreeFile {
  std::string_view path;
  std::string_view bytes;
};

// A tree over a table of files sorted by path (the form the build embeds). A directory is any path that is a
// proper prefix of a file's path up to a "/".
class TableTree final : public FileTree {
 public:
  explicit TableTree(std::span<const TreeFile> files) : files_(files) {}
  Result<Entry> find(std::string_view path) const override;
  size_t size() const { return files_.size(); }

 private:
  std::span<const TreeFile> files_;
};

}  // namespace corvane::console
