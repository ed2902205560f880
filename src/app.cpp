#include "app.hpp"

#include <algorithm>
#include <atomic>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "api/channels.hpp"
#include "api/health.hpp"
#include "api/logs.hpp"
#include "api/model_fetch.hpp"
#include "api/models.hpp"
#include "api/privacy.hpp"
#include "api/probe_runner.hpp"
#include "api/resources.hpp"
#include "api/routes.hpp"
#include "api/settings.hpp"
#include "api/stats.hpp"
#include "api/status.hpp"
#include "api/tools.hpp"
#include "api/verify.hpp"
#include "config/config.hpp"
#include "console/static_files.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/time.hpp"
#include "http/guards.hpp"
#include "http/router.hpp"
#include "privacy/options.hpp"
#include "relay/call_record.hpp"
#include "relay/gemini_front.hpp"
#include "relay/pipeline.hpp"
#include "upstream/gemini_path.hpp"

namespace corvane {
namespace {

std::filesystem::path beside(const std::filesystem::path& cfg_path, const char* name) {
  if (cfg_path.empty()) return {};
  return cfg_path.parent_path() / name;
}

constexpr auto kAutosaveEvery = std::chrono::seconds(60);

}  // namespace

App::App(std::filesystem::path cfg_path, std::shared_ptr<const console::FileTree> web)
    : cfg_path_(std::move(cfg_path)),
      stats_path_(beside(cfg_path_, "stats.json")),
      verify_path_(verify::verifyStateFilePath(cfg_path_)),
      start_(std::chrono::steady_clock::now()),
      web_(std::move(web)),
      logs_dir_(beside(cfg_path_, "logs")) {}

namespace {

// Returns the free pages at the top and inside malloc's arenas to the system (glibc only; elsewhere nothing).
void giveBackMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

std::shared_ptr<history::detailStore> detailStoreFor(const std::filesystem::path& logs_dir, const config::Config& c) {
  return std::make_shared<history::detailStore>(history::detailStore::kMemory,
                                                c.log_detail_persist ? logs_dir : std::filesystem::path(),
                                                c.log_detail_persist ? c.log_detail_keep : 0);
}

}  // namespace

std::unique_ptr<App> App::New(config::Config cfg, std::filesystem::path cfg_path,
                              std::shared_ptr<const console::FileTree> web) {
  std::unique_ptr<App> app(new App(std::move(cfg_path), std::move(web)));
  app->start_port_ = cfg.port > 0 ? cfg.port : 8787;
  app->listen_port_.store(app->start_port_);
  app->calls_ = std::make_unique<history::callHistory>(app->logs_dir_);
  if (cfg.log_keep > 0) app->calls_->setKeep(cfg.log_keep);
  auto seed = app->calls_->list(static_cast<int64_t>(history::LogRing::kSize), 0);  // newest first
  for (auto it = seed.rbegin(); it != seed.rend(); ++it) app->logs_.Push(*it);
  app->details_ = detailStoreFor(app->logs_dir_, cfg);
  app->stats_ = stats::Stats::LoadStats(app->stats_path_);
  app->verify_ = verify::loadVerifyState(app->verify_path_);
  app->probes_ = verify::probeStore::load(verify::probeHistoryFilePath(app->cfg_path_));
  app->cfg_.store(std::make_shared<const config::Config>(std::move(cfg)));
  app->syncPricing();
  // At most 256 queued records keep their texts (up to the detail's limits each); the rest are a log entry, about
  // a kilobyte each, of which 16384 stay queued at most: beyond that a connection records its own call.
  // The texts of large calls, once freed, stay in malloc's arenas; after a second without calls, when at least
  // 8 MiB of texts went through since the last time, they are given back to the system.
  auto texts = std::make_shared<std::atomic<size_t>>(0);
  app->recorder_ = std::make_unique<core::SerialWorker<relay::CallRecord>>(
      256,
      [a = app.get(), texts](relay::CallRecord&& rec) {
        texts->fetch_add(rec.textBytes(), std::memory_order_relaxed);
        a->storeCall(std::move(rec));
      },
      core::ShedPolicy<relay::CallRecord>{.lighten = [](relay::CallRecord& rec) { return rec.dropDetail(); },
                                          .hard_cap = 16384},
      core::IdleHook{.after = std::chrono::seconds(1),
                     .run =
                         [texts] {
                           if (texts->load(std::memory_order_relaxed) < (size_t{8} << 20)) return;
                           texts->store(0, std::memory_order_relaxed);
                           giveBackMemory();
                         }},
      // A call is recorded a millisecond later, and a busy relay wakes the recorder once a millisecond at most.
      std::chrono::milliseconds(1));
  if (!app->stats_path_.empty()) app->autosave_ = std::thread([a = app.get()] { a->autosaveLoop(); });
  app->auto_probe_ = std::thread([a = app.get()] { a->autoProbeLoop(); });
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
    closing_ = true;
    stop_cv_.notify_all();
    if (autosave_.joinable()) autosave_.join();
    if (auto_fetch_.joinable()) auto_fetch_.join();
    if (auto_probe_.joinable()) auto_probe_.join();
    std::thread probe;
    {
      std::lock_guard lock(probe_task_mu_);
      probe = std::move(probe_task_);
    }
    if (probe.joinable()) probe.join();  // it stops at once now, cut short and dropped: no probe result
    if (recorder_) recorder_->close();   // every call handed over is recorded before the last save
    calls_timer_.stop();
    detail_timer_.stop();
    saveStores();
    if (recorder_) reportDropped();
  });
}

