// SPDX-License-Identifier: LGPL-2.1-or-later
// Event streams: /kolm/stream, server-sent events of one URL-form filter.
#include <cstring>

#include "service/delivery.h"
#include "service/explain.h"
#include "service/json_writer.h"
#include "service/reply.h"
#include "service/server_impl.h"
#include "service/soap_writer.h"
#include "service/rules.h"

namespace kolm::service {

void Delivery::flush_stream(Subscription &s) {
  auto it = streams_.find(s.id);
  if (it == streams_.end()) return;  // still starting: the handler flushes
  if (it->second.pending) return;   // the end of the current chunk flushes
  SoupMessageBody *body = soup_server_message_get_response_body(it->second.msg);
  std::string text;
  for (const auto &m : store_.take(s, SIZE_MAX)) {
    text += "event: notification\n";
    // The messages hold no line breaks (the writer escapes them), so one
    // data line carries each.
    text += "data: " + notification_declared(*m) + "\n\n";
  }
  if (text.empty()) return;
  soup_message_body_append(body, SOUP_MEMORY_COPY, text.data(), text.size());
  it->second.pending = true;
  soup_server_message_unpause(it->second.msg);
}

void Server::Impl::stream(SoupServerMessage *msg) {
  GUri *uri = soup_server_message_get_uri(msg);
  FilterQuery q = split_filter_query(g_uri_get_query(uri));
  if (!q.others.empty()) {
    respond(msg, SOUP_STATUS_BAD_REQUEST, kJsonType, json_error("unknown parameter '" + q.others.back() + "'"));
    return;
  }
  const std::optional<std::string> &topic = q.topic, &content = q.content;
  auto created =
      store.create_from_url(topic ? topic->c_str() : nullptr, content ? content->c_str() : nullptr, now_us());
  if (auto *e = std::get_if<GError *>(&created)) {
    // A filter the library refuses is answered as /kolm/explain explains
    // it; anything else is the service's own bound.
    if ((*e)->domain == KOLM_ERROR)
      respond(msg, SOUP_STATUS_BAD_REQUEST, kJsonType,
              url_filter_refusal(topic ? topic->c_str() : nullptr, content ? content->c_str() : nullptr)
                  .value_or(json_error((*e)->message, (*e)->code)));
    else
      respond(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, kJsonType, json_error((*e)->message));
    g_error_free(*e);
    return;
  }
  delivery->open_stream(msg, *std::get<Subscription *>(created));
}

void Delivery::open_stream(SoupServerMessage *msg, Subscription &sub) {
  Subscription *s = &sub;
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  SoupMessageHeaders *h = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(h, "text/event-stream", nullptr);
  soup_message_headers_replace(h, "Cache-Control", "no-cache");
  std::string hello = ": kolm-eventd stream " + std::to_string(s->id) + " " + s->url_form + "\n\n";
  // Written chunks are dropped, not kept for the life of the stream.
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, hello.data(), hello.size());
  // The stream's signal handlers get the server and the stream's id, and
  // look the stream up each time: one already gone is simply not found.
  struct StreamRef {
    Delivery *impl;
    uint64_t id;
  };
  auto free_ref = [](gpointer data, GClosure *) { delete static_cast<StreamRef *>(data); };
  // The client leaving ends the message: its subscription goes with it.
  gulong finished = g_signal_connect_data(msg, "finished", G_CALLBACK(+[](SoupServerMessage *, gpointer data) {
                                            auto *g = static_cast<StreamRef *>(data);
                                            Delivery *impl = g->impl;
                                            uint64_t id = g->id;
                                            auto it = impl->streams_.find(id);
                                            if (it == impl->streams_.end()) return;
                                            // The message is done with: forget it before the store's removal
                                            // would try to complete it.
                                            Stream gone = it->second;
                                            impl->streams_.erase(it);
                                            gone.disconnect();
                                            impl->store_.remove(id);
                                            g_object_unref(gone.msg);
                                          }),
                                          new StreamRef{this, s->id}, free_ref, GConnectFlags(0));
  // Each chunk written lets the next one go, with what queued meanwhile.
  gulong wrote = g_signal_connect_data(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage *, gpointer data) {
                                         auto *w = static_cast<StreamRef *>(data);
                                         auto it = w->impl->streams_.find(w->id);
                                         if (it == w->impl->streams_.end()) return;
                                         it->second.pending = false;
                                         if (Subscription *sub = w->impl->store_.find(w->id))
                                           w->impl->flush_stream(*sub);
                                       }),
                                       new StreamRef{this, s->id}, free_ref, GConnectFlags(0));
  streams_[s->id] = Stream{SOUP_SERVER_MESSAGE(g_object_ref(msg)), finished, wrote, true};
  flush_stream(*s);
}

void Delivery::ping_streams() {
  for (auto &[id, s] : streams_) {
    // A stream still writing its last chunk needs no ping: that write
    // already tells whether the client is there.
    if (s.pending) continue;
    s.pending = true;
    soup_message_body_append(soup_server_message_get_response_body(s.msg), SOUP_MEMORY_STATIC, ": ping\n\n", 9);
    soup_server_message_unpause(s.msg);
  }
}

}  // namespace kolm::service
