// SPDX-License-Identifier: LGPL-2.1-or-later
// Addresses written for people keep no password.
#include <gtest/gtest.h>

#include "service/redact.h"

namespace kolm::service {
namespace {

TEST(WithoutPassword, DropsOnlyThePassword) {
  const struct {
    const char *given, *shown;
  } cases[] = {
      {"http://127.0.0.1:8000/notify", "http://127.0.0.1:8000/notify"},
      {"http://user@127.0.0.1:8000/notify", "http://user@127.0.0.1:8000/notify"},
      {"http://user:pass@127.0.0.1:8000/n?a=b#f", "http://user:***@127.0.0.1:8000/n?a=b#f"},
      {"http://:pass@[::1]:8000/", "http://:***@[::1]:8000/"},
      // Percent-encoded parts stay as given.
      {"mqtt://us%40er:p%3As@localhost:1883", "mqtt://us%40er:***@localhost:1883"},
      // A bare '@' in the password: none of it is left.
      {"mqtt://user:p@ss@localhost:1883", "mqtt://localhost:1883"},
      {"mqtt://user:pass@localhost", "mqtt://user:***@localhost"},
      // Not an address GUri takes: the whole userinfo goes.
      {"http://user:pa ss@host:99999/x", "http://host:99999/x"},
      {"not an address", "not an address"},
  };
  for (const auto &c : cases) EXPECT_EQ(without_password(c.given), c.shown) << c.given;
}

}  // namespace
}  // namespace kolm::service
