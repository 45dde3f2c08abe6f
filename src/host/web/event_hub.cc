/*
 * Fans each published event out to per-subscriber queues under one mutex and one condition
 * variable, while stream threads block in next() until their queue has a message, their subscriber
 * is closed, or the timeout passes. A subscriber whose queue reaches kMaxQueued is closed and
 * removed, so the publisher never waits on it. After close(), subscribe() hands back subscribers
 * that are already closed.
 */
#include "host/web/event_hub.h"

#include <algorithm>

namespace pelora::host::web {

std::shared_ptr<EventHub::Subscriber> EventHub::subscribe() {
  auto sub = std::make_shared<Subscriber>();
  MutexLock lock(mu_);
  if (closed_) {
    sub->closed = true;
  } else {
    subs_.push_back(sub);
  }
  return sub;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& sub) {
  MutexLock lock(mu_);
  sub->closed = true;
  subs_.erase(std::remove(subs_.begin(), subs_.end(), sub), subs_.end());
}

void EventHub::publish(std::string_view event, std::string_view payloadJson) {
  std::string message;
  // The 16 extra bytes are the framing: "event: " (7) plus "\ndata: " (7) plus "\n\n" (2).
  message.reserve(event.size() + payloadJson.size() + 16);
  message.append("event: ").append(event).append("\ndata: ").append(payloadJson).append("\n\n");
  {
    MutexLock lock(mu_);
    for (auto it = subs_.begin(); it != subs_.end();) {
      Subscriber& sub = **it;
      if (sub.queue.size() >= kMaxQueued) {
        sub.closed = true;  // a page that stopped reading
        it = subs_.erase(it);
        continue;
      }
      sub.queue.push_back(message);
      ++it;
    }
  }
  // One condition variable serves every subscriber, so all waiters wake and each rechecks only its
  // own queue.
  cv_.notifyAll();
}

EventHub::Next EventHub::next(Subscriber& sub, Duration timeout, std::string& message) {
  MutexLock lock(mu_);
  cv_.waitFor(mu_, timeout, [&]() REQUIRES(mu_) { return sub.closed || !sub.queue.empty(); });
  if (!sub.queue.empty()) {
    message = std::move(sub.queue.front());
    sub.queue.pop_front();
    return Next::message;
  }
  // Queued messages are handed out before closed is reported, so a dropped or closed subscriber
  // still drains what it already holds.
  return sub.closed ? Next::closed : Next::idle;
}

void EventHub::close() {
  {
    MutexLock lock(mu_);
    closed_ = true;
    for (auto& sub : subs_) sub->closed = true;
    subs_.clear();
  }
  cv_.notifyAll();
}

size_t EventHub::subscribers() {
  MutexLock lock(mu_);
  return subs_.size();
}

}  // namespace pelora::host::web
