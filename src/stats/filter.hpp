#pragma once
// The filter of the usage page, shared by the statistics view and the call list.

#include <string>

#include "core/result.hpp"
#include "http/request.hpp"

namespace corvane::stats {

struct Filter {
  std::string from, to;  // local days "2026-12-16"
  std::string client, channel, model, q;
};

// The query parameters as given (first values); client, channel, model and q trimmed.
Filter filterFromRequest(const http::Request& r);

// Fills an empty `from` or `to` with today; "开始日期不能晚于结束日期: %s > %s" when from sorts after to.
Status filterDateRange(Filter& f);

}  // namespace corvane::stats