void App::autosaveLoop() {
  std::unique_lock lock(stop_mu_);
  while (!stop_cv_.wait_for(lock, kAutosaveEvery, [this] { return stopped_; })) {
    lock.unlock();
    saveStores();
    reportDropped();
    lock.lock();
  }
}

void App::autoProbeLoop() {
  constexpr auto kTick = std::chrono::seconds(60);
  std::unique_lock lock(stop_mu_);
  while (!stop_cv_.wait_for(lock, kTick, [this] { return stopped_; })) {
    lock.unlock();
    api::maybeAutoProbe(*this);
    lock.lock();
  }
}

bool App::startProbeTask(std::function<void()> run) {
  std::thread previous;
  {
    std::lock_guard lock(probe_task_mu_);
    if (closing_) return false;  // Close has taken the task to join, or is about to
    previous = std::move(probe_task_);
    probe_task_ = std::thread(std::move(run));
  }
  if (previous.joinable()) previous.join();  // finished, or finishing its last steps after freeing the slot
  return true;
}

App::ModelRefresh App::RefreshModelsAuto() {
  const auto cfg = Config();
  std::vector<std::pair<std::string, std::vector<std::string>>> fetched;  // channel id, names
  ModelRefresh out;
  for (const auto& ch : cfg->channels) {
    if (!ch.enabled || ch.catch_all) continue;
    if (closing_) break;  // closing: the channels left would only fail one by one
    auto names = api::fetchChannelModels(client_, ch, &closing_, model_fetch_limit);
    if (!names.ok()) {
      log::logf("[auto-fetch] 渠道 {} 拉取失败: {}", core::quote(ch.name), names.error().message);
      ++out.failed;
      continue;
    }
    fetched.emplace_back(ch.id, std::move(*names));
  }
  if (fetched.empty()) return out;
  // Merged into the lists as they are now, not as they were before the fetch, so that changes made meanwhile
  // survive.
  auto done = UpdateConfig([&](config::Config& next) -> Status {
    for (const auto& [id, names] : fetched) {
      for (auto& ch : next.channels) {
        if (ch.id != id) continue;
        auto merged = api::mergeModels(ch.models, names);
        if (api::modelsEqual(ch.models, merged)) continue;
        ch.models = std::move(merged);
        ++out.updated;
      }
    }
    if (out.updated == 0) return Error(ErrorKind::NotFound, "");  // nothing to save
    return Ok();
  });
  if (done.change.ok() && !done.write.ok()) log::logf("[auto-fetch] 配置保存失败: {}", done.write.error().message);
  return out;
}

