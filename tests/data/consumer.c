/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A C program outside the tree, built against the installed library: the
 * way an event service answers a refused filter, and the names it uses. */
#include <kolm.h>
#include <stdio.h>
#include <string.h>

#if !KOLM_CHECK_VERSION(0, 1, 0)
#error "kolm.h older than 0.1.0"
#endif

/* Hands the condition back, so main can fold it into ok with &= and go on; one failed check is
   printed to stderr and does not hide the later ones. */
static int check(int ok, const char *what) {
  if (!ok) fprintf(stderr, "consumer: %s\n", what);
  return ok;
}

int main(void) {
  int ok = 1;
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  /* The newlines and the indentation around the topic stand for text cut from a pretty-printed XML
     request. The conversion below succeeds only if they are trimmed. NULL means that no vendor
     prefix is declared. */
  kolm_filter_add_topic_expression(filter, "tns1", NULL, KOLM_DIALECT_CONCRETE_SET,
                                   "\n  tns1:RuleEngine/CellMotionDetector/Motion\n");
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER,
                                  "boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"])");
  SubscribeExpression *expression = NULL;
  GError *error = NULL;
  ok &= check(kolm_filter_to_subscription(filter, &expression, &error), "conversion");
  subscribe_expression_free(expression);

  /* A refused filter: the fault, the message and the hint for the client. */
  g_autoptr(KolmFilter) refused = kolm_filter_new();
  /* Single quotes around the name are what makes this filter fail; the hint checked below has to
     mention them. */
  kolm_filter_add_message_content(refused, KOLM_DIALECT_ITEM_FILTER,
                                  "boolean(//SimpleItem[@Name='IsMotion'])");
  ok &= check(!kolm_filter_to_subscription(refused, NULL, &error), "refusal");
  /* If the refusal did not happen, error is still NULL and reading error->code would crash, so the
     details are checked only when there is one. */
  if (error) {
    const gchar *fault = kolm_error_get_fault(error->code);
    /* The hint is made from the filter and the error together and belongs to the caller, hence
       g_free(). The fault name is a const string and is not freed. */
    gchar *hint = kolm_filter_explain_error(refused, error);
    ok &= check(error->domain == KOLM_ERROR && error->code == KOLM_ERROR_CONTENT_PARSE_FAILED,
                "error code");
    ok &= check(fault && strcmp(fault, "InvalidMessageContentExpressionFault") == 0, "fault");
    ok &= check(hint && strstr(hint, "single quotes") != NULL, "hint");
    g_free(hint);
    g_clear_error(&error);
  }

  ok &= check(strcmp(kolm_property_to_string(KOLM_PROPERTY_CHANGED), "Changed") == 0,
              "verdict name");
  /* These macros are compared at run time to pin their exact text for outside programs. The vendor
     namespace only has to be non-empty. */
  ok &= check(strcmp(KOLM_ITEM_TAG_SOURCE, "onvif-source") == 0 &&
                  strcmp(KOLM_EVENT_TAG_DELETE, "onvif-delete") == 0 &&
                  strcmp(KOLM_TOPIC_PREFIX_ONVIF, "tns1") == 0 &&
                  strcmp(KOLM_TOPIC_NAMESPACE_ONVIF, "http://www.onvif.org/ver10/topics") == 0 &&
                  KOLM_TOPIC_NAMESPACE_VENDOR[0] != '\0',
              "tags and namespaces");
  ok &= check(kolm_error_quark() == g_quark_from_string("kolm-error-quark"), "error domain");
  /* Every check has run by now, so a single exit status covers them all. */
  if (!ok) return 1;
  printf("consumer ok, libkolm %d.%d.%d\n", KOLM_MAJOR_VERSION, KOLM_MINOR_VERSION,
         KOLM_MICRO_VERSION);
  return 0;
}
