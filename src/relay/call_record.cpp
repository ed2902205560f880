#include "relay/call_record.hpp"

namespace corvane::relay {
namespace {

constexpr size_t kRequestText = 131072;
constexpr size_t kResponseText = 262144;

history::Capped keep(std::string_view text, size_t max) {
  auto c = history::capBytes(text, max);
  history::repairUTF8InPlace(c.text);
  return c;
}
// A text within the limit is taken over instead of copied.
history::Capped keep(std::string&& text, size_t max) {
  if (text.size() > max) return keep(std::string_view(text), max);
  history::Capped c{.text = std::move(text)};
  history::repairUTF8InPlace(c.text);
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

size_t CallRecord::textBytes() const {
  return request_body.size() + (sent_body ? sent_body->size() : 0) + client_capture.size() + channel_capture.size();
}

namespace {

// `Rec` is `const CallRecord&`, which copies the texts, or `CallRecord`, whose texts are moved out.
template <class Rec>
history::LogDetail detailOf(Rec&& rec) {
  history::LogDetail d;
  d.meta = rec.entry;
  d.meta.route.clear();
  d.meta.probe = false;
  d.meta.err = rec.error;  // a stream error shows only in the record
  d.replacements = std::forward<Rec>(rec).replacements;
  // Decided before the texts move.
  const bool sent_differs = rec.sent_body && (rec.shrunk || *rec.sent_body != rec.request_body);
  const bool same_answer = rec.channel_capture == rec.client_capture;
  d.req_size = rec.shrunk ? rec.shrunk->request_size : static_cast<int64_t>(rec.request_body.size());
  auto req = keep(std::forward<Rec>(rec).request_body, kRequestText);
  d.request_text = std::move(req.text);
  d.req_truncated = rec.shrunk ? rec.shrunk->request_truncated : req.shortened;
  if (sent_differs) d.req_to_channel = keep(*std::forward<Rec>(rec).sent_body, kRequestText).text;
  if (rec.success) {
    auto channel = keep(std::forward<Rec>(rec).channel_capture, kResponseText);
    if (same_answer) {
      d.response_text = std::move(channel.text);
    } else {
      d.resp_from_channel = std::move(channel.text);
      d.response_text = keep(std::forward<Rec>(rec).client_capture, kResponseText).text;
    }
    d.resp_size = rec.resp_size;
    d.resp_truncated = rec.resp_truncated;
  }
  return d;
}

}  // namespace

history::LogDetail buildDetail(const CallRecord& rec) {
  return detailOf(rec);
}

history::LogDetail takeDetail(CallRecord& rec) {
  return detailOf(std::move(rec));
}

}  // namespace corvane::relay
