#include "app.hpp"

#include "api/health.hpp"
#include "config/config.hpp"
#include "console/static_files.hpp"
#include "http/guards.hpp"
#include "http/router.hpp"
#include "relay/call_record.hpp"
#include "relay/pipeline.hpp"

namespace corvane {
namespace {

std::filesystem::path beside(const std::filesystem::path& cfg_path, const char* name) {
  if (cfg_path.empty()) return {};
  return cfg_path.parent_path() / name;
}

constexpr auto kAutosaveEvery = std::chrono::seconds(60);

}  // namespace

App::App(std::filesystem::path cfg_path)
    : cfg_path_(std::move(cfg_path)),
      stats_path_(beside(cfg_path_, "stats.json")),
      start_(std::chrono::steady_clock::now()) {}

std::unique_ptr<App> App::New(config::Config cfg, std::filesystem::path cfg_path) {
  std::unique_ptr<App> app(new App(std::move(cfg_path)));
  app->cfg_.store(std::make_shared<const config::Config>(std::move(cfg)));
  if (!app->stats_path_.empty()) app->autosave_ = std::thread([a = app.get()] { a->autosaveLoop(); });
  return app;
}

App::~App() {
  Close();
}

void App::Close() {
  std::call_once(close_once_, [this] {
    {
      std::lock_guard lock(stop_mu_);
      stopped_ = true;
    }
    stop_cv_.notify_all();
    if (autosave_.joinable()) autosave_.join();
    saveStores();
  });
}

void App::autosaveLoop() {
  std::unique_lock lock(stop_mu_);
  while (!stop_cv_.wait_for(lock, kAutosaveEvery, [this] { return stopped_; })) {
    lock.unlock();
    saveStores();
    lock.lock();
  }
}

void App::saveStores() {
  // Statistics, call history, verification state and details are saved here, in this order, as their stores
  // join the App; each store logs its own failure and keeps its memory for the next round.
}

void App::recordCall(relay::CallRecord&& rec) {
  requests.fetch_add(1, std::memory_order_relaxed);
  relay::logCall(rec);
}

Status App::SaveConfig(config::Config cfg) {
  config::normalize(cfg);
  auto published = std::make_shared<const config::Config>(std::move(cfg));
  cfg_.store(published);
  if (cfg_path_.empty()) return Ok();
  return config::SaveAtomic(cfg_path_, *published);
}

http::Handler App::Routes() {
  auto mux = std::make_shared<http::Router>();
  mux->handle("GET /healthz", [this](http::ResponseWriter& w, http::Request& r) { api::handleHealthz(*this, w, r); });
  auto relay = [this](std::string_view kind, std::string_view endpoint) {
    return [this, kind, endpoint](http::ResponseWriter& w, http::Request& r) {
      relay::relayJSON(*this, w, r, kind, endpoint);
    };
  };
  mux->handle("POST /v1/chat/completions", relay("openai", "chat/completions"));
  mux->handle("POST /v1/responses", relay("openai", "responses"));
  mux->handle("POST /v1/embeddings", relay("openai", "embeddings"));
  mux->handle("POST /v1/messages", relay("anthropic", "messages"));
  mux->handle("GET /v1/models",
              [this](http::ResponseWriter& w, http::Request& r) { relay::handleV1Models(*this, w, r); });
  mux->fallback(console::handleStatic);

  http::ConfigSource cfg = [this] { return Config(); };
  http::Handler routed = [mux](http::ResponseWriter& w, http::Request& r) { mux->serve(w, r); };
  return http::recoverPanic(http::requireAccessKey(cfg, http::guardCrossSite(cfg, std::move(routed))));
}

}  // namespace corvane
