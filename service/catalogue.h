// SPDX-License-Identifier: LGPL-2.1-or-later
// The topics this service announces in GetEventProperties: ONVIF topics as
// devices publish them, each an event or a property with its Source, Key
// and Data items.
#pragma once

#include <string>
#include <vector>

namespace kolm::service {

struct CatalogueItem {
  std::string name;
  bool element = false;  // an ElementItem rather than a SimpleItem
  std::string type;      // QName of its type; empty: guessed from the name
};

struct CatalogueTopic {
  std::vector<std::string> levels;  // without prefixes, all in the ONVIF namespace
  bool property = false;
  std::vector<CatalogueItem> source, key, data;
};

// Reads the catalogue's text form:
// "tns1:A/B/C<TAB>event|property<TAB>Role:Name[=Type] ...<TAB>where it is defined"
// per line, '#' starting a comment line.
std::vector<CatalogueTopic> catalogue_parse(const std::string &text);
// The catalogue built into the service.
const std::vector<CatalogueTopic> &catalogue_builtin();

// The wstop:TopicSet element for GetEventProperties.
std::string catalogue_topic_set(const std::vector<CatalogueTopic> &topics);

}  // namespace kolm::service
