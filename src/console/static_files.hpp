#pragma once
// Serving the console: the pages by their short paths ("/", "/usage" ...), the hashed bundles under assets/, the
// JSON 404 for unknown API paths.

#include <string>
#include <string_view>

#include "console/asset_etags.hpp"
#include "console/file_tree.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane::console {

// Every path no other route takes. `web` null: a program without its console (plain 404 for every page).
void handleStatic(const FileTree* web, AssetETags& assets, http::ResponseWriter& w, http::Request& r);

// A path inside the tree that may be served: clean (no ".", "..", "//"), relative, no backslash, and either a
// top-level name or under one of the asset folders.
bool validAssetPath(std::string_view path);

// The Content-Type of the console's own file types by extension; empty for others.
std::string_view contentTypeFor(std::string_view path);

// "\"<16 hex digits>\"": the first 8 bytes of the content's SHA-256, cached per path.
std::string assetETag(AssetETags& cache, std::string_view path, std::string_view content);

}  // namespace corvane::console
