#include "upstream/client.hpp"

#include <algorithm>
#include <cstdlib>

#include <curl/curl.h>

#include "core/strings.hpp"
#include "core/url_userinfo.hpp"
#include "platform/environment.hpp"
#include "platform/sockets.hpp"

namespace corvane::upstream {
namespace {

// curl 7.88 makes a multi handle's wake-up socket pair without close-on-exec, and offers no way to ask for it.
CURLM* multiNotInherited() {
  CURLM* m = nullptr;
  platform::withoutInheritance([&] { m = curl_multi_init(); });
  return m;
}

// Connections to channels are not inherited from the start.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* a) {
  return platform::openClientSocket(a->family, a->socktype, a->protocol);
}

}  // namespace

struct Client::Handle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Handle(long max_connections) : multi(multiNotInherited()), easy(curl_easy_init()) {
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, max_connections);
  }
  ~Handle() {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }
};

namespace {

// The transfer pauses as soon as one piece waits to be read: curl would otherwise go on reading everything the
// socket holds before returning, and a streamed event would wait for the ones behind it. Pausing also bounds the
// memory of a slow reader to one piece.
constexpr size_t kPauseAbove = 1;
constexpr auto kCancelCheck = std::chrono::milliseconds(100);

std::string noProxyList() {
  // Loopback is never proxied, whatever http_proxy says: Go-style clients behave so, and users point channels at
  // local stand-ins.
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (std::string v = platform::environmentVariable(name); !v.empty()) {
      list = v + "," + list;
      break;
    }
  }
  return list;
}

