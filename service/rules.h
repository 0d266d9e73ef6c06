// SPDX-License-Identifier: LGPL-2.1-or-later
// Small rules several endpoints share, each written once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolm::service {

// An event's topic level item: "topic" and one or two digits (topic0 to
// topic99), as the library names them.
bool is_topic_level_key(std::string_view key);

// A host on this machine: "localhost", a loopback address, or an IPv4
// loopback address written as IPv6 (::ffff:127.0.0.1). Notify consumers and
// event brokers are held to it unless --allow-remote-consumers.
bool is_loopback_host(std::string_view host);

// A URL query's filter: the eventtopic and eventcontent values as they stand
// (still encoded, as the library reads them) and the other non-empty pairs
// in their order. A repeated parameter counts once, the last.
struct FilterQuery {
  std::optional<std::string> topic;
  std::optional<std::string> content;
  std::vector<std::string> others;
};
FilterQuery split_filter_query(const char *query);

}  // namespace kolm::service
