// Any body through the three redaction modes: no crash, no sanitizer report, and a valid JSON body stays valid
// JSON after its literals were rewritten.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "privacy/redactor.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // Pseudonyms with quotes, backslashes and control bytes make the re-encoding work.
  auto made = privacy::Redactor::New({{"alpha", "A\"\\\n"}, {"sk-live-1234", "K0"}, {"数据库", "db\t"}},
                                     privacy::AutoOptions{true, true, true, true, true, true, true});
  if (!made.ok()) std::abort();
  privacy::Redactor& r = **made;

  (void)r.Redact(body);
  (void)r.RedactText(body);
  const auto out = r.RedactJSON(body);
  if (out.replaced && json::parse(body).ok() && !json::parse(*out.replaced).ok()) std::abort();

  // The walk decodes literals itself: it must read every literal as the document parser does.
  if (auto doc = json::parse("\"" + std::string(body) + "\"", {.allow_invalid_utf8 = true});
      doc.ok() && doc->is_string()) {
    std::string decoded;
    if (!json::decodeStringLiteral(body, decoded) || decoded != std::string_view(doc->get_string())) std::abort();
  }

  // The answer filter must digest whatever the body became.
  auto f = r.ResponseFilterJSON();
  (void)f->Write(out.text(body));
  (void)f->Flush();
  return 0;
}
