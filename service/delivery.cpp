// SPDX-License-Identifier: LGPL-2.1-or-later
// Messages on their way out: waiting PullMessages, Notify to consumers,
// and the store's callbacks that wake them and the streams.
#include "service/delivery.h"
#include "service/redact.h"

#include <algorithm>
#include <vector>

#include "service/operations.h"
#include "service/names.h"
#include "service/reply.h"
#include "service/responses.h"
#include "service/soap_writer.h"

namespace kolm::service {

namespace {

// Looks at the next byte the client sent without taking it: 0 when it has
// closed its side, below 0 on an error (would_block: nothing yet).
gssize peek_byte(GSocket *socket, bool &would_block) {
  char byte;
  GInputVector v{&byte, 1};
  gint flags = G_SOCKET_MSG_PEEK;
  GError *error = nullptr;
  gssize n = g_socket_receive_message(socket, nullptr, &v, 1, nullptr, nullptr, &flags, nullptr, &error);
  would_block = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
  g_clear_error(&error);
  return n;
}

}  // namespace

Delivery::Delivery(Store &store, const ServerOptions &options) : store_(store), options_(options) {}

Delivery::~Delivery() { clear(); }

void Delivery::start() {
  // Each subscription has at most one Notify in flight, so with a
  // connection for each one a consumer that never answers holds only its
  // own: no Notify waits in the session's queue behind it.
  if (!session_) {
    size_t producers = options_.max_notification_producers.value_or(options_.max_subscriptions);
    int conns = static_cast<int>(std::min<size_t>(producers, 10000)) + 1;
    session_ = soup_session_new_with_options("timeout", kNotifySeconds, "idle-timeout", 30, "max-conns", conns,
                                             "max-conns-per-host", conns, nullptr);
  }
  if (!ping_timer_)
    ping_timer_ = g_timeout_add_seconds(
        kStreamPingSeconds,
        [](gpointer p) -> gboolean {
          static_cast<Delivery *>(p)->ping_streams();
          return G_SOURCE_CONTINUE;
        },
        this);
}

void Delivery::clear() {
  if (ping_timer_) g_source_remove(ping_timer_);
  ping_timer_ = 0;
  for (auto &[id, w] : waiters_) {
    w.disarm();
    g_object_unref(w.msg);
  }
  waiters_.clear();
  for (auto &[id, s] : streams_) {
    s.disconnect();
    g_object_unref(s.msg);
  }
  streams_.clear();
  for (auto &[id, p] : pushes_) p.release();
  pushes_.clear();
  g_clear_object(&session_);
  *alive_ = false;
  alive_ = std::make_shared<bool>(true);
}

gboolean Delivery::client_gone(GSocket *socket, GIOCondition, gpointer p) {
  auto *t = static_cast<Tick *>(p);
  bool would_block = false;
  gssize n = peek_byte(socket, would_block);
  if (would_block) return G_SOURCE_CONTINUE;
  auto it = t->owner->waiters_.find(t->id);
  if (n <= 0 && it != t->owner->waiters_.end()) {
    // The source goes with this return; answer_waiter must not destroy it.
    g_source_unref(it->second.hangup);
    it->second.hangup = nullptr;
    t->owner->answer_waiter(t->id, false);
  }
  // Data (a pipelined request) is libsoup's to read: stop watching.
  return G_SOURCE_REMOVE;
}

void Delivery::pull(SoupServerMessage *msg, const Request &req, Subscription &s, int64_t now) {
  if (s.delivery != DeliveryMode::Pull) {
    respond_fault(
        msg, onvif_fault(FaultCode::Receiver, "ActionNotSupported", "PullMessages is for pull-point subscriptions"));
    return;
  }
  // A Timeout beyond the bound is refused with both bounds; a MessageLimit
  // beyond its bound is not a fault: fewer messages are returned.
  if (req.timeout_us > options_.max_pull_timeout_us) {
    Fault f = notify_fault("PullMessagesFaultResponse", "the Timeout exceeds the longest the service waits");
    f.space = FaultSpace::Events;
    f.detail = "<tev:MaxTimeout>PT" + std::to_string(options_.max_pull_timeout_us / 1000000) +
               "S</tev:MaxTimeout><tev:MaxMessageLimit>" + std::to_string(options_.max_message_limit) +
               "</tev:MaxMessageLimit>";
    return respond_fault(msg, f);
  }
  // One pull waits at a time: the newcomer is refused and the waiting one
  // goes on, since it must not be answered empty before its Timeout.
  if (waiters_.count(s.id))
    return respond_fault(msg,
                         notify_fault("UnableToGetMessagesFault", "a PullMessages already waits on this pull point"));
  size_t limit = std::clamp<size_t>(static_cast<size_t>(req.message_limit), 1, options_.max_message_limit);
  if (!s.queue.empty() || req.timeout_us <= 0) {
    keep_alive(s, now, req.timeout_us);
    respond(msg, SOUP_STATUS_OK, kSoapType,
            soap_envelope(response_pull_messages(now, s.termination_us, store_.take(s, limit)),
                          response_action(Operation::PullMessages), req.message_id));
    return;
  }
  int64_t wait = req.timeout_us;
  Waiter w;
  w.msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
  w.limit = limit;
  w.relates_to = req.message_id;
  w.timeout_us = req.timeout_us;
  auto *tick = new Tick{this, s.id};
  w.timeout = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait / 1000),
      [](gpointer p) -> gboolean {
        auto *t = static_cast<Tick *>(p);
        auto it = t->owner->waiters_.find(t->id);
        if (it != t->owner->waiters_.end()) {
          it->second.timeout = 0;
          t->owner->answer_waiter(t->id);
        }
        return G_SOURCE_REMOVE;
      },
      tick, [](gpointer p) { delete static_cast<Tick *>(p); });
  // A client that gives up closes its connection, which libsoup does not
  // notice while the message is paused: watch the socket, so that what
  // arrives later stays queued for the client's next pull.
  if (GSocket *socket = soup_server_message_get_socket(msg)) {
    w.hangup = g_socket_create_source(socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    g_source_set_callback(w.hangup, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&client_gone)),
                          new Tick{this, s.id}, [](gpointer p) { delete static_cast<Tick *>(p); });
    g_source_attach(w.hangup, g_main_context_get_thread_default());
  }
  soup_server_message_pause(msg);
  s.waiting = true;
  waiters_[s.id] = std::move(w);
}

