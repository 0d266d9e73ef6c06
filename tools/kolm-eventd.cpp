// SPDX-License-Identifier: LGPL-2.1-or-later
// kolm-eventd: an ONVIF event service on the stand-in event platform.
//
// It serves the device and event services over HTTP on the GLib main loop,
// takes events as JSON at /kolm/events (or plays them from a scenario),
// shows what it holds on its own pages (/ and /filter), prints the address
// it serves once it listens, and stops cleanly on SIGINT or SIGTERM.
#include <glib-unix.h>
#include <glib.h>

#include <sys/resource.h>

#ifdef KOLM_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kolm.h"
#include "service/scenario.h"
#include "service/scopes.h"
#include "service/server.h"
#if KOLM_HAVE_MQTT
#include "service/broker_tls.h"
#endif

namespace {

// Each connection holds a descriptor: make room for --max-connections
// (and the service's own) under the hard limit.
void raise_fd_limit(size_t connections) {
  // Failing to read the limit leaves it as it is; the service can still run, with fewer
  // connections.
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return;
  // With the default of 1000 connections this asks for 1064 descriptors.
  rlim_t want = static_cast<rlim_t>(connections) + 64;
  // The limit is only ever raised: a soft limit of 4096 stays when 1064 are wanted.
  if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < want) {
    // A process without privileges may raise its soft limit no further than the hard one, so a
    // finite hard limit caps the request: with a hard limit of 512, 1064 becomes 512.
    r.rlim_cur = r.rlim_max == RLIM_INFINITY ? want : std::min(want, r.rlim_max);
    setrlimit(RLIMIT_NOFILE, &r);
  }
  // The result of setrlimit is not looked at; reading the limit again shows what is really in
  // force, whether the call failed or the hard limit capped it. A low limit gives a warning and
  // does not stop the start.
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur < want)
    std::fprintf(stderr, "kolm-eventd: warning: the descriptor limit %llu is below --max-connections\n",
                 static_cast<unsigned long long>(r.rlim_cur));
}

