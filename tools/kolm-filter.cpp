// kolm-filter: shows what a client's filter becomes.
#include <cstdio>
#include <cstring>

#include "filter/filter.h"

namespace {

const char *show(const gchar *s) { return s ? s : "(none)"; }

void print_records(KolmFilter *filter) {
  int n = 0;
  for (GSList *l = filter->topic_expressions; l; l = l->next) {
    auto *r = static_cast<TopicExpression *>(l->data);
    printf("topic expression %d: %s\n  dialect: %s\n  onvif prefix: %s, vendor prefix: %s\n", ++n,
           r->expression, show(r->dialect), show(r->onvif_prefix), show(r->vendor_prefix));
  }
  n = 0;
  for (GSList *l = filter->message_contents; l; l = l->next) {
    auto *r = static_cast<MessageContent *>(l->data);
    printf("message content %d: %s\n  dialect: %s\n", ++n, r->content, show(r->dialect));
  }
}

}  // namespace

int main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  // The typical request: motion events of the cell motion detector.
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE_SET,
                                   "tns1:RuleEngine/CellMotionDetector/Motion");
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER,
                                  "boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"])");
  print_records(filter);
  return 0;
}