void App::StartAutoFetch() {
  const auto cfg = Config();
  if (!cfg->auto_fetch_models || auto_fetch_.joinable()) return;
  {
    std::lock_guard lock(stop_mu_);
    if (stopped_) return;  // Close has joined its tasks already: a task started now would never be joined
  }
  // Bounded, so that the wait's deadline cannot overflow the clock (a year is as good as never).
  const auto every = std::chrono::minutes(std::min<int64_t>(cfg->auto_fetch_minutes, 366 * 24 * 60));
  auto_fetch_ = std::thread([this, every] {
    std::unique_lock lock(stop_mu_);
    do {
      lock.unlock();
      const auto r = RefreshModelsAuto();
      log::logf("[auto-fetch] 完成:更新 {} 个渠道,失败 {} 个", r.updated, r.failed);
      lock.lock();
    } while (every.count() > 0 && !stop_cv_.wait_for(lock, every, [this] { return stopped_; }));
  });
}

void App::saveStores() {
  // In this order: statistics, call history, verification state, details. A failed save is logged and retried
  // at the next round; memory is kept.
  saveStats();
  saveCalls();
  saveVerify();
  saveDetails();
}

std::unique_ptr<privacy::Redactor> App::redactor() {
  const auto cfg = Config();
  if (!cfg || !cfg->privacy.enabled) return nullptr;
  auto opts = privacy::privacyOptions(cfg->privacy);
  auto r = privacy::Redactor::New(opts.pairs, opts.auto_);
  if (!r.ok()) {
    log::logf("[privacy] 规则编译失败,本次不脱敏: {}", r.error().message);
    return nullptr;
  }
  return std::move(*r);
}

void App::saveStats() {
  if (stats_path_.empty()) return;
  if (Status st = stats_->Save(stats_path_); !st.ok()) log::logf("[stats] 落盘失败: {}", st.error().message);
}

void App::saveVerify() {
  if (verify_path_.empty()) return;
  if (Status st = verify_->save(verify_path_); !st.ok()) log::logf("[verify] 状态落盘失败: {}", st.error().message);
  if (Status st = probes_->save(); !st.ok()) log::logf("[verify] 探针历史落盘失败: {}", st.error().message);
}

void App::syncPricing() {
  if (auto cfg = Config(); cfg && stats_) stats_->SetPricing(cfg->pricing);
}

void App::saveCalls() {
  if (Status st = calls_->save(); !st.ok()) log::logf("[calls] 落盘失败: {}", st.error().message);
}

std::shared_ptr<history::detailStore> App::details() const {
  std::lock_guard lock(detail_mu_);
  return details_;
}

void App::saveDetails() {
  // Under the swap lock: a store replaced while it saves would write the same next shard name as the store that
  // replaces it (each numbers its shards from what it found on disk), and one shard would overwrite the other.
  MutexLock swap(detail_swap_mu_);
  if (Status st = details()->save(); !st.ok()) log::logf("[detail] 详情落盘失败: {}", st.error().message);
}

void App::scheduleDetailSave() {
  if (details()->persistent()) detail_timer_.schedule();
}

void App::applyDetailConfig() {
  MutexLock swap(detail_swap_mu_);
  // The live record, read under the lock: of two settings saves, the later one's store is the one that stays.
  const auto live = Config();
  const config::Config& cfg = *live;
  const auto current = details();
  const std::filesystem::path dir = cfg.log_detail_persist ? logs_dir_ : std::filesystem::path();
  const int64_t keep = cfg.log_detail_persist ? cfg.log_detail_keep : 0;
  if (dir == current->dir() && keep == current->keep()) return;
  if (!cfg.log_detail_persist) (void)current->save();
  auto next = detailStoreFor(logs_dir_, cfg);
  for (const auto& d : current->inMemory()) next->put(d);
  {
    std::lock_guard lock(detail_mu_);
    details_ = next;
  }
  if (cfg.log_detail_persist) (void)next->save();
}

