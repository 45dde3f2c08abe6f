// The browser host's pushed events: every connected page has a queue of
// server-sent-event messages ("event: NAME\ndata: JSON\n\n") that its stream
// drains. Safe for concurrent use: any thread may publish while streams wait.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/mutex.h"
#include "core/time.h"

namespace pelora::host::web {

class EventHub {
 public:
  // A page's queue; a page that falls this far behind is dropped.
  static constexpr size_t kMaxQueued = 1024;

  class Subscriber;
  enum class Next { message, idle, closed };

  std::shared_ptr<Subscriber> subscribe() EXCLUDES(mu_);
  void unsubscribe(const std::shared_ptr<Subscriber>& sub) EXCLUDES(mu_);

  // Queues one event for every subscriber. `payloadJson` is one line.
  void publish(std::string_view event, std::string_view payloadJson) EXCLUDES(mu_);

  // Waits up to `timeout` for the subscriber's next message.
  Next next(Subscriber& sub, Duration timeout, std::string& message) EXCLUDES(mu_);

  // Ends every stream; later subscribers are closed at once.
  void close() EXCLUDES(mu_);

  size_t subscribers() EXCLUDES(mu_);

 private:
  Mutex mu_;
  CondVar cv_;
  bool closed_ GUARDED_BY(mu_) = false;
  std::vector<std::shared_ptr<Subscriber>> subs_ GUARDED_BY(mu_);
};

class EventHub::Subscriber {
 private:
  friend class EventHub;
  std::deque<std::string> queue;  // guarded by the hub's mu_
  bool closed = false;            // guarded by the hub's mu_
};

}  // namespace pelora::host::web