std::string methodTitle(std::string_view method) {
  std::string out = core::toLowerASCII(method);
  if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace

class Exchange final : public Response {
 public:
  Exchange(Client& client, std::unique_ptr<Client::Handle> h, const Request& req)
      : client_(client),
        h_(std::move(h)),
        cancelled_(req.cancelled),
        what_(methodTitle(req.method) + " \"" + core::maskURLUserinfo(req.url) + "\"") {}

  ~Exchange() override { close(); }

  Status start(const Request& req, const std::string& no_proxy, const Client::Options& o) {
    CURL* e = h_->easy;
    curl_easy_reset(e);
    errbuf_[0] = '\0';
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A channel's address comes from a hand-editable file: nothing but HTTP may be reached through it (no file://,
    // gopher://, dict:// ...), and no redirect may lead elsewhere either.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(o.keepalive.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(o.keepalive.count()));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(o.idle_timeout.count()));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    if (req.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    } else if (req.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      if (!req.body.empty()) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
      }
    }
    for (const auto& [k, v] : req.headers.fields()) {
      // "Name:" alone would remove a header in curl's syntax; "Name;" sends it empty.
      std::string line = v.empty() ? k + ";" : k + ": " + v;
      slist_ = curl_slist_append(slist_, line.c_str());
    }
    slist_ = curl_slist_append(slist_, "Expect:");  // no 100-continue round trip for large bodies
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, slist_);
    if (!req.headers.has("Accept-Encoding")) {
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
      decoding_ = true;
    }
    if (CURLMcode mc = curl_multi_add_handle(h_->multi, e); mc != CURLM_OK) {
      return Error(what_ + ": " + curl_multi_strerror(mc));
    }
    added_ = true;
    while (!headers_done_ && !done_) {
      if (Status st = pump(); !st.ok()) return st;
    }
    if (!headers_done_) return Error(failure());
    if (decoding_ && !core::equalFoldASCII(headers_.get("Content-Encoding"), "identity") &&
        !headers_.get("Content-Encoding").empty()) {
      headers_.del("Content-Encoding");
      headers_.del("Content-Length");
    }
    return Ok();
  }

  int status() const override { return status_; }
  const http::Headers& headers() const override { return headers_; }

  Result<size_t> read(char* out, size_t n) override { return readBy(out, n, {}); }

  Result<size_t> readBy(char* out, size_t n, std::chrono::steady_clock::time_point deadline) override {
    using Clock = std::chrono::steady_clock;
    while (off_ == buf_.size()) {
      buf_.clear();
      off_ = 0;
      if (done_ || !added_) {
        if (!added_ || result_ == CURLE_OK) return size_t{0};
        return Error(failure());
      }
      if (paused_) {
        paused_ = false;
        curl_easy_pause(h_->easy, CURLPAUSE_CONT);  // may hand over the held data at once
        continue;
      }
      std::chrono::milliseconds wait = kCancelCheck;
      if (deadline != Clock::time_point{}) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero()) return Error(what_ + ": 等待输出超时");
        wait = std::min(wait, left);
      }
      if (Status st = pump(wait); !st.ok()) return st.error();
    }
    const size_t k = std::min(n, buf_.size() - off_);
    std::copy_n(buf_.data() + off_, k, out);
    off_ += k;
    return k;
  }

  void close() override {
    if (added_) {
      curl_multi_remove_handle(h_->multi, h_->easy);
      added_ = false;
    }
    if (slist_) {
      curl_slist_free_all(slist_);
      slist_ = nullptr;
    }
    if (h_) client_.checkin(std::move(h_));
    buf_.clear();
    off_ = 0;
  }

 private:
  // Drives the transfer once; waits up to `wait` when nothing happened.
  Status pump(std::chrono::milliseconds wait = kCancelCheck) {
    if (cancelled_ && cancelled_->load(std::memory_order_relaxed)) return Error(what_ + ": 客户端已断开,请求取消");
    int running = 0;
    const size_t before = buf_.size();
    const bool headers_before = headers_done_;
    curl_multi_perform(h_->multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(h_->multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
    if (!done_ && buf_.size() == before && headers_done_ == headers_before) {
      curl_multi_poll(h_->multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    return Ok();
  }

  std::string failure() const {
    if (result_ == CURLE_OK) return what_ + ": 连接提前关闭";
    return what_ + ": " + (errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(result_)));
  }

  static size_t onBody(char* data, size_t size, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    if (x->buf_.size() - x->off_ >= kPauseAbove) {
      x->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;  // curl keeps these bytes and offers them again after the pause
    }
    x->buf_.append(data, size * n);
    return size * n;
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      // A new head (after 1xx interim answers): start over.
      x->headers_ = http::Headers();
      const size_t sp = line.find(' ');
      x->status_ = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      return size * n;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
      if (x->status_ >= 200) x->headers_done_ = true;
      return size * n;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      x->headers_.add(std::string(line.substr(0, colon)), std::string(core::trimSpace(line.substr(colon + 1))));
    }
    return size * n;
  }

  Client& client_;
  std::unique_ptr<Client::Handle> h_;
  const std::atomic<bool>* cancelled_;
  const std::string what_;  // "Post \"url\"", the prefix of transport errors (a password in the URL masked)
  curl_slist* slist_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE];
  bool added_ = false;
  bool decoding_ = false;
  bool headers_done_ = false;
  bool done_ = false;
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  int status_ = 0;
  http::Headers headers_;
  std::string buf_;
  size_t off_ = 0;
};

Client::Client() : Client(Options{}) {}
Client::Client(Options options) : options_(options), no_proxy_(noProxyList()) {}
Client::~Client() = default;

std::unique_ptr<Client::Handle> Client::checkout() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  return std::make_unique<Handle>(options_.connections_per_handle);
}

void Client::checkin(std::unique_ptr<Handle> h) {
  std::lock_guard lock(mu_);
  if (idle_.size() < options_.idle_handles) idle_.push_back(std::move(h));
}

Result<std::unique_ptr<Response>> Client::send(const Request& req) {
  auto x = std::make_unique<Exchange>(*this, checkout(), req);
  if (Status st = x->start(req, no_proxy_, options_); !st.ok()) return st.error();
  return std::unique_ptr<Response>(std::move(x));
}

}  // namespace corvane::upstream
