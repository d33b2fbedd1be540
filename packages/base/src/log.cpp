/*
 * Writes the system's log lines to standard output through spdlog. One Logger that is never freed
 * holds the level filter, the colour choice and a stdout sink. The sink's pattern puts the UTC
 * time, the five-column level from LevelFlag, the target and the message on one line.
 * install_from_environment rebuilds the sink for NO_COLOR and replaces the filter from
 * SPDLOG_LEVEL. write checks the filter, appends the name=value fields to the message and passes a
 * log_msg directly to the sink, with no spdlog logger object in between.
 */
#include <tarnwick/log.hpp>

#include "log_filter.hpp"

#include <tarnwick/utf8.hpp>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tarnwick::log {
namespace {

constexpr std::string_view kLevelVariable = "SPDLOG_LEVEL";

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::string_view kReset = "\x1b[0m";

// Each name is padded to five characters so messages line up, which is why " INFO" and " WARN"
// carry a leading space.
std::string_view level_name(Level level) {
    switch (level) {
        case Level::trace: return "TRACE";
        case Level::debug: return "DEBUG";
        case Level::info: return " INFO";
        case Level::warn: return " WARN";
        case Level::error: return "ERROR";
    }
    return "?????";
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::trace: return "\x1b[35m";
        case Level::debug: return "\x1b[34m";
        case Level::info: return "\x1b[32m";
        case Level::warn: return "\x1b[33m";
        case Level::error: return "\x1b[31m";
    }
    return "";
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::trace: return spdlog::level::trace;
        case Level::debug: return spdlog::level::debug;
        case Level::info: return spdlog::level::info;
        case Level::warn: return spdlog::level::warn;
        case Level::error: return spdlog::level::err;
    }
    return spdlog::level::info;
}

// Any spdlog level beyond these five, such as critical, is shown as ERROR.
Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return Level::trace;
        case spdlog::level::debug: return Level::debug;
        case spdlog::level::info: return Level::info;
        case spdlog::level::warn: return Level::warn;
        default: return Level::error;
    }
}

// The five-column level, coloured when colours are on.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    explicit LevelFlag(bool colour) : colour_(colour) {}
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const Level level = from_spdlog(msg.level);
        if (colour_) dest.append(level_colour(level));
        dest.append(level_name(level));
        if (colour_) dest.append(kReset);
    }
    // The clone keeps the colour choice, so a copied formatter still colours or leaves plain as
    // this one does.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(colour_); }

private:
    bool colour_;
};

struct Logger {
    Filter filter = Filter::default_info();
    bool colour = true;
    std::shared_ptr<spdlog::sinks::stdout_sink_mt> sink;

    // Each call builds a fresh sink, so the pattern follows the current colour setting. The %*
    // flag is LevelFlag, times are taken in UTC, and lines end with a plain "\n".
    void configure_sink() {
        sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        // The target travels as the message's logger name (%n).
        const std::string pattern =
            colour ? "\x1b[2m%Y-%m-%dT%H:%M:%S.%fZ\x1b[0m %* \x1b[2m%n:\x1b[0m %v" : "%Y-%m-%dT%H:%M:%S.%fZ %* %n: %v";
        auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
        formatter->add_flag<LevelFlag>('*', colour).set_pattern(pattern);
        sink->set_formatter(std::move(formatter));
    }
};

Logger& logger() {
    static Logger* instance = [] {
        auto* l = new Logger();  // lives until exit, so late events from other threads stay safe
        l->configure_sink();
        return l;
    }();
    return *instance;
}

}  // namespace

void install_from_environment() {
    Logger& l = logger();
    const char* no_color = std::getenv("NO_COLOR");
    // Colour stays on unless NO_COLOR is set to a non-empty value; an empty NO_COLOR counts as
    // unset.
    l.colour = no_color == nullptr || *no_color == '\0';
    l.configure_sink();

    // kLevelVariable views a string literal, so its data() is NUL-terminated as getenv requires.
    if (const char* raw = std::getenv(kLevelVariable.data())) {
        const std::string_view value(raw);
        // A value that is not UTF-8 keeps whatever filter was already in place, which is the INFO
        // default on a first call. A value that fails to parse turns logging off entirely.
        if (!is_valid_utf8(value)) {
            std::fprintf(stderr, "Ignoring `%s`: its value is not valid Unicode; logging at the default level INFO\n",
                         kLevelVariable.data());
        } else if (auto parsed = Filter::parse(value)) {
            l.filter = std::move(*parsed);
        } else {
            std::fprintf(stderr, "Ignoring `%s=\"%.*s\"`: %s; logging is off\n", kLevelVariable.data(),
                         static_cast<int>(value.size()), value.data(), parsed.error().message().c_str());
            l.filter = Filter::off();
        }
    }
}

bool enabled(Level level, std::string_view target) { return logger().filter.enabled(level, target); }

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    Logger& l = logger();
    // The filter is checked again here because write can be called directly, not only through
    // emit.
    if (!l.filter.enabled(level, target)) return;
    spdlog::memory_buf_t payload;
    payload.append(message);
    // Each field becomes " name=value". With colour on, the name is italic and the = dim, each
    // followed by a reset.
    for (const Field& field : fields) {
        payload.push_back(' ');
        if (l.colour) {
            payload.append(kItalic);
            payload.append(field.name);
            payload.append(kReset);
            payload.append(kDim);
            payload.push_back('=');
            payload.append(kReset);
        } else {
            payload.append(field.name);
            payload.push_back('=');
        }
        payload.append(field.value);
    }
    // log_msg only views the payload, which stays alive until this function returns, past the sink
    // call.
    spdlog::details::log_msg msg(target, to_spdlog(level), spdlog::string_view_t(payload.data(), payload.size()));
    l.sink->log(msg);
    // The sink is flushed after every line, so each line has reached standard output before write
    // returns.
    l.sink->flush();
}

}  // namespace tarnwick::log
