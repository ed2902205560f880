#pragma once
// Asking a channel which models it serves, and folding the answer into the channel's own list.

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "core/result.hpp"
#include "upstream/client.hpp"

namespace corvane::api {

// GET of the channel's models endpoint with its credential; the distinct ids of the answer (ignoring case, first
// spelling kept), at most 500. The error text is shown to the user and logged: it never holds the key.
// `cancelled` ends a fetch in progress (the client gone, the App's stop); so does `limit`, the whole exchange's
// time limit, or the channel's own timeout when that is shorter.
Result<std::vector<std::string>> fetchChannelModels(upstream::Client& client, const config::Channel& ch,
                                                    const std::atomic<bool>* cancelled,
                                                    std::chrono::milliseconds limit);

// The fetched names first, then the existing ones; trimmed, empty and case-insensitive repeats dropped.
std::vector<std::string> mergeModels(const std::vector<std::string>& existing, const std::vector<std::string>& fetched);

// Same length and every name of `a` in `b`, ignoring case.
bool modelsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace corvane::api
