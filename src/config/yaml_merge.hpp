// YAML merge keys ("<<"), which the parser leaves as ordinary keys.
#pragma once

#include "config/yaml_value.hpp"

namespace tavrin::config {

// Applies every merge key in `value`, at any depth. A mapping's "<<" entry is
// removed; the entries of the mapping it names (or of each mapping of the
// sequence it names, earlier ones winning) follow the mapping's own entries,
// except keys the mapping already has. Merges inside a merged mapping are
// applied first, so chains of anchors work. Throws YamlError when "<<" names
// anything but a mapping or a sequence of mappings.
YamlValue apply_merge_keys(YamlValue value);

}  // namespace tavrin::config
