#pragma once
// Reading, writing and naming a tool's files.
//
// The tools API works on the tools' own files only. A planted symbolic link must not turn a preview into a read
// of another file (/etc/shadow, another program's keys) or an apply into a write over one: a tool directory that
// is a link, or a file that links outside its tool directory, is refused for reading and for writing. A link that
// stays inside the directory (a file kept under another name beside it) is followed.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::toolcfg {

// The file to read or write for the tool file `path`: `path` itself, or the target of the link at `path` when it
// lies inside the tool's directory (path's parent). "拒绝读写 %s: ..." (InvalidInput) otherwise.
Result<std::filesystem::path> toolFileTarget(const std::filesystem::path& path);

// The file's bytes without a leading UTF-8 byte-order mark (Windows editors add one; JSON parsers reject it).
// Only a regular file is read (a FIFO planted there would block the request); a refused link gives its error.
Result<std::string> readConfig(const std::filesystem::path& path);

// The file's text when it has content: readable and not blank after trimming; otherwise empty.
std::string contentOf(const std::filesystem::path& path);

// Writes `content` (mode 0600) to a temporary file beside `path` - by default named with a random part, so that
// two writes at once never share one - and renames it over `path`. Fails with "写入失败 %s: %w" or
// "替换失败 %s: %w" (path), leaving no temporary file behind and `path` as it was.
Status replaceFile(const std::filesystem::path& path, std::string_view content, std::filesystem::path tmp = {});

// "~/" + the relative path when `path` lies inside a non-empty `home`; otherwise `path` as it is.
std::string display(const std::filesystem::path& path, const std::filesystem::path& home);

}  // namespace corvane::toolcfg
