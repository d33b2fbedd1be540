// The arguments of a call to a filter, test, function, method or macro.

#include <tarnwick/jinja/value.hpp>

#include <algorithm>

namespace tarnwick::jinja {

// Searches the keywords in order, so the first of two repeated names wins; nullptr when the name
// is absent.
const Value* CallArgs::kwarg(std::string_view name) const {
    for (std::size_t i = 0; i < kwarg_count_; ++i) {
        if (kwargs_[i].name == name) return &kwargs_[i].value;
    }
    return nullptr;
}

// A positional argument takes precedence: with two positionals, get(1, "width") returns the second
// one even if `width` was also given by keyword.
const Value* CallArgs::get(std::size_t index, std::string_view name) const {
    if (index < count_) return &positional_[index];
    return name.empty() ? nullptr : kwarg(name);
}

// Every keyword must appear in `keywords`, and the first one that does not is named in the error;
// keywords never count toward `min` or `max`.
Result<void> CallArgs::check(std::size_t min, std::size_t max, std::initializer_list<std::string_view> keywords) const {
    for (std::size_t i = 0; i < kwarg_count_; ++i) {
        if (std::find(keywords.begin(), keywords.end(), kwargs_[i].name) == keywords.end()) {
            return Error(ErrorKind::TooManyArguments,
                         "unexpected keyword argument `" + std::string(kwargs_[i].name) + "`");
        }
    }
    return check_positional(min, max);
}

Result<void> CallArgs::check_positional(std::size_t min, std::size_t max) const {
    if (count_ < min) return Error(ErrorKind::MissingArgument);
    if (count_ > max) return Error(ErrorKind::TooManyArguments);
    return {};
}

}  // namespace tarnwick::jinja
