#pragma once
// How the model name a channel echoes in its answer is compared with the one it was asked for: dated snapshots,
// provider prefixes and "-latest" are the same model; extra name segments are an alias unless they name a smaller,
// distilled or quantised variant.

#include <string>
#include <string_view>

namespace corvane::verify {

// Lower case, without provider prefix ("openai/"), "@" suffix, "-latest" and trailing date segments.
std::string canonModel(std::string_view name);

// A name segment that marks a cheaper variant: a size word (mini, flash, haiku, ...), a parameter size (7b, 350m)
// or a quantisation (int4, q4_k_m, awq, ...). `seg` is lower case.
bool isDowngradeSeg(std::string_view seg);

enum class ModelMatch { Same, Alias, Mismatch };
ModelMatch compareModels(std::string_view requested, std::string_view echoed);

}  // namespace corvane::verify
