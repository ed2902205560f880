#pragma once

#include <functional>

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane::http {

// A handler may throw; the panic guard turns that into a 500 answer and a log line.
using Handler = std::function<void(ResponseWriter&, Request&)>;

}  // namespace corvane::http