void App::recordCall(relay::CallRecord&& rec) {
  // Counted here, after the client has its answer and before the queue: the statistics stay exact even when the
  // recorder falls behind and has to drop calls (a few map updates, no I/O).
  countCall(rec);
  rec.shrinkForQueue();
  recorder_->post(std::move(rec));
}

void App::countCall(relay::CallRecord& rec) {
  auto& e = rec.entry;
  // Here rather than on the recorder's thread: the summary belongs in the entry before it is queued, and the
  // checks are a few map updates under the engine's lock (the body was measured by the pipeline).
  if (rec.verify_sample) e.verify = verify_->Record(*rec.verify_sample);
  stats::StatCell counts;
  if (rec.success) {
    counts = {.tokens_in = e.tokens_in,
              .tokens_out = e.tokens_out,
              .bytes = e.bytes,
              .cache_read = e.cache_read,
              .cache_write = e.cache_write};
  }
  const std::string today = core::localDate(std::chrono::system_clock::now());
  const bool failed = !rec.success || e.status >= 400;
  if (rec.endpoint == upstream::kCountTokens || rec.endpoint == upstream::kGeminiCount) {
    // Claude Code asks for token counts all the time: they are calls (history, log), but no model requests, and
    // counted as such they would swell today's requests and every model's with calls that spend nothing.
    stats_->RecordTokenCount(today, counts.bytes, failed);
  } else {
    stats_->Record(today, e.channel, e.model, e.client, counts, failed);
  }
  requests.fetch_add(1, std::memory_order_relaxed);
}

int64_t App::droppedDetails() const {
  return recorder_->lightened();
}

void App::reportDropped() {
  if (const int64_t n = droppedDetails(); n > reported_details_) {
    log::logf("[detail] 记录队列已满,丢弃 {} 条调用详情", n - reported_details_);
    reported_details_ = n;
  }
}

void App::storeCall(relay::CallRecord&& rec) {
  if (!rec.detail_dropped) {
    history::LogDetail detail = relay::takeDetail(rec);  // the texts move into the detail; the entry stays
    {
      MutexLock swap(detail_swap_mu_);
      details()->put(std::move(detail));
    }
    scheduleDetailSave();
  }
  logs_.Push(rec.entry);
  relay::logCall(rec);
  calls_->push(std::move(rec.entry));  // last: the entry moves
  scheduleCallsSave();
}

Status App::SaveConfig(config::Config cfg) {
  // Publishing and writing as one step: of two overlapping saves the later one is both live and on disk.
  MutexLock lock(save_mu_);
  return publishLocked(std::move(cfg));
}

App::ConfigUpdate App::UpdateConfig(const std::function<Status(config::Config&)>& change) {
  MutexLock lock(save_mu_);
  config::Config copy = *Config();
  if (Status st = change(copy); !st.ok()) return {.change = st};
  return {.write = publishLocked(std::move(copy))};
}