// GLib calls this from the main loop and not inside the signal handler, so it may use functions
// that are not async-signal-safe. It keeps its source installed because main removes both signal
// sources by id after the loop; a second signal merely asks the loop to quit again.
gboolean quit(gpointer loop) {
#ifdef KOLM_HAVE_LIBSYSTEMD
  // The 0 leaves NOTIFY_SOCKET in the environment, so this call does not disturb other
  // notifications.
  sd_notify(0, "STOPPING=1");
#endif
  g_main_loop_quit(static_cast<GMainLoop *>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Parses the options, checks them all, loads the scenario, copies everything into ServerOptions
// and then serves until a signal ends the loop. Nothing listens before the checks have passed. The
// exit status is 2 for options or files that cannot be used, 1 when the server cannot listen, and
// 0 after a clean stop or --version.
int main(int argc, char **argv) {
  // Null means that the option was not given. The parser allocates the strings and main owns them,
  // so each way out frees those still held; g_free takes null.
  gchar *address = nullptr, *user = nullptr, *password = nullptr, *password_file = nullptr, *scenario_file = nullptr,
        *stream_uri = nullptr, *broker_ca_file = nullptr, *broker_cert = nullptr, *broker_key = nullptr;
  gchar **allowed_hosts = nullptr;
  // The -1 marks an option that was not given, as 0 has a meaning of its own for
  // --max-notification-producers. The numbers stay signed until they are checked, so that a
  // negative one is refused before it is cast to an unsigned type.
  gint port = 8080, max_subscriptions = 100, queue = 1000, max_pull_points = -1, max_producers = -1;
  gint max_event_brokers = 10, broker_retry_ms = 1000;
  gboolean allow_remote = FALSE, version = FALSE, discovery = FALSE;
  gint discovery_port = 3702;
  gchar **scopes = nullptr;
  gint max_connections = 1000, read_timeout = 30, idle_timeout = 30;
  // The entries hold the addresses of the locals above, and parsing writes through them; a local
  // left untouched keeps its initial value as the default. The empty entry at the end terminates
  // the table. FILENAME arguments keep the file system's encoding, while STRING arguments are
  // converted to UTF-8.
  GOptionEntry entries[] = {
      {"address", 0, 0, G_OPTION_ARG_STRING, &address, "IP address to listen on (default 127.0.0.1)", "ADDR"},
      {"port", 0, 0, G_OPTION_ARG_INT, &port, "TCP port; 0 lets the system choose (default 8080)", "PORT"},
      {"allow-host", 0, 0, G_OPTION_ARG_STRING_ARRAY, &allowed_hosts,
       "a host name the pages and /kolm answer to, besides localhost and IP addresses (repeatable)", "NAME"},
      {"user", 0, 0, G_OPTION_ARG_STRING, &user, "require WS-Security UsernameToken digests for this user", "NAME"},
      {"password", 0, 0, G_OPTION_ARG_STRING, &password, "the user's password", "WORD"},
      {"password-file", 0, 0, G_OPTION_ARG_FILENAME, &password_file,
       "read the password from the first line of FILE (not visible in the process list)", "FILE"},
      {"max-subscriptions", 0, 0, G_OPTION_ARG_INT, &max_subscriptions,
       "most live pull points, and most live Subscribe subscriptions; an event stream is refused once this many "
       "subscriptions of all kinds live (default 100)", "N"},
      {"max-pull-points", 0, 0, G_OPTION_ARG_INT, &max_pull_points,
       "most live pull points, advertised as MaxPullPoints (default: --max-subscriptions)", "N"},
      {"max-notification-producers", 0, 0, G_OPTION_ARG_INT, &max_producers,
       "most live Subscribe subscriptions, advertised as MaxNotificationProducers; 0 refuses Subscribe "
       "(default: --max-subscriptions)",
       "N"},
      {"stream-uri", 0, 0, G_OPTION_ARG_STRING, &stream_uri,
       "the URI the media service's GetStreamUri answers (default: rtsp on the listen address; no video is "
       "served)", "URI"},
      {"discovery", 0, 0, G_OPTION_ARG_NONE, &discovery,
       "answer WS-Discovery probes on UDP and announce the device on the listen address's network (default off)",
       nullptr},
      {"discovery-port", 0, 0, G_OPTION_ARG_INT, &discovery_port,
       "UDP port of WS-Discovery; 0 lets the system choose, for directed probes only (default 3702)", "PORT"},
      {"scope", 0, 0, G_OPTION_ARG_STRING_ARRAY, &scopes,
       "a configurable discovery scope URI, beside the fixed ones; may be repeated", "URI"},
      {"queue", 0, 0, G_OPTION_ARG_INT, &queue, "most queued messages per subscription, oldest dropped first "
                                                 "(default 1000)", "N"},
      {"max-connections", 0, 0, G_OPTION_ARG_INT, &max_connections,
       "most open client connections; idle ones are closed to make room (default 1000)", "N"},
      {"read-timeout", 0, 0, G_OPTION_ARG_INT, &read_timeout,
       "seconds from a request's first byte to the end of its body (default 30)", "S"},
      {"idle-timeout", 0, 0, G_OPTION_ARG_INT, &idle_timeout,
       "seconds a kept-alive connection may wait for its next request (default 30)", "S"},
      {"allow-remote-consumers", 0, 0, G_OPTION_ARG_NONE, &allow_remote,
       "let Subscribe deliver to consumers, and event brokers connect to addresses, that are not on this host",
       nullptr},
      {"max-event-brokers", 0, 0, G_OPTION_ARG_INT, &max_event_brokers,
       "most event brokers AddEventBroker may configure; 0 turns them off (default 10)", "N"},
      {"broker-retry", 0, 0, G_OPTION_ARG_INT, &broker_retry_ms,
       "first delay before a lost broker connection is tried again, doubling up to 30 s (default 1000)", "MS"},
      {"broker-ca-file", 0, 0, G_OPTION_ARG_FILENAME, &broker_ca_file,
       "verify mqtts brokers' certificates against the CAs in FILE (PEM) instead of the system's", "FILE"},
      {"broker-cert", 0, 0, G_OPTION_ARG_FILENAME, &broker_cert,
       "client certificate (PEM, with its chain) for mqtts brokers that ask for one", "FILE"},
      {"broker-key", 0, 0, G_OPTION_ARG_FILENAME, &broker_key, "the client certificate's key (PEM, no passphrase)",
       "FILE"},
      {"version", 0, 0, G_OPTION_ARG_NONE, &version, "show the version of libkolm and exit", nullptr},
      {"scenario", 0, 0, G_OPTION_ARG_FILENAME, &scenario_file,
       "play the events of a scenario FILE (a JSON timeline) once listening", "FILE"},
      {},
  };
  GOptionContext *context = g_option_context_new("- ONVIF event service on libkolm");
  g_option_context_add_main_entries(context, entries, nullptr);
  GError *error = nullptr;
  bool parsed = g_option_context_parse(context, &argc, &argv, &error);
  // The results are in the locals by now, so the context is not needed on either path.
  g_option_context_free(context);
  if (!parsed) {
    std::fprintf(stderr, "kolm-eventd: %s\n", error->message);
    g_error_free(error);
    g_strfreev(allowed_hosts);
    g_strfreev(scopes);
    return 2;
  }
  // This comes before the checks, so --version answers even beside a value they would refuse, such
  // as --port 70000. Other options may have been given with it, hence the full list of frees.
  if (version) {
    std::printf("kolm-eventd (libkolm) %u.%u.%u\n", kolm_get_major_version(), kolm_get_minor_version(),
                kolm_get_micro_version());
    g_free(address);
    g_free(user);
    g_free(password);
    g_free(password_file);
    g_free(scenario_file);
    g_free(stream_uri);
    g_free(broker_ca_file);
    g_free(broker_cert);
    g_free(broker_key);
    g_strfreev(scopes);
    g_strfreev(allowed_hosts);
    return 0;
  }
  // From here status holds the verdict: the first problem reports itself and sets 2, the later
  // steps are skipped, and one common exit below does the freeing.
  int status = 0;
  if (password_file && password) {
    std::fprintf(stderr, "kolm-eventd: give --password or --password-file, not both\n");
    status = 2;
  } else if (password_file) {
    gchar *text = nullptr;
    if (g_file_get_contents(password_file, &text, nullptr, &error)) {
      // Ends the text at its first CR or LF, so "word\r\n" gives "word". Without a line end
      // strcspn returns the full length and the write falls on the terminator already there.
      text[strcspn(text, "\r\n")] = '\0';
      // The buffer now belongs to password, so it is wiped and freed just like one from
      // --password.
      password = text;
    } else {
      std::fprintf(stderr, "kolm-eventd: %s\n", error->message);
      g_clear_error(&error);
      status = 2;
    }
  }
  g_free(password_file);
  // The empty branch keeps a password problem from being followed by a second message; the chain
  // reports one problem at most.
  if (status) {
    // already reported
  } else if (max_event_brokers < 0 || broker_retry_ms < 1) {
    // A retry delay of 0 would stay 0 however often it is doubled, so it has to start at 1 or
    // more. Zero brokers is a valid way to turn them off.
    std::fprintf(stderr, "kolm-eventd: --max-event-brokers must be at least 0, --broker-retry at least 1\n");
    status = 2;
  } else if (port < 0 || port > 65535 || max_subscriptions < 1 || queue < 1 || max_pull_points == 0 ||
             max_pull_points < -1 || max_producers < -1) {
    // The two limits that default to --max-subscriptions must let the -1 of an option not given
    // pass. A 0 is refused for pull points but accepted for producers, where it turns Subscribe
    // off.
    std::fprintf(stderr,
                 "kolm-eventd: --port must be 0 to 65535, --max-subscriptions, --queue and --max-pull-points at "
                 "least 1, --max-notification-producers at least 0\n");
    status = 2;
  } else if (max_connections < 1 || read_timeout < 1 || idle_timeout < 1) {
    // These are cast to unsigned types later, where a negative number would turn into a huge
    // limit.
    std::fprintf(stderr, "kolm-eventd: --max-connections, --read-timeout and --idle-timeout must be at least 1\n");
    status = 2;
  } else if (discovery_port < 0 || discovery_port > 65535) {
    std::fprintf(stderr, "kolm-eventd: --discovery-port must be 0 to 65535\n");
    status = 2;
  } else if (scopes && g_strv_length(scopes) > kolm::service::Scopes::kMaxConfigurable) {
    std::fprintf(stderr, "kolm-eventd: at most %zu --scope\n", kolm::service::Scopes::kMaxConfigurable);
    status = 2;
  } else if ((user != nullptr) != (password != nullptr) || (user && !*user)) {
    // The comparison of the two null tests is true when exactly one of user and password is
    // present. An empty user name is refused as well.
    std::fprintf(stderr, "kolm-eventd: --user and --password (or --password-file) go together\n");
    status = 2;
  }
  // Runs only if nothing has failed so far and stops at the first bad scope. Without any --scope
  // the array is null, which the condition tests before reading it.
  for (gchar **s = scopes; !status && s && *s; ++s) {
    if (auto why = kolm::service::Scopes::invalid(*s)) {
      std::fprintf(stderr, "kolm-eventd: --scope: %s\n", why->c_str());
      status = 2;
    }
  }
  if (!status && (broker_ca_file || broker_cert || broker_key)) {
#if KOLM_HAVE_MQTT
    kolm::service::BrokerTlsFiles files{broker_ca_file ? broker_ca_file : "", broker_cert ? broker_cert : "",
                                        broker_key ? broker_key : ""};
    // The check returns a reason when it objects to the files, so the program ends here with a
    // message instead of starting to serve with them.
    if (auto why = kolm::service::broker_tls_check(files)) {
      std::fprintf(stderr, "kolm-eventd: %s\n", why->c_str());
      status = 2;
    }
#else
    // A build without MQTT refuses these options, so that nobody takes them to be in effect.
    std::fprintf(stderr, "kolm-eventd: this kolm-eventd was built without event brokers (libmosquitto)\n");
    status = 2;
#endif
  }
  // Stays null when there is no --scenario. It is parsed before the server exists, so that a bad
  // file ends the program before it listens.
  std::unique_ptr<kolm::service::Scenario> scenario;
  if (!status && scenario_file) {
    gchar *text = nullptr;
    gsize size = 0;
    std::string message;
    if (!g_file_get_contents(scenario_file, &text, &size, &error)) {
      std::fprintf(stderr, "kolm-eventd: %s\n", error->message);
      g_clear_error(&error);
      status = 2;
    } else if (!(scenario = kolm::service::Scenario::parse(text, size, message))) {
      std::fprintf(stderr, "kolm-eventd: %s: %s\n", scenario_file, message.c_str());
      status = 2;
    }
    // Reached after success and failure alike; a failed read leaves text null. The scenario is
    // played long after this, so it must not point into the buffer.
    g_free(text);
  }
  g_free(scenario_file);
  // The common exit for every failed check. The password and scenario file names are already freed
  // by now.
  if (status) {
    g_free(address);
    g_free(user);
    g_free(password);
    g_free(stream_uri);
    g_strfreev(scopes);
    g_free(broker_ca_file);
    g_free(broker_cert);
    g_free(broker_key);
    g_strfreev(allowed_hosts);
    return status;
  }

  // Fields are set from strings only where an option was given, so the others keep the defaults of
  // ServerOptions. The C strings are freed before the server is built, so the options have to hold
  // copies of their own.
  kolm::service::ServerOptions options;
  if (address) options.address = address;
  options.port = static_cast<unsigned>(port);
  if (user) options.user = user;
  if (password) options.password = password;
  options.max_subscriptions = static_cast<size_t>(max_subscriptions);
  options.queue = static_cast<size_t>(queue);
  // A negative value leaves the field unset, which is how the server can tell a limit that was not
  // given from one that was.
  if (max_pull_points >= 0) options.max_pull_points = static_cast<size_t>(max_pull_points);
  if (max_producers >= 0) options.max_notification_producers = static_cast<size_t>(max_producers);
  if (stream_uri) options.stream_uri = stream_uri;
  g_free(stream_uri);
  options.allow_remote_consumers = allow_remote;
  options.discovery = discovery;
  options.discovery_port = static_cast<unsigned>(discovery_port);
  for (gchar **s = scopes; s && *s; ++s) options.scopes.push_back(*s);
  g_strfreev(scopes);
  options.max_event_brokers = static_cast<size_t>(max_event_brokers);
  // Widened to 64 bits before the multiplication: 3000000 ms is 3000000000 us, which a 32-bit int
  // cannot hold.
  options.broker_retry_us = int64_t{broker_retry_ms} * 1000;
  if (broker_ca_file) options.broker_ca_file = broker_ca_file;
  if (broker_cert) options.broker_cert_file = broker_cert;
  if (broker_key) options.broker_key_file = broker_key;
  g_free(broker_ca_file);
  g_free(broker_cert);
  g_free(broker_key);
  options.max_connections = static_cast<size_t>(max_connections);
  options.read_timeout_s = static_cast<unsigned>(read_timeout);
  options.idle_timeout_s = static_cast<unsigned>(idle_timeout);
  for (gchar **h = allowed_hosts; h && *h; ++h) options.allowed_hosts.emplace_back(*h);
  g_strfreev(allowed_hosts);
  // Has to come before the server opens its sockets and accepts connections.
  raise_fd_limit(options.max_connections);
  g_free(address);
  g_free(user);
  if (password) {
    // An ordinary memset just before a free may be optimized away; explicit_bzero is not. The
    // server works from the copy in options.
    explicit_bzero(password, strlen(password));
    g_free(password);
  }

  // The null context selects the default one, which the server's sources run on.
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  {
    // The inner block ends the server's life before the loop is released and before the program
    // says that it has stopped.
    kolm::service::Server server(options);
    // error is null again here, since each earlier failure either cleared it or returned.
    if (!server.listen(&error)) {
      std::fprintf(stderr, "kolm-eventd: cannot listen: %s\n", error->message);
      g_error_free(error);
      g_main_loop_unref(loop);
      return 1;
    }
    // Before the address is printed: whoever reads it may stop us at once.
    guint sigint = g_unix_signal_add(SIGINT, quit, loop);
    guint sigterm = g_unix_signal_add(SIGTERM, quit, loop);
    // Asks the server and not the options, because with --port 0 the port is known only after
    // listening.
    std::printf("kolm-eventd listening on %s\n", server.address().c_str());
    if (server.discovery_port())
      std::printf("kolm-eventd discovery on udp port %u\n", server.discovery_port());
    // Standard output to a pipe is usually buffered in full, so without the flush a program
    // waiting for the address would not see it while the loop runs.
    std::fflush(stdout);
#ifdef KOLM_HAVE_LIBSYSTEMD
    // systemd (Type=notify) starts what depends on the service only now;
    // outside systemd there is no socket and this does nothing.
    sd_notify(0, "READY=1");
#endif
    // The server takes ownership of the scenario, and starts it only after it listens and has
    // reported so.
    if (scenario) server.play(std::move(scenario));
    g_main_loop_run(loop);
    // Both sources still exist because quit returns G_SOURCE_CONTINUE, so the ids are valid. They
    // carry the loop pointer and therefore go before the loop is released.
    g_source_remove(sigint);
    g_source_remove(sigterm);
  }
  g_main_loop_unref(loop);
  std::printf("kolm-eventd stopped\n");
  return 0;
}
