// SPDX-License-Identifier: LGPL-2.1-or-later
// Messages on their way out of the store, per subscription: the waiting
// PullMessages, the event streams and the Notify deliveries, with their
// timers. The store tells this owner when a queue gains messages
// (queued) and when a subscription goes (removed); everything a
// subscription holds here is released in removed() or with the owner.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "service/server.h"
#include "service/soap_reader.h"
#include "service/store.h"

namespace kolm::service {

class Delivery {
 public:
  static constexpr guint kStreamPingSeconds = 5;
  static constexpr size_t kNotifyBatch = 100;
  // The most one Notify may take, connecting included.
  static constexpr guint kNotifySeconds = 10;
  // The longest consumer's answer to a Notify that is read; only its status
  // counts, so a longer or unbounded body is not read at all.
  static constexpr goffset kNotifyAnswerBytes = 64 * 1024;

  Delivery(Store &store, const ServerOptions &options);
  ~Delivery();
  Delivery(const Delivery &) = delete;
  Delivery &operator=(const Delivery &) = delete;

  // Starts the streams' ping timer and the session Notify goes out on.
  void start();

  // A PullMessages on a subscription of the store: answered at once when
  // messages are queued (or the Timeout is zero), else it waits.
  void pull(SoupServerMessage *msg, const Request &req, Subscription &s, int64_t now);
  // Takes over an answered-to /kolm/stream message for an event stream of
  // the store: its chunks carry the subscription's messages.
  void open_stream(SoupServerMessage *msg, Subscription &s);

  // The store's hooks.
  void queued(Subscription &s);
  void removed(Subscription &s);

  // Drops every waiter, stream and delivery without answering (the
  // server is going).
  void clear();

 private:
  // A PullMessages that waits for messages.
  struct Waiter {
    SoupServerMessage *msg = nullptr;  // one reference held
    size_t limit = 1;
    std::string relates_to;
    int64_t timeout_us = 0;  // as asked: the pull point lives this long after the answer
    guint timeout = 0;
    GSource *hangup = nullptr;  // watches the client's socket

    // Stops its timeout and its watch; the message is still held.
    void disarm() {
      if (timeout) g_source_remove(timeout);
      timeout = 0;
      if (hangup) {
        g_source_destroy(hangup);
        g_source_unref(hangup);
      }
      hangup = nullptr;
    }
  };
  struct Stream {
    SoupServerMessage *msg = nullptr;  // one reference held
    gulong finished = 0;
    gulong wrote = 0;
    // A chunk is handed to libsoup and not yet written: later messages wait
    // in the subscription's queue, where --queue bounds them, so a client
    // that stops reading costs at most a full queue.
    bool pending = false;

    void disconnect() const {
      g_signal_handler_disconnect(msg, finished);
      g_signal_handler_disconnect(msg, wrote);
    }
  };
  struct Push {
    bool in_flight = false;
    GCancellable *cancel = nullptr;  // cancels the Notify in flight

    void release() const {
      g_cancellable_cancel(cancel);
      g_object_unref(cancel);
    }
  };
  // The id of a subscription, for callbacks that look it up again.
  struct Tick {
    Delivery *owner;
    uint64_t id;
  };

  static gboolean client_gone(GSocket *socket, GIOCondition, gpointer p);
  void answer_waiter(uint64_t id, bool take = true);
  void keep_alive(Subscription &s, int64_t now, int64_t timeout_us);
  void flush_stream(Subscription &s);
  void ping_streams();
  void notify(Subscription &s);

  Store &store_;
  const ServerOptions &options_;
  SoupSession *session_ = nullptr;
  guint ping_timer_ = 0;
  std::map<uint64_t, Waiter> waiters_;
  std::map<uint64_t, Stream> streams_;
  std::map<uint64_t, Push> pushes_;
  // False once clear() ran: a Notify's or a written answer's callback that
  // comes later (its cancellation is only seen on a later iteration) must
  // not touch this owner, which may be gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kolm::service
