#pragma once
// What the system adds to the template engine: the string methods templates call, the `items`
// filter and `raise_exception`.

#include <tarnwick/jinja/value.hpp>

#include <string_view>

namespace tarnwick_core::chat_template {

// split, rstrip, lstrip, strip (both ends, as lstrip then rstrip), endswith and startswith on text;
// every other call fails with "string has no method named <method>".
tarnwick::jinja::Result<tarnwick::jinja::Value> string_method(const tarnwick::jinja::Value& receiver,
                                                              std::string_view method,
                                                              const tarnwick::jinja::CallArgs& args);

// The [key, value] pairs of a mapping in its order.
tarnwick::jinja::Result<tarnwick::jinja::Value> items_filter(const tarnwick::jinja::Value& input,
                                                             const tarnwick::jinja::CallArgs& args);

// Always fails, with its one argument as text for the detail.
tarnwick::jinja::Result<tarnwick::jinja::Value> raise_exception(const tarnwick::jinja::CallArgs& args);

}  // namespace tarnwick_core::chat_template
