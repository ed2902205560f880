#pragma once
// A Responses client's tools that a chat channel cannot take as they stand travel as plain functions: each
// function of a namespace under a name of its own, a freeform (custom) tool as a function of one text. The map
// from those names back to the client's tools goes with the call to the writer of the answer, which gives the
// client its calls in the shape it offered them.

#include <map>
#include <string>
#include <string_view>

namespace corvane::translate {

struct ClientTool {
  std::string name{};
  std::string ns{};       // the namespace the client grouped it in; empty for a top-level tool
  bool freeform = false;  // a custom tool: its input is one text, sent to the channel as {"input": text}

  bool operator==(const ClientTool&) const = default;
};

// The channel's function name -> the client's tool, for the tools whose name or shape changed on the way.
using ClientTools = std::map<std::string, ClientTool, std::less<>>;

// The one argument of a freeform tool's function.
inline constexpr std::string_view kFreeformInput = "input";

}  // namespace corvane::translate
