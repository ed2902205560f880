#pragma once
// The prompt text of a model-call body, counted in characters, so that characters per prompt token can be
// compared across calls of one channel and model.

#include <cstdint>
#include <string_view>

namespace corvane::verify {

inline constexpr int64_t kMaxPromptChars = 4194304;

// Characters (UTF-8 code points, counted as the bytes that do not continue a sequence) of the prompt texts of a
// chat, responses or messages body: message contents and their text parts, system texts and blocks, instructions
// and input, texts inside tool-call inputs. Tool definitions are not counted. 0 for a body that is not one JSON
// object; at most kMaxPromptChars. The relay counts while it reads the body's model (inspectBody); this is the
// same pass on its own, for a body the relay changed.
int64_t countPromptChars(std::string_view body);

}  // namespace corvane::verify
