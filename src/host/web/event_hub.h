// The browser host's pushed events: every connected page has a queue of
// server-sent-event messages ("event: NAME\ndata: JSON\n\n") that its stream
// drains. Safe for concurrent use: any thread may publish while streams wait.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"

namespace pelora::host::web {

class EventHub {
 public:
  // A page's queue; a page that falls this far behind is dropped.
  static constexpr size_t kMaxQueued = 1024;

  class Subscriber;
  enum class Next { message, idle, closed };

  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& sub);

  // Queues one event for every subscriber. `payloadJson` is one line.
  void publish(std::string_view event, std::string_view payloadJson);

  // Waits up to `timeout` for the subscriber's next message.
  Next next(Subscriber& sub, Duration timeout, std::string& message);

  // Ends every stream; later subscribers are closed at once.
  void close();

  size_t subscribers();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Subscriber>> subs_;
};

class EventHub::Subscriber {
 private:
  friend class EventHub;
  std::deque<std::string> queue;  // guarded by the hub's mu_
  bool closed = false;            // guarded by the hub's mu_
};

}  // namespace pelora::host::web
