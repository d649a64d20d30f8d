#pragma once
// Builds JSON objects member by member. Moving each value in avoids copying
// out of initializer lists, which also keeps g++ 12's sanitizer builds free
// of false maybe-uninitialized warnings.

#include <string>
#include <utility>

#include "kivel/json/value.hpp"

namespace kivel::node_graph {

class ObjectBuilder {
public:
    ObjectBuilder& add(std::string key, json::Value value) {
        object_.insert(std::move(key), std::move(value));
        return *this;
    }
    json::Value done() { return json::Value(std::move(object_)); }

private:
    json::Object object_;
};

}  // namespace kivel::node_graph
