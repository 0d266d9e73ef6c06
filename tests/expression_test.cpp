#include <gtest/gtest.h>
#include "support/print.h"
TEST(Expression, Placeholder) { SUCCEED(); }
