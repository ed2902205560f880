#pragma once

#include <filesystem>
#include <string>

namespace corvane::testing {

// A fresh directory under the system's temporary directory, removed with its contents at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void writeText(const std::filesystem::path& p, const std::string& text);
std::string readText(const std::filesystem::path& p);

}  // namespace corvane::testing
