// SPDX-License-Identifier: LGPL-2.1-or-later
// What a broker connection keeps whatever carries it: the messages waiting
// for the connection, those handed to the MQTT client and not yet written
// (QoS 0) or acknowledged (QoS 1, 2), the counters, and the retry delay.
// No I/O in here; broker.cpp drives it from libmosquitto's callbacks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace kolm::service {

class BrokerOutbox {
 public:
  struct Message {
    std::string topic, payload;
    bool retain = false;
    int mid = 0;  // the client's message id once handed over
  };

  // `queue`: most messages waiting (0: none wait, everything not sent at
  // once is dropped); `window`: most in flight; retries start at `retry_us`
  // and double up to `retry_max_us`.
  BrokerOutbox(size_t queue, size_t window, int64_t retry_us, int64_t retry_max_us)
      : queue_limit_(queue), window_(window), retry_us_(retry_us),
        retry_max_us_(std::max(retry_max_us, retry_us)), delay_us_(retry_us) {}

  size_t queued() const { return queue_.size(); }
  size_t in_flight() const { return in_flight_.size(); }
  uint64_t published() const { return published_; }
  uint64_t dropped() const { return dropped_; }

  // Whether a new message may go straight to the client, keeping order.
  bool may_send() const { return queue_.empty() && in_flight_.size() < window_; }
  // The next waiting message when the window has room.
  std::optional<Message> next() {
    if (queue_.empty() || in_flight_.size() >= window_) return std::nullopt;
    Message m = std::move(queue_.front());
    queue_.pop_front();
    return m;
  }

  // Waits for the connection; the oldest goes when the queue is full.
  void enqueue(Message m) {
    if (queue_limit_ == 0) {
      ++dropped_;
      return;
    }
    if (queue_.size() >= queue_limit_) {
      queue_.pop_front();
      ++dropped_;
    }
    queue_.push_back(std::move(m));
  }
  void handed_over(Message m) { in_flight_.push_back(std::move(m)); }
  // Written or acknowledged; false for an id not in flight. Acknowledgements
  // come in order, so the first one is the one looked at first.
  bool confirmed(int mid) {
    auto it = in_flight_.begin();
    if (it == in_flight_.end() || it->mid != mid)
      it = std::find_if(in_flight_.begin(), in_flight_.end(), [mid](const Message &m) { return m.mid == mid; });
    if (it == in_flight_.end()) return false;
    in_flight_.erase(it);
    ++published_;
    return true;
  }
  // Confirmed before it could be put in flight (written at once).
  void confirmed_at_once() { ++published_; }
  void refused() { ++dropped_; }

  // The connection went: what was in flight goes first when connected again,
  // in its order, as far as the queue holds it.
  void requeue_in_flight() {
    while (!in_flight_.empty()) {
      Message m = std::move(in_flight_.back());
      in_flight_.pop_back();
      if (queue_.size() >= queue_limit_) {
        ++dropped_;
        continue;
      }
      queue_.push_front(std::move(m));
    }
  }

  // The delay before the next attempt, in ms (at least 1); each call doubles
  // the one after, up to the most.
  unsigned next_retry_ms() {
    int64_t ms = std::max<int64_t>(delay_us_ / 1000, 1);
    delay_us_ = std::min(delay_us_ * 2, retry_max_us_);
    return static_cast<unsigned>(ms);
  }
  void connected() { delay_us_ = retry_us_; }

 private:
  size_t queue_limit_, window_;
  int64_t retry_us_, retry_max_us_, delay_us_;
  std::deque<Message> queue_, in_flight_;
  uint64_t published_ = 0, dropped_ = 0;
};

}  // namespace kolm::service
