// SPDX-License-Identifier: LGPL-2.1-or-later
#include "kolm.h"
#include "service/catalogue.h"

#include <glib.h>

#include <map>
#include <memory>

#include "service/soap_writer.h"

namespace kolm::service {

extern const char kCatalogueText[];  // generated from data/onvif-topics.tsv

namespace {

// One level of the topic tree. Its topic stays null for a level that is only a parent, and
// otherwise points into the vector given to catalogue_topic_set, which must outlive the tree.
struct Node {
  std::map<std::string, std::unique_ptr<Node>> children;  // sorted, so the set reads stably
  const CatalogueTopic *topic = nullptr;
};

// Without a type in the catalogue: ONVIF's tokens are ReferenceTokens, and
// its Is... items booleans.
std::string item_type(const CatalogueItem &item) {
  if (!item.type.empty()) return item.type;
  if (item.element) return "xsd:anyType";
  const std::string &name = item.name;
  // The length test keeps the offset from wrapping below zero; a name that is just "Token" falls
  // through to xsd:string.
  if (name.size() > 5 && name.compare(name.size() - 5, 5, "Token") == 0) return "tt:ReferenceToken";
  return name.rfind("Is", 0) == 0 ? "xsd:boolean" : "xsd:string";
}

void write_items(std::string &out, const char *role, const std::vector<CatalogueItem> &items) {
  if (items.empty()) return;
  out += "<tt:";
  out += role;
  out += '>';
  for (const auto &item : items) {
    out += item.element ? "<tt:ElementItemDescription Name=\"" : "<tt:SimpleItemDescription Name=\"";
    xml_escape_append(out, item.name);
    out += "\" Type=\"";
    xml_escape_append(out, item_type(item));
    out += "\"/>";
  }
  out += "</tt:";
  out += role;
  out += '>';
}

// Writes the element of one level, its message description first and then its child levels by
// recursion. The name goes into the tag unescaped, so it must be a valid XML element name.
void write_node(std::string &out, const std::string &name, const Node &node) {
  std::string tag = std::string(KOLM_TOPIC_PREFIX_ONVIF) + ":" + name;
  out += '<' + tag;
  if (node.topic) out += " wstop:topic=\"true\"";
  out += '>';
  if (const CatalogueTopic *t = node.topic) {
    out += t->property ? "<tt:MessageDescription IsProperty=\"true\">" : "<tt:MessageDescription IsProperty=\"false\">";
    write_items(out, "Source", t->source);
    write_items(out, "Key", t->key);
    write_items(out, "Data", t->data);
    out += "</tt:MessageDescription>";
  }
  for (const auto &[child, sub] : node.children) write_node(out, child, *sub);
  out += "</" + tag + '>';
}

}  // namespace

std::vector<CatalogueTopic> catalogue_parse(const std::string &text) {
  std::vector<CatalogueTopic> out;
  gchar **lines = g_strsplit(text.c_str(), "\n", -1);
  const std::string prefix = std::string(KOLM_TOPIC_PREFIX_ONVIF) + ":";
  for (gchar **l = lines; *l; ++l) {
    if (!**l || **l == '#') continue;
    gchar **cols = g_strsplit(*l, "\t", 4);
    if (cols[0] && g_str_has_prefix(cols[0], prefix.c_str())) {
      CatalogueTopic t;
      gchar **levels = g_strsplit(cols[0] + prefix.size(), "/", -1);
      for (gchar **v = levels; *v; ++v) t.levels.emplace_back(*v);
      g_strfreev(levels);
      t.property = cols[1] && g_strcmp0(cols[1], "property") == 0;
      // A short line ends the array early, so cols[2] may be read only once cols[1] is known to
      // exist.
      if (cols[1] && cols[2]) {
        gchar **items = g_strsplit(cols[2], " ", -1);
        for (gchar **it = items; *it; ++it) {
          std::string s = *it;
          size_t colon = s.find(':');
          if (colon == std::string::npos) continue;
          // Only the first colon splits, so a type keeps its own: "Data:Config[ElementItem]=tt:X"
          // gives role Data and name "Config[ElementItem]=tt:X"; the steps below then cut off the
          // type "tt:X" and the bracket, leaving "Config" with element true.
          std::string role = s.substr(0, colon), name = s.substr(colon + 1), type;
          if (size_t eq = name.find('='); eq != std::string::npos) {
            type = name.substr(eq + 1);
            name.resize(eq);
          }
          bool element = false;
          if (size_t b = name.find('['); b != std::string::npos) {
            element = name.compare(b, std::string::npos, "[ElementItem]") == 0;
            name.resize(b);
          }
          // A role other than Source or Key counts as Data.
          auto &list = role == "Source" ? t.source : role == "Key" ? t.key : t.data;
          if (!name.empty()) list.push_back(CatalogueItem{name, element, type});
        }
        g_strfreev(items);
      }
      // A bare "tns1:" splits into no levels and is dropped.
      if (!t.levels.empty()) out.push_back(std::move(t));
    }
    g_strfreev(cols);
  }
  g_strfreev(lines);
  return out;
}

// Parsed on the first call and kept from then on, so the reference stays valid between calls.
const std::vector<CatalogueTopic> &catalogue_builtin() {
  static const std::vector<CatalogueTopic> topics = catalogue_parse(kCatalogueText);
  return topics;
}

std::string catalogue_topic_set(const std::vector<CatalogueTopic> &topics) {
  Node root;
  for (const auto &t : topics) {
    Node *n = &root;
    for (const auto &level : t.levels) {
      // Topics with the same leading levels share nodes: A/B and A/C make one A with two children.
      auto &slot = n->children[level];
      if (!slot) slot = std::make_unique<Node>();
      n = slot.get();
    }
    n->topic = &t;
  }
  std::string out = "<wstop:TopicSet>";
  // The root stands for no level, so only its children are written.
  for (const auto &[name, node] : root.children) write_node(out, name, *node);
  out += "</wstop:TopicSet>";
  return out;
}

}  // namespace kolm::service
