#pragma once
// The server application object: owns the live configuration and the stores, builds the guarded route table and
// runs the periodic save. One per process that serves (a process attached to another instance has none).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "config/records.hpp"
#include "core/result.hpp"
#include "http/handler.hpp"
#include "upstream/breaker.hpp"
#include "upstream/client.hpp"
#include "upstream/relay_request.hpp"

namespace corvane::relay {
struct CallRecord;
}

namespace corvane {

class App {
 public:
  // Data files live beside `cfg_path`; with an empty path none is read or written.
  static std::unique_ptr<App> New(config::Config cfg, std::filesystem::path cfg_path);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Ends the background loops and saves the stores once more. Only the first call does anything.
  void Close();

  // The live configuration: one atomic load; the record never changes after it is published.
  std::shared_ptr<const config::Config> Config() const { return cfg_.load(); }

  // Normalises, publishes, then writes the file. The new configuration stays live even when writing fails.
  Status SaveConfig(config::Config cfg);

  // The route table behind the guards (panic recovery, access key, cross-site protection).
  http::Handler Routes();

  std::chrono::steady_clock::time_point Start() const { return start_; }
  // Relayed calls finished since start.
  std::atomic<int64_t> requests{0};

  upstream::Relayer& relayer() { return relayer_; }
  upstream::breaker& circuit() { return breaker_; }

  // Where every finished model call is handed over (log line, counter; statistics, history and verification
  // join here as their stores are built).
  void recordCall(relay::CallRecord&& rec);

 private:
  App(std::filesystem::path cfg_path);
  void autosaveLoop();
  void saveStores();

  std::atomic<std::shared_ptr<const config::Config>> cfg_;
  const std::filesystem::path cfg_path_;
  const std::filesystem::path stats_path_;
  const std::chrono::steady_clock::time_point start_;

  upstream::Client client_;
  upstream::breaker breaker_;
  upstream::Relayer relayer_{client_, breaker_};

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopped_ = false;  // guarded by stop_mu_
  std::once_flag close_once_;
  std::thread autosave_;
};

}  // namespace corvane