Status App::publishLocked(config::Config cfg) {
  config::normalize(cfg);
  auto published = std::make_shared<const config::Config>(std::move(cfg));
  cfg_.store(published);
  syncPricing();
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
  mux->handle("POST /v1/messages/count_tokens", relay("anthropic", upstream::kCountTokens));
  mux->handle("GET /v1/models",
              [this](http::ResponseWriter& w, http::Request& r) { relay::handleV1Models(*this, w, r); });
  auto api = [this](void (*h)(App&, http::ResponseWriter&, http::Request&)) {
    return [this, h](http::ResponseWriter& w, http::Request& r) { h(*this, w, r); };
  };
  mux->handle("GET /api/status", api(api::handleStatus));
  mux->handle("GET " + std::string(api::kSetupPath), api(api::handleSetup));
  mux->handle("GET /api/settings", api(api::handleGetSettings));
  mux->handle("PUT /api/settings", api(api::handlePutSettings));
  mux->handle("GET /api/channels", api(api::handleListChannels));
  mux->handle("POST /api/channels", api(api::handleCreateChannel));
  mux->handle("PUT /api/channels/{id}", api(api::handleUpdateChannel));
  mux->handle("DELETE /api/channels/{id}", api(api::handleDeleteChannel));
  mux->handle("POST /api/channels/{id}/test", api(api::handleTestChannel));
  mux->handle("POST /api/channels/{id}/fetch-models", api(api::handleFetchModels));
  mux->handle("GET /api/models", api(api::handleModelsView));
  mux->handle("GET /api/routes", api(api::handleListRoutes));
  mux->handle("POST /api/routes", api(api::handleCreateRoute));
  mux->handle("PUT /api/routes/{id}", api(api::handleUpdateRoute));
  mux->handle("DELETE /api/routes/{id}", api(api::handleDeleteRoute));
  mux->handle("GET /api/resources", api(api::handleListResources));
  mux->handle("POST /api/resources", api(api::handleCreateResource));
  mux->handle("PUT /api/resources/{id}", api(api::handleUpdateResource));
  mux->handle("DELETE /api/resources/{id}", api(api::handleDeleteResource));
  mux->handle("GET /api/stats", api(api::handleStats));
  mux->handle("GET /api/privacy", api(api::handleGetPrivacy));
  mux->handle("PUT /api/privacy", api(api::handlePutPrivacy));
  mux->handle("POST /api/privacy/preview", api(api::handlePrivacyPreview));
  mux->handle("GET /api/privacy/intercepts", api(api::handleGetIntercepts));
  mux->handle("DELETE /api/privacy/intercepts", api(api::handleClearIntercepts));
  mux->handle("GET /api/logs", api(api::handleLogs));
  mux->handle("DELETE /api/logs", api(api::handleClearLogs));
  mux->handle("GET /api/logs/{id}", api(api::handleLogDetail));
  mux->handle("GET /api/calls", api(api::handleCalls));
  mux->handle("GET /api/calls/{id}", api(api::handleCallDetail));
  mux->handle("GET /api/tools", api(api::handleListTools));
  mux->handle("POST /api/tools/{id}/preview", api(api::handlePreviewTool));
  mux->handle("PUT /api/tools/{id}", api(api::handleApplyTool));
  mux->handle("POST /api/tools/{id}/restore", api(api::handleRestoreTool));
  mux->handle("GET /api/tools/{id}/backups", api(api::handleToolBackups));
  mux->handle("GET /api/verify/status", api(api::handleVerifyStatus));
  mux->handle("GET /api/verify/samples", api(api::handleVerifySamples));
  mux->handle("PUT /api/verify/settings", api(api::handlePutVerifySettings));
  mux->handle("POST /api/verify/reset", api(api::handleVerifyReset));
  mux->handle("POST /api/verify/probe", api(api::handleStartProbe));
  mux->handle("GET /api/verify/probe/{id}", api(api::handleProbeJob));
  mux->handle("GET /api/verify/probes", api(api::handleProbeHistory));
  mux->fallback(
      [this](http::ResponseWriter& w, http::Request& r) { console::handleStatic(web_.get(), assets_, w, r); });

  http::ConfigSource cfg = [this] { return Config(); };
  http::Handler routed = [this, mux](http::ResponseWriter& w, http::Request& r) {
    if (relay::isGeminiRequest(r)) {
      relay::handleGemini(*this, w, r);
      return;
    }
    mux->serve(w, r);
  };
  http::Handler keyless = http::guardCrossSite(cfg, routed);
  http::Handler keyed = http::requireAccessKey(cfg, keyless);
  // The setup answer is the one /api/ path without the key (the key prompt needs it before it has one); the
  // cross-site guard still applies to it.
  return http::recoverPanic(http::securityHeaders(
      [keyed = std::move(keyed), keyless = std::move(keyless)](http::ResponseWriter& w, http::Request& r) {
        (r.path == api::kSetupPath ? keyless : keyed)(w, r);
      }));
}

}  // namespace corvane
