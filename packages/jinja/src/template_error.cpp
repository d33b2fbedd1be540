/*
 * Turns engine errors into readable text. `describe` maps each ErrorKind to a short phrase, and an
 * Error keeps its kind, detail, template name and line in a heap-held Repr that each copy
 * duplicates. `locate` fills the name and the line only while they are unset, so the first
 * location given is kept through later calls. `to_string` joins the phrase, the detail after a
 * colon, and "(in name:line)" once a name is known.
 */
#include <tarnwick/jinja/error.hpp>

namespace tarnwick::jinja {

std::string_view describe(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::SyntaxError: return "syntax error";
        case ErrorKind::UndefinedError: return "undefined value";
        case ErrorKind::InvalidOperation: return "invalid operation";
        case ErrorKind::UnknownMethod: return "unknown method";
        case ErrorKind::UnknownFilter: return "unknown filter";
        case ErrorKind::UnknownTest: return "unknown test";
        case ErrorKind::UnknownFunction: return "unknown function";
        case ErrorKind::TooManyArguments: return "too many arguments";
        case ErrorKind::MissingArgument: return "missing argument";
        case ErrorKind::CannotUnpack: return "cannot unpack";
        case ErrorKind::BadEscape: return "bad string escape";
        case ErrorKind::TemplateNotFound: return "template not found";
    }
    // Reached only for a value matching none of the listed enumerators, such as an integer cast to
    // ErrorKind.
    return "error";
}

Error::Error(ErrorKind kind, std::string detail)
    : repr_(std::make_unique<Repr>(Repr{kind, std::move(detail), {}, 0})) {}

// Each copy gets its own Repr, so a later `locate` on one copy leaves the other unchanged.
Error::Error(const Error& other) : repr_(std::make_unique<Repr>(*other.repr_)) {}

Error& Error::operator=(const Error& other) {
    if (this != &other) repr_ = std::make_unique<Repr>(*other.repr_);
    return *this;
}

// An empty name or a line of 0 counts as unset, so a call passing either leaves that field open
// for a later call.
void Error::locate(std::string_view template_name, std::size_t line) {
    if (repr_->name.empty()) repr_->name = template_name;
    if (repr_->line == 0) repr_->line = line;
}

std::string Error::to_string() const {
    std::string out(describe(repr_->kind));
    if (!repr_->detail.empty()) {
        out += ": ";
        out += repr_->detail;
    }
    if (!repr_->name.empty()) {
        out += " (in ";
        out += repr_->name;
        out += ':';
        out += std::to_string(repr_->line);
        out += ')';
    }
    return out;
}

}  // namespace tarnwick::jinja
