// SPDX-License-Identifier: LGPL-2.1-or-later
// kolm-eventd: an ONVIF event service on the stand-in event platform.
//
// It serves the device and event services over HTTP on the GLib main loop,
// takes events as JSON at /kolm/events, prints the address it serves once
// it listens, and stops cleanly on SIGINT or SIGTERM.
#include <glib-unix.h>
#include <glib.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service/server.h"

namespace {

// Each connection holds a descriptor: make room for --max-connections
// (and the service's own) under the hard limit.
void raise_fd_limit(size_t connections) {
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return;
  rlim_t want = static_cast<rlim_t>(connections) + 64;
  if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < want) {
    r.rlim_cur = r.rlim_max == RLIM_INFINITY ? want : std::min(want, r.rlim_max);
    setrlimit(RLIMIT_NOFILE, &r);
  }
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur < want)
    std::fprintf(stderr, "kolm-eventd: warning: the descriptor limit %llu is below --max-connections\n",
                 static_cast<unsigned long long>(r.rlim_cur));
}

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop *>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char **argv) {
  gchar *address = nullptr, *user = nullptr, *password = nullptr, *password_file = nullptr;
  gint port = 8080, max_subscriptions = 100, queue = 1000;
  gint max_connections = 1000, read_timeout = 30, idle_timeout = 30;
  gboolean allow_remote = FALSE;
  GOptionEntry entries[] = {
      {"address", 0, 0, G_OPTION_ARG_STRING, &address, "IP address to listen on (default 127.0.0.1)", "ADDR"},
      {"port", 0, 0, G_OPTION_ARG_INT, &port, "TCP port; 0 lets the system choose (default 8080)", "PORT"},
      {"user", 0, 0, G_OPTION_ARG_STRING, &user, "require WS-Security UsernameToken digests for this user", "NAME"},
      {"password", 0, 0, G_OPTION_ARG_STRING, &password, "the user's password", "WORD"},
      {"password-file", 0, 0, G_OPTION_ARG_FILENAME, &password_file,
       "read the password from the first line of FILE (not visible in the process list)", "FILE"},
      {"max-subscriptions", 0, 0, G_OPTION_ARG_INT, &max_subscriptions,
       "most live subscriptions (default 100)", "N"},
      {"queue", 0, 0, G_OPTION_ARG_INT, &queue, "most queued messages per subscription, oldest dropped first "
                                                 "(default 1000)", "N"},
      {"max-connections", 0, 0, G_OPTION_ARG_INT, &max_connections,
       "most open client connections; idle ones are closed to make room (default 1000)", "N"},
      {"read-timeout", 0, 0, G_OPTION_ARG_INT, &read_timeout,
       "seconds from a request's first byte to the end of its body (default 30)", "S"},
      {"idle-timeout", 0, 0, G_OPTION_ARG_INT, &idle_timeout,
       "seconds a kept-alive connection may wait for its next request (default 30)", "S"},
      {"allow-remote-consumers", 0, 0, G_OPTION_ARG_NONE, &allow_remote,
       "let Subscribe deliver to consumers that are not on this host", nullptr},
      {},
  };
  GOptionContext *context = g_option_context_new("- ONVIF event service on libkolm");
  g_option_context_add_main_entries(context, entries, nullptr);
  GError *error = nullptr;
  bool parsed = g_option_context_parse(context, &argc, &argv, &error);
  g_option_context_free(context);
  if (!parsed) {
    std::fprintf(stderr, "kolm-eventd: %s\n", error->message);
    g_error_free(error);
    return 2;
  }
  int status = 0;
  if (password_file && password) {
    std::fprintf(stderr, "kolm-eventd: give --password or --password-file, not both\n");
    status = 2;
  } else if (password_file) {
    gchar *text = nullptr;
    if (g_file_get_contents(password_file, &text, nullptr, &error)) {
      text[strcspn(text, "\r\n")] = '\0';
      password = text;
    } else {
      std::fprintf(stderr, "kolm-eventd: %s\n", error->message);
      g_clear_error(&error);
      status = 2;
    }
  }
  g_free(password_file);
  if (status) {
    // already reported
  } else if (port < 0 || port > 65535 || max_subscriptions < 1 || queue < 1) {
    std::fprintf(stderr, "kolm-eventd: --port must be 0 to 65535, --max-subscriptions and --queue at least 1\n");
    status = 2;
  } else if (max_connections < 1 || read_timeout < 1 || idle_timeout < 1) {
    std::fprintf(stderr, "kolm-eventd: --max-connections, --read-timeout and --idle-timeout must be at least 1\n");
    status = 2;
  } else if ((user != nullptr) != (password != nullptr) || (user && !*user)) {
    std::fprintf(stderr, "kolm-eventd: --user and --password (or --password-file) go together\n");
    status = 2;
  }
  if (status) {
    g_free(address);
    g_free(user);
    g_free(password);
    return status;
  }

  kolm::service::ServerOptions options;
  if (address) options.address = address;
  options.port = static_cast<unsigned>(port);
  if (user) options.user = user;
  if (password) options.password = password;
  options.max_subscriptions = static_cast<size_t>(max_subscriptions);
  options.queue = static_cast<size_t>(queue);
  options.allow_remote_consumers = allow_remote;
  options.max_connections = static_cast<size_t>(max_connections);
  options.read_timeout_s = static_cast<unsigned>(read_timeout);
  options.idle_timeout_s = static_cast<unsigned>(idle_timeout);
  raise_fd_limit(options.max_connections);
  g_free(address);
  g_free(user);
  if (password) {
    explicit_bzero(password, strlen(password));
    g_free(password);
  }

  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  {
    kolm::service::Server server(options);
    if (!server.listen(&error)) {
      std::fprintf(stderr, "kolm-eventd: cannot listen: %s\n", error->message);
      g_error_free(error);
      g_main_loop_unref(loop);
      return 1;
    }
    std::printf("kolm-eventd listening on %s\n", server.address().c_str());
    std::fflush(stdout);
    guint sigint = g_unix_signal_add(SIGINT, quit, loop);
    guint sigterm = g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_source_remove(sigint);
    g_source_remove(sigterm);
  }
  g_main_loop_unref(loop);
  std::printf("kolm-eventd stopped\n");
  return 0;
}
