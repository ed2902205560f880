#include "desktop/probe_page.hpp"

#include <string>

#include <curl/curl.h>

namespace corvane::desktop {
namespace {

size_t firstRead(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  out->assign(data, std::min<size_t>(size * n, 512));
  return 0;  // one read is all the probe takes: stop the transfer
}

}  // namespace

bool probeOurPage(std::string_view hostport) {
  CURL* h = curl_easy_init();
  if (!h) return false;
  const std::string url = "http://" + std::string(hostport) + "/";
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // never the relay's proxy settings: this is a loopback address
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 700L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, firstRead);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(h);  // ends with a write error once the first read is in
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  if (status != 200) return false;
  return body.find("Corvane") != std::string::npos || body.find("本地模型中转") != std::string::npos;
}

}  // namespace corvane::desktop
