#pragma once
// The guards every request passes before the route table, outermost first: panic recovery, access key,
// cross-site protection. They read the live configuration once per request and do no I/O.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"
#include "http/handler.hpp"

namespace corvane::http {

using ConfigSource = std::function<std::shared_ptr<const config::Config>()>;

// A handler that throws is logged as "[panic]" with a stack trace and answered 500 "服务内部错误"; the server goes on.
Handler recoverPanic(Handler next);

// Headers on every answer: no page may frame ours (Content-Security-Policy: frame-ancestors 'none'), which would let
// it trick the user into clicks on the console, and no browser may take an answer for another type than it says
// (X-Content-Type-Options: nosniff), a relayed one included.
Handler securityHeaders(Handler next);

// The model endpoints: OpenAI's and Anthropic's under /v1/, Gemini's under /v1beta/.
bool modelCallPath(std::string_view path);

// With an access key configured, /api/ and the model endpoints need it as "x-api-key" or "Authorization: Bearer
// <key>", or as Gemini clients send it: "x-goog-api-key", or "?key=" on a Gemini path.
Handler requireAccessKey(ConfigSource cfg, Handler next);

// Browser requests to /api/ and the model endpoints must come from the page's own origin on a trusted Host
// (DNS-rebinding and cross-site protection; "Origin: null" and "Sec-Fetch-Site: cross-site" are another site), and
// writes to both must be JSON (a form post cannot be).
Handler guardCrossSite(ConfigSource cfg, Handler next);

std::string accessKeyFrom(const Request& r);
bool hostTrusted(std::string_view host, const std::vector<std::string>& allowed_hosts);

}  // namespace corvane::http
