// `namespace()` objects, whose attributes templates assign, and the scope that frees them.

#include "value/objects.hpp"

#include <algorithm>

namespace tarnwick::jinja {

namespace {
// The innermost open scope on this thread; scopes nest as a stack linked through `outer_`.
thread_local NamespaceScope* current_namespace_scope = nullptr;
}  // namespace

// Construction pushes and destruction pops, so scopes on one thread must end in the reverse order
// they began.
NamespaceScope::NamespaceScope() : outer_(current_namespace_scope) { current_namespace_scope = this; }

NamespaceScope::~NamespaceScope() {
    current_namespace_scope = outer_;
    for (const auto& made : made_) {
        // Namespaces already freed are skipped; those still alive, such as ones kept by a cycle,
        // lose their attributes. `ns` keeps the namespace itself alive while its attributes go.
        if (const auto ns = made.lock()) {
            const auto attrs = std::move(ns->attrs_);  // freed here, after the namespace lets go
            ns->attrs_.clear();
        }
    }
}

std::shared_ptr<Namespace> Namespace::make() {
    auto ns = std::make_shared<Namespace>();
    // Outside a scope the namespace is not tracked, and a cycle through it is never broken.
    if (current_namespace_scope) current_namespace_scope->made_.push_back(ns);
    return ns;
}

Value Namespace::get_attr(std::string_view name) const {
    for (const auto& [k, v] : attrs_) {
        if (k == name) return v;
    }
    return Value();
}

bool Namespace::set_attr(std::string_view name, Value value) {
    // An existing name is overwritten in place and a new one is appended, so `attrs_` keeps
    // first-assignment order.
    auto it = std::find_if(attrs_.begin(), attrs_.end(), [&](const auto& attr) { return attr.first == name; });
    if (it != attrs_.end()) it->second = std::move(value);
    else attrs_.emplace_back(std::string(name), std::move(value));
    // Depth is recomputed over all attributes on each assignment. Assigning a list of depth 2
    // makes the namespace depth 3.
    std::uint32_t deepest = 0;
    for (const auto& [k, v] : attrs_) deepest = std::max(deepest, ValueAccess::depth(v));
    depth_ = deepest + 1;
    return true;
}

std::vector<std::pair<Value, Value>> Namespace::entries() const {
    std::vector<std::pair<Value, Value>> out;
    for (const auto& [k, v] : attrs_) out.emplace_back(Value::string(k), v);
    // Sorted by name for printing and JSON, whatever order the attributes were assigned in.
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return *a.first.as_str() < *b.first.as_str(); });
    return out;
}

}  // namespace tarnwick::jinja
