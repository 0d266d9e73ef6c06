#include "kolm.h"

GQuark kolm_error_quark(void) { return g_quark_from_static_string("kolm-error-quark"); }
