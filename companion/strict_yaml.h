// Strict reading of the companions' YAML files (budgets, stack annotations):
// yaml-cpp parses, and these helpers refuse every shape the file format does
// not document, with the position of the node at fault.
#pragma once

#include <yaml-cpp/yaml.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "companion/position.h"

namespace sextant::companion {

// Thrown inside a reader only, with the node's position; the reader's entry
// point turns it into "<path>:<line>:<column>: <message>".
struct Bad : std::runtime_error {
    Bad(const YAML::Mark &m, const std::string &what) : std::runtime_error(what), mark(m) {}
    YAML::Mark mark;
};

Position position(const YAML::Node &n);

// `s', as every message quotes a name from the file.
std::string quoted(const std::string &s);

// The keys of a mapping in order, each once: a key that is no name, a key
// given twice and, with `known` not empty, a key not in it are refused.
std::vector<std::pair<YAML::Node, YAML::Node>>
entries(const YAML::Node &map, const std::string &what, std::initializer_list<const char *> known);

} // namespace sextant::companion
