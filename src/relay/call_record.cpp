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

// capBytes, without the copy when nothing is cut. Capping again leaves a capped text as it is, which is what
// lets buildDetail take a shrunk record like a whole one.
bool capInPlace(std::string& text, size_t max) {
  if (text.size() <= max) return false;
  text = history::capBytes(text, max).text;
  return true;
}

}  // namespace

void CallRecord::shrinkForQueue() {
  if (shrunk) return;
  shrunk = Shrunk{.request_size = static_cast<int64_t>(request_body.size())};
  if (sent_body && *sent_body == request_body) sent_body.reset();  // from here on, a sent body is a different one
  shrunk->request_truncated = capInPlace(request_body, kRequestText);
  if (sent_body) capInPlace(*sent_body, kRequestText);
  request_body.shrink_to_fit();
}

bool CallRecord::dropDetail() {
  if (detail_dropped) return false;
  detail_dropped = true;
  for (std::string* s : {&request_body, &client_capture, &channel_capture}) std::string().swap(*s);
  sent_body.reset();
  replacements = {};
  return true;
}

history::LogDetail buildDetail(const CallRecord& rec) {
  history::LogDetail d;
  d.meta = rec.entry;
  d.meta.route.clear();
  d.meta.probe = false;
  d.meta.err = rec.error;  // a stream error shows only in the record
  d.replacements = rec.replacements;
  auto req = keep(rec.request_body, kRequestText);
  d.request_text = std::move(req.text);
  d.req_size = rec.shrunk ? rec.shrunk->request_size : static_cast<int64_t>(rec.request_body.size());
  d.req_truncated = rec.shrunk ? rec.shrunk->request_truncated : req.shortened;
  if (rec.sent_body && (rec.shrunk || *rec.sent_body != rec.request_body)) {
    d.req_to_channel = keep(*rec.sent_body, kRequestText).text;
  }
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
