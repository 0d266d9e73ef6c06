// SPDX-License-Identifier: LGPL-2.1-or-later
// Topic strings of events and notifications, and the producer reference.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "serializer/serializer.h"

namespace {

constexpr int kMaxTopicLevels = 100;  // topic0 to topic99

// Writes the levels topic0, topic1, ... up to the first one without a
// value. A namespace prefix is written only where it differs from the last
// one written; levels without a namespace leave that one in place.
template <typename Object, typename GetValue, typename GetNameSpace>
gchar *topic_string(Object *object, GetValue get_value, GetNameSpace get_name_space) {
  GString *text = g_string_new(nullptr);
  std::string current;
  bool have_current = false;
  char key[sizeof "topic99"];
  for (int n = 0; n < kMaxTopicLevels; ++n) {
    g_snprintf(key, sizeof key, "topic%d", n);
    const gchar *value = get_value(object, key);
    const gchar *name_space = get_name_space(object, key);
    if (!value) break;
    if (n > 0) g_string_append_c(text, '/');
    if (name_space && *name_space && (!have_current || current != name_space)) {
      g_string_append(text, name_space);
      g_string_append_c(text, ':');
      current = name_space;
      have_current = true;
    }
    g_string_append(text, value);
  }
  return g_string_free(text, FALSE);
}

}  // namespace

namespace kolm {

gchar *producer_reference_from_file(const gchar *path) {
  // Opened without blocking, so that a FIFO (or a device) put at the path
  // cannot hang the caller, and read only when it is a regular file:
  // anything else counts as a file that cannot be opened.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  FILE *file = fdopen(fd, "r");
  if (!file) {
    close(fd);
    return nullptr;
  }

  // The first white-space delimited token, whole or not at all: a token
  // that does not fit counts as unreadable rather than being cut.
  char token[kDiscoveryTokenSize];
  errno = 0;
  int got = fscanf(file, "%63s", token);
  static_assert(kDiscoveryTokenSize == 64, "the width of the conversion above");
  if (got == 1) {
    int next = getc(file);
    if (ferror(file)) {
      got = 0;
    } else if (next != EOF && !isspace(next)) {
      got = 0;
      errno = EOVERFLOW;
    }
  }
  if (got != 1) {
    int error = errno;
    // Nothing but white space sets no error number; its text would read
    // "Success".
    const gchar *reason = error ? g_strerror(error) : "no identifier found";
    // This message's format, leading "%s" slot included, is fixed and must
    // stay byte-identical; the library writes no prefix into that slot, so
    // it gets "" and the text logged starts at "Failed to read".
    g_log(nullptr, G_LOG_LEVEL_CRITICAL, "%sFailed to read %s: %s", "", path, reason);
    fclose(file);
    return nullptr;
  }

  const char *colon = strrchr(token, ':');
  gchar *reference = g_strdup_printf("uri://%s/ProducerReference", colon ? colon + 1 : token);
  fclose(file);
  return reference;
}

}  // namespace kolm

extern "C" {

gchar *kolm_event_get_topic(Event *event) noexcept {
  g_return_val_if_fail(event != nullptr, nullptr);
  return topic_string(event, event_get_value, event_get_name_space);
}

gchar *kolm_notification_get_topic(Notification *notification) noexcept {
  g_return_val_if_fail(notification != nullptr, nullptr);
  return topic_string(notification, notification_get_value, notification_get_name_space);
}

gchar *kolm_event_get_producer_reference(void) noexcept {
  return kolm::producer_reference_from_file(kolm::kDiscoveryIdFile);
}

}  // extern "C"
