#pragma once
// A second start of the program asks the running copy to show its window instead of only refusing to start. On
// Linux: a Unix socket beside the instance lock, reachable by the same user only.

#include <functional>
#include <memory>

namespace corvane::platform {

class ShowRequests {
 public:
  virtual ~ShowRequests() = default;  // stops listening
};

// Listens for requests; `show` runs on a thread of the listener's own. nullptr when listening is not possible
// (a later start then only reports that the program runs).
std::unique_ptr<ShowRequests> listenForShowRequests(std::function<void()> show);

// Asks the running copy to show its window; whether one took the request.
bool requestShow();

}  // namespace corvane::platform
