// SPDX-License-Identifier: LGPL-2.1-or-later
// type_name_taken TYPE_NAME CLASS_NAME: another component of the process
// registers TYPE_NAME first, as a plain GObject class; then every
// conversion must fail with KOLM_ERROR_FAILED naming CLASS_NAME and
// TYPE_NAME, log nothing and crash nowhere. With CLASS_NAME "-" the name is
// none of the library's and the conversions work as usual.
#include <glib-object.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kolm.h"

namespace {

// Each failed check adds one here; main turns a total above zero into exit status 1.
int failures = 0;
// Counts messages that reach the default log handler. The final check wants zero, so a single GLib
// warning during a conversion fails the run.
int logged = 0;

// A failed check is only counted, not fatal, so one run reports each broken expectation instead of
// stopping at the first.
void check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "FAILED: %s\n", what);
  ++failures;
}

// Prints the message as well as counting it, because the final check can only say that something
// was logged, not what.
void count_log(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer) {
  std::fprintf(stderr, "logged (%s, %d): %s\n", domain ? domain : "no domain", level, message);
  ++logged;
}

// One conversion's outcome when the name is taken: FALSE, the error, and
// an untouched result.
void check_refused(const char *what, gboolean ok, GError *error, const std::string &class_name,
                   const std::string &type_name) {
  std::string label = std::string(what) + ": refused with KOLM_ERROR_FAILED";
  check(!ok && error && error->domain == KOLM_ERROR && error->code == KOLM_ERROR_FAILED,
        label.c_str());
  // Without an error there is no message to search, and the check above has already counted the
  // failure.
  if (!error) return;
  std::string message = error->message;
  label = std::string(what) + ": message names the class and the name: " + message;
  // Both forms are matched with their punctuation: for class Foo and name Bar the message must
  // contain "class Foo:" and "'Bar'", so a bare mention of either is not enough.
  check(message.find("class " + class_name + ":") != std::string::npos &&
            message.find("'" + type_name + "'") != std::string::npos,
        label.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TYPE_NAME CLASS_NAME|-\n", argv[0]);
    return 2;
  }
  const std::string type_name = argv[1], class_name = argv[2];
  const bool ours = class_name != "-";
  g_log_set_default_handler(count_log, nullptr);
  // Keeps only error-level messages fatal, so a warning or critical reaches count_log and the run
  // carries on to the final check.
  g_log_set_always_fatal(G_LOG_LEVEL_ERROR);

  // Type names are unique within a process and the first registration wins, so this must run
  // before any conversion gives the library a reason to register its own types. The class adds
  // nothing to GObject, hence the parent's sizes and no init functions.
  GType other = g_type_register_static_simple(G_TYPE_OBJECT, g_intern_string(type_name.c_str()),
                                              sizeof(GObjectClass), nullptr, sizeof(GObject),
                                              nullptr, static_cast<GTypeFlags>(0));
  check(other != G_TYPE_INVALID, "the other component registers its class");

  // A filter that would otherwise convert to a real subscription, and an
  // empty one, which would match every event.
  KolmFilter *filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE_SET,
                                   "tns1:RuleEngine/CellMotionDetector/Motion");
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER,
                                  "boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"])");
  KolmFilter *empty = kolm_filter_new();

  for (KolmFilter *f : {filter, empty}) {
    // The second pass uses the same filter, so a first refusal that left something behind and
    // changed the next result would show up here.
    for (int attempt = 0; attempt < 2; ++attempt) {  // the answer holds
      GError *error = nullptr;
      SubscribeExpression *expression = nullptr;
      gboolean ok = kolm_filter_to_subscription(f, &expression, &error);
      if (ours) {
        check_refused("kolm_filter_to_subscription", ok, error, class_name, type_name);
        check(expression == nullptr, "no expression on failure");
        // A null error gives a null hint, so the next check passes; the missing error was already
        // counted in check_refused.
        gchar *hint = error ? kolm_filter_explain_error(f, error) : nullptr;
        check(hint == nullptr, "no hint for a process that cannot convert");
        g_free(hint);
      } else {
        check(ok && expression, "kolm_filter_to_subscription converts");
      }
      // Tested in both modes, so an expression handed out in spite of an expected refusal is still
      // released.
      if (expression) subscribe_expression_free(expression);
      // Also resets the pointer to null, which GLib requires before the same variable is passed to
      // the next call that may fail.
      g_clear_error(&error);

      ok = kolm_filter_check(f, &error);
      if (ours)
        check_refused("kolm_filter_check", ok, error, class_name, type_name);
      else
        check(ok, "kolm_filter_check passes");
      g_clear_error(&error);

      gchar *params = nullptr;
      ok = kolm_filter_to_url_params(f, &params, &error);
      if (ours) {
        check_refused("kolm_filter_to_url_params", ok, error, class_name, type_name);
        check(params == nullptr, "no text on failure");
      } else {
        check(ok && params, "kolm_filter_to_url_params writes");
      }
      g_free(params);
      g_clear_error(&error);
    }
  }

  GError *error = nullptr;
  // From here on the conversion starts from URL parameter values instead of a KolmFilter, here a
  // topic with no content.
  SubscribeExpression *expression = nullptr;
  gboolean ok = kolm_url_params_to_subscription("onvif:Device//.", nullptr, &expression, &error);
  if (ours)
    check_refused("kolm_url_params_to_subscription", ok, error, class_name, type_name);
  else
    check(ok && expression, "kolm_url_params_to_subscription converts");
  if (expression) subscribe_expression_free(expression);
  g_clear_error(&error);
  // Neither parameters nor a place for the result are given. The outcome is checked only when the
  // name is taken: even with nothing to convert, the call must still be refused.
  ok = kolm_url_params_to_subscription(nullptr, nullptr, nullptr, &error);
  if (ours) check_refused("kolm_url_params_to_subscription (empty)", ok, error, class_name, type_name);
  g_clear_error(&error);

  kolm_filter_free(filter);
  kolm_filter_free(empty);
  // Comes after the filters are freed, so a message logged while freeing them counts too.
  check(logged == 0, "nothing logged");
  if (failures) return 1;
  std::printf("%s: %s\n", type_name.c_str(), ours ? "every conversion refused" : "conversions work");
  return 0;
}
