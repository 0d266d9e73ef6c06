// SPDX-License-Identifier: LGPL-2.1-or-later
// The floor for the event service's HTTP path: a libsoup 3 server with one
// handler that answers every request with the same bytes, read from a file
// (the service's own answer, captured by bench/eventd-speed).
//
//   bare_soup_server --response FILE [--port N] [--parse]
//
// --parse also reads each request body with libxml2 into a document and
// frees it: the floor of a server that looks at what it is sent.
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <libxml/parser.h>
#include <stdio.h>
#include <stdlib.h>

static GBytes *response;
static gboolean parse;

static void handle(SoupServer *server, SoupServerMessage *msg, const char *path, GHashTable *query, gpointer data) {
  (void)server, (void)path, (void)query, (void)data;
  if (parse) {
    SoupMessageBody *body = soup_server_message_get_request_body(msg);
    if (body->length > 0) {
      xmlDocPtr doc = xmlReadMemory(body->data, (int)body->length, NULL, NULL,
                                    XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA);
      if (doc) xmlFreeDoc(doc);
    }
  }
  soup_server_message_set_status(msg, SOUP_STATUS_OK, NULL);
  soup_server_message_set_response(msg, "application/soap+xml; charset=utf-8", SOUP_MEMORY_STATIC,
                                   g_bytes_get_data(response, NULL), g_bytes_get_size(response));
}

static gboolean quit(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
  gchar *file = NULL;
  gint port = 0;
  GOptionEntry entries[] = {
      {"response", 0, 0, G_OPTION_ARG_FILENAME, &file, "the bytes every answer carries", "FILE"},
      {"port", 0, 0, G_OPTION_ARG_INT, &port, "TCP port on 127.0.0.1; 0 lets the system choose", "PORT"},
      {"parse", 0, 0, G_OPTION_ARG_NONE, &parse, "parse each request body with libxml2", NULL},
      {NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL},
  };
  GOptionContext *context = g_option_context_new("- bare libsoup server");
  g_option_context_add_main_entries(context, entries, NULL);
  GError *error = NULL;
  if (!g_option_context_parse(context, &argc, &argv, &error) || !file) {
    fprintf(stderr, "bare_soup_server: %s\n", error ? error->message : "--response FILE is required");
    return 2;
  }
  g_option_context_free(context);
  gchar *text = NULL;
  gsize size = 0;
  if (!g_file_get_contents(file, &text, &size, &error)) {
    fprintf(stderr, "bare_soup_server: %s\n", error->message);
    return 2;
  }
  response = g_bytes_new_take(text, size);

  SoupServer *server = soup_server_new("server-header", "bare ", NULL);
  soup_server_add_handler(server, NULL, handle, NULL, NULL);
  GInetAddress *inet = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress *address = g_inet_socket_address_new(inet, (guint16)port);
  g_object_unref(inet);
  if (!soup_server_listen(server, address, 0, &error)) {
    fprintf(stderr, "bare_soup_server: %s\n", error->message);
    return 1;
  }
  g_object_unref(address);
  GSList *uris = soup_server_get_uris(server);
  printf("bare_soup_server listening on http://127.0.0.1:%d\n", g_uri_get_port(uris->data));
  fflush(stdout);
  g_slist_free_full(uris, (GDestroyNotify)g_uri_unref);

  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_object_unref(server);
  g_bytes_unref(response);
  g_free(file);
  return 0;
}
