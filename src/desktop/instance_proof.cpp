#include "desktop/instance_proof.hpp"

#include <algorithm>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "http/helpers.hpp"

namespace corvane::desktop {
namespace {

bool validNonce(std::string_view nonce) {
  return nonce.size() >= 32 && nonce.size() <= 128 && std::all_of(nonce.begin(), nonce.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::string instanceProof(std::string_view key, std::string_view origin, std::string_view nonce) {
  std::string data = "corvane-instance\n";
  data += origin;
  data += '\n';
  data += nonce;
  return core::hmacSHA256Hex(key, data);
}

http::Handler withInstanceProof(http::Handler next, std::string origin, std::function<std::string()> key) {
  return [next = std::move(next), origin = std::move(origin), key = std::move(key)](http::ResponseWriter& w,
                                                                                    http::Request& r) {
    if (r.path != kProofPath || r.method != "GET") return next(w, r);
    const std::string nonce = r.query("nonce").value_or("");
    if (!validNonce(nonce)) return http::writeError(w, 400, "nonce 缺失或格式不正确", "invalid_request_error");
    const std::string k = key();
    if (k.empty()) return http::writeError(w, 404, "未设置访问 Key,无法证明实例身份", "not_found");
    http::writeJSON(w, 200, json::object{{"proof", instanceProof(k, origin, nonce)}});
  };
}

}  // namespace corvane::desktop