// The pull point lives at least the request's Timeout past each answer.
void Delivery::keep_alive(Subscription &s, int64_t now, int64_t timeout_us) {
  s.termination_us = std::max(s.termination_us, now + timeout_us);
}

namespace {

// True when the client has closed its side (or the connection is gone):
// what would be written to it now is lost.
bool peer_closed(SoupServerMessage *msg) {
  GSocket *socket = soup_server_message_get_socket(msg);
  if (!socket) return true;
  // Nothing to read: still there (and the peek below would block).
  GIOCondition ready = g_socket_condition_check(socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
  if (!ready) return false;
  bool would_block = false;
  gssize n = peek_byte(socket, would_block);
  return !would_block && n <= 0;
}

// Messages on their way to a waiting client: if the answer is not written
// (the connection failed), they go back to the queue.
struct InFlight {
  Delivery *impl;
  uint64_t id;
  std::vector<MessagePtr> messages;
  std::shared_ptr<bool> alive;
  bool written = false;
};

}  // namespace

// take: false for a client that has gone, which must not take messages.
void Delivery::answer_waiter(uint64_t id, bool take) {
  auto it = waiters_.find(id);
  if (it == waiters_.end()) return;
  Waiter w = std::move(it->second);
  waiters_.erase(it);
  w.disarm();
  Subscription *s = store_.find(id);
  int64_t now = now_us();
  if (s) {
    // A client that hung up a moment ago, before its hang-up was seen,
    // takes nothing.
    if (take && peer_closed(w.msg)) take = false;
    s->waiting = false;
    keep_alive(*s, now, w.timeout_us);
    std::vector<MessagePtr> messages;
    if (take) messages = store_.take(*s, w.limit);
    respond(w.msg, SOUP_STATUS_OK, kSoapType,
            soap_envelope(response_pull_messages(now, s->termination_us, messages),
                          response_action(Operation::PullMessages), w.relates_to));
    if (!messages.empty()) {
      auto *f = new InFlight{this, id, std::move(messages), alive_};
      g_signal_connect(w.msg, "wrote-body",
                       G_CALLBACK(+[](SoupServerMessage *, gpointer p) { static_cast<InFlight *>(p)->written = true; }),
                       f);
      g_signal_connect_data(w.msg, "finished", G_CALLBACK(+[](SoupServerMessage *, gpointer p) {
                              auto *f = static_cast<InFlight *>(p);
                              if (f->written) return;
                              f->written = true;
                              if (!*f->alive) return;
                              if (Subscription *sub = f->impl->store_.find(f->id)) {
                                f->impl->store_.put_back(*sub, std::move(f->messages));
                                if (f->impl->waiters_.count(f->id)) f->impl->answer_waiter(f->id);
                              }
                            }),
                            f, [](gpointer p, GClosure *) { delete static_cast<InFlight *>(p); }, GConnectFlags(0));
    }
  } else {
    respond_fault(w.msg, resource_unknown_fault("the subscription ended"));
  }
  soup_server_message_unpause(w.msg);
  g_object_unref(w.msg);
}

// ---- Store callbacks ----

void Delivery::queued(Subscription &s) {
  switch (s.delivery) {
    case DeliveryMode::Pull:
      if (waiters_.count(s.id)) answer_waiter(s.id);
      break;
    case DeliveryMode::Stream: flush_stream(s); break;
    case DeliveryMode::Push: notify(s); break;
  }
}

void Delivery::removed(Subscription &s) {
  // The store has already dropped it: a waiter gets the fault.
  if (waiters_.count(s.id)) answer_waiter(s.id);
  auto st = streams_.find(s.id);
  if (st != streams_.end()) {
    SoupServerMessage *msg = st->second.msg;
    st->second.disconnect();
    streams_.erase(st);
    soup_message_body_complete(soup_server_message_get_response_body(msg));
    soup_server_message_unpause(msg);
    g_object_unref(msg);
  }
  auto p = pushes_.find(s.id);
  if (p != pushes_.end()) {
    p->second.release();
    pushes_.erase(p);
  }
}

// ---- Notify to a consumer ----

void Delivery::notify(Subscription &s) {
  // The current state is queued while the subscription is made, before
  // its consumer is known; subscribe() sends it after its answer.
  if (s.consumer.empty()) return;
  Push &p = pushes_[s.id];
  if (!p.cancel) p.cancel = g_cancellable_new();
  if (p.in_flight || s.queue.empty()) return;
  std::vector<MessagePtr> batch = store_.take(s, kNotifyBatch);
  std::string body = soap_envelope(notify_body(batch), ns::kActionNotify);
  SoupMessage *out = soup_message_new("POST", s.consumer.c_str());
  if (!out) {
    s.dropped += batch.size();
    return;
  }
  // A redirect would lead past the check of the consumer's address.
  soup_message_add_flags(out, SOUP_MESSAGE_NO_REDIRECT);
  GBytes *bytes = g_bytes_new(body.data(), body.size());
  soup_message_set_request_body_from_bytes(out, kSoapType, bytes);
  g_bytes_unref(bytes);
  p.in_flight = true;
  struct Sent {
    Delivery *impl;
    uint64_t id;
    size_t count;
    GCancellable *cancel;
    SoupMessage *out;
    std::shared_ptr<bool> alive;
    guint timer = 0;
    bool timed_out = false;
    // The answer's head said enough (see got-headers): its body is not read.
    bool cut = false;
    guint cut_source = 0;
    guint status = 0;
    gulong headers = 0;
    // Ends the delivery for `why` (cut or timed_out) unless it has ended.
    void give_up(bool Sent::*why) {
      if (g_cancellable_is_cancelled(cancel)) return;
      this->*why = true;
      g_cancellable_cancel(cancel);
    }
  };
  auto *sent = new Sent{this, s.id, batch.size(), G_CANCELLABLE(g_object_ref(p.cancel)), SOUP_MESSAGE(g_object_ref(out)), alive_};
  // A consumer could answer with an endless body, which would be read into
  // memory: an answer that is not a short Content-Length is ended once its
  // status is known, from the main loop rather than inside libsoup's read.
  sent->headers = g_signal_connect(
      out, "got-headers", G_CALLBACK(+[](SoupMessage *m, gpointer data) {
        auto *sent = static_cast<Sent *>(data);
        sent->status = soup_message_get_status(m);
        SoupMessageHeaders *h = soup_message_get_response_headers(m);
        if (soup_message_headers_get_encoding(h) == SOUP_ENCODING_CONTENT_LENGTH &&
            soup_message_headers_get_content_length(h) <= kNotifyAnswerBytes)
          return;
        if (sent->cut_source) return;
        sent->cut_source = g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer data) -> gboolean {
              auto *sent = static_cast<Sent *>(data);
              sent->cut_source = 0;
              sent->give_up(&Sent::cut);
              return G_SOURCE_REMOVE;
            },
            sent, nullptr);
      }),
      sent);
  // The session's timeout is between reads; this one bounds the whole
  // delivery, so that a consumer answering a byte at a time is given up too.
  sent->timer = g_timeout_add_seconds(
      kNotifySeconds,
      [](gpointer data) -> gboolean {
        auto *sent = static_cast<Sent *>(data);
        sent->timer = 0;
        sent->give_up(&Sent::timed_out);
        return G_SOURCE_REMOVE;
      },
      sent);
  soup_session_send_and_read_async(
      session_, out, G_PRIORITY_DEFAULT, p.cancel,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        auto *sent = static_cast<Sent *>(data);
        if (sent->timer) g_source_remove(sent->timer);
        if (sent->cut_source) g_source_remove(sent->cut_source);
        g_signal_handler_disconnect(sent->out, sent->headers);
        GError *error = nullptr;
        GBytes *reply = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
        if (reply) g_bytes_unref(reply);
        // A consumer that answers anything but 2xx (a redirect included)
        // did not take the messages.
        guint status = sent->cut ? sent->status : guint(soup_message_get_status(SOUP_MESSAGE(sent->out)));
        if (sent->cut) g_clear_error(&error);
        if (!error && !SOUP_STATUS_IS_SUCCESSFUL(status))
          error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "the consumer answered %u", status);
        // Cancelled, neither timed out nor cut: the subscription (or the
        // service) is gone. A timed-out or cut Notify whose owner has been
        // cleared since is done with too.
        if (*sent->alive && (!g_cancellable_is_cancelled(sent->cancel) || sent->timed_out || sent->cut)) {
          Delivery *impl = sent->impl;
          auto p = impl->pushes_.find(sent->id);
          Subscription *s = impl->store_.find(sent->id);
          if (p != impl->pushes_.end()) {
            p->second.in_flight = false;
            // The timer or the cut cancelled the subscription's cancellable:
            // a fresh one.
            if ((sent->timed_out || sent->cut) && p->second.cancel == sent->cancel) {
              g_object_unref(p->second.cancel);
              p->second.cancel = g_cancellable_new();
            }
          }
          if (s) {
            if (error) {
              s->dropped += sent->count;
              g_message("Notify to %s failed: %s", without_password(s->consumer).c_str(),
                        sent->timed_out ? "no answer in time" : error->message);
            } else {
              s->delivered += sent->count;
            }
            if (!s->queue.empty()) impl->notify(*s);
          }
        }
        if (error) g_error_free(error);
        g_object_unref(sent->cancel);
        g_object_unref(sent->out);
        delete sent;
      },
      sent);
  g_object_unref(out);
}

}  // namespace kolm::service
