#include "relay/call_record.hpp"

namespace corvane::relay {
namespace {

constexpr size_t kRequestText = 131072;
constexpr size_t kResponseText = 262144;

history::Capped keep(std::string_view text, size_t max) {
  auto c = history::capBytes(text, max);
  c.text = history::repairUTF8(c.text);
  return c;
}

}  // namespace

history::LogDetail buildDetail(const CallRecord& rec) {
  history::LogDetail d;
  d.meta = rec.entry;
  d.meta.route.clear();
  d.meta.probe = false;
  d.meta.err = rec.error;  // a stream error shows only in the record
  d.replacements = rec.replacements;
  auto req = keep(rec.request_body, kRequestText);
  d.request_text = std::move(req.text);
  d.req_size = static_cast<int64_t>(rec.request_body.size());
  d.req_truncated = req.shortened;
  if (rec.sent_body && *rec.sent_body != rec.request_body) d.req_to_channel = keep(*rec.sent_body, kRequestText).text;
  if (rec.success) {
    auto channel = keep(rec.channel_capture, kResponseText);
    if (rec.channel_capture == rec.client_capture) {
      d.response_text = std::move(channel.text);
    } else {
      d.resp_from_channel = std::move(channel.text);
      d.response_text = keep(rec.client_capture, kResponseText).text;
    }
    d.resp_size = rec.resp_size;
    d.resp_truncated = rec.resp_truncated;
  }
  return d;
}

}  // namespace corvane::relay
