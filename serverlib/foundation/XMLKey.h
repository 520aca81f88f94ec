#pragma once
// One entry of the XML settings tree: a key element's name and text, or an
// attribute's name and value. A key element's own XML attributes are kept in
// `attributes` (those entries use name and value only).

#include <list>
#include <string>

struct XMLKey {
    std::string name;
    std::string value;
    std::list<XMLKey> attributes;
};
