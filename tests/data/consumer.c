/* A C program outside the tree, built against the installed library. */
#include <kolm.h>
#include <stdio.h>

int main(void) {
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, "tns1", NULL, KOLM_DIALECT_CONCRETE_SET,
                                   "tns1:RuleEngine/CellMotionDetector/Motion");
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER,
                                  "boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"])");
  if (kolm_error_quark() != g_quark_from_string("kolm-error-quark")) return 1;
  SubscribeExpression *expression = subscribe_expression_new();
  subscribe_expression_free(expression);
  printf("consumer ok\n");
  return 0;
}
