/*
 * Parses the command line into Args, or into a CliExit that holds an exit code and the text to
 * print: 0 for help or version, 2 for a usage error. A hand-written pass, normalize_words, first
 * splits name=value words and catches an option whose value is another option. CLI11 then parses,
 * collecting every value raw and leaving unknown words as extras. The checks that follow report
 * one error, in a fixed order: unexpected words, repeated options, the missing model directory,
 * invalid UTF-8, then the port.
 */
#include <tarnwick_server/cli.hpp>

#include <tarnwick/utf8.hpp>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace tarnwick_server {
namespace {

constexpr std::string_view command_name = "tarnwick-server";
constexpr std::string_view version = "0.1.0";
constexpr std::string_view about = "Tarnwick Server - OpenAI-compatible inference API";

struct OptionSpec {
    std::string_view long_name;
    std::string_view short_name;  // empty: none
    std::string_view value_name;
    std::string_view help;
    std::string_view default_text;  // empty: none
};

// In declared order: the order of the help listing and of the Args fields.
constexpr std::array<OptionSpec, 4> options{{
    {"model-dir", "m", "MODEL_DIR", "Path to the model directory", ""},
    {"host", "", "HOST", "Host address to bind", "0.0.0.0"},
    {"port", "p", "PORT", "Port to listen on", "8000"},
    {"model-name", "", "MODEL_NAME", "Model name to expose in API", ""},
}};
// Indexes into options and into the values array of parse_command_line, so it must follow the
// order of options.
enum OptionIndex { model_dir_option, host_option, port_option, model_name_option };

std::string display(const OptionSpec& option) { return fmt::format("--{} <{}>", option.long_name, option.value_name); }

// Uses the last path component of argv[0], so /usr/bin/x gives x; an empty or non-UTF-8 name falls
// back to command_name.
std::string program_name(std::span<const std::string> argv) {
    if (argv.empty()) return std::string(command_name);
    const std::string& path = argv.front();
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || !tarnwick::is_valid_utf8(name)) return std::string(command_name);
    return name;
}

std::string usage_line(std::string_view program) {
    return fmt::format("Usage: {} [OPTIONS] --model-dir <MODEL_DIR>", program);
}

// Exit code 2 and a three-part message: the error, the usage line, and a pointer to --help.
CliExit usage_error(std::string_view program, std::string_view message) {
    return CliExit{
        2, fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, usage_line(program))};
}

std::string missing_value(const OptionSpec& option) {
    return fmt::format("a value is required for '{}' but none was supplied", display(option));
}

// Rust's integer reading: an optional sign, then at least one decimal digit.
std::variant<std::int64_t, std::string> parse_i64(std::string_view text) {
    if (text.empty()) return std::string("cannot parse integer from empty string");
    const bool negative = text.front() == '-';
    std::string_view digits = text;
    // std::from_chars accepts no leading +, so the sign is stripped and only a minus is put back:
    // +80 reads as 80 and -5 as -5.
    if (text.front() == '+' || text.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::string("invalid digit found in string");
    }
    std::int64_t value = 0;
    const std::string signed_digits = negative ? "-" + std::string(digits) : std::string(digits);
    const auto [end, ec] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
    // A digit string too long for 64 bits, such as twenty nines, is reported according to its
    // sign.
    if (ec == std::errc::result_out_of_range) {
        return std::string(negative ? "number too small to fit in target type"
                                    : "number too large to fit in target type");
    }
    return value;
}

std::variant<std::uint16_t, std::string> parse_port(std::string_view text) {
    auto parsed = parse_i64(text);
    if (auto* reason = std::get_if<std::string>(&parsed)) {
        return fmt::format("invalid value '{}' for '{}': {}", text, display(options[port_option]), *reason);
    }
    const auto value = std::get<std::int64_t>(parsed);
    // A number outside the port range, such as -5 or 70000, gets its own message that names the
    // value.
    if (value < 0 || value > 65535) {
        return fmt::format("invalid value '{}' for '{}': {} is not in 0..=65535", text, display(options[port_option]),
                           value);
    }
    return static_cast<std::uint16_t>(value);
}

const OptionSpec* find_long(std::string_view name) {
    const auto it =
        std::find_if(options.begin(), options.end(), [&](const OptionSpec& o) { return o.long_name == name; });
    return it == options.end() ? nullptr : &*it;
}

const OptionSpec* find_short(char name) {
    const auto it = std::find_if(options.begin(), options.end(), [&](const OptionSpec& o) {
        // Options without a short name have an empty short_name, so the size check keeps them from
        // matching.
        return o.short_name.size() == 1 && o.short_name.front() == name;
    });
    return it == options.end() ? nullptr : &*it;
}

// A word that can be an option's separate value: not an option itself, a lone "-" excepted.
bool is_value_word(std::string_view word) { return !word.starts_with('-') || word == "-"; }

// The words as the parser takes them: `--name=value` and `-n=value` split in two, so that an empty
// value after "=" reads as an empty value. Gives the option whose separate value is another option
// word instead, when that is the first fault on the line; later faults are the parser's to find.
std::variant<std::vector<std::string>, const OptionSpec*> normalize_words(std::span<const std::string> words) {
    std::vector<std::string> out;
    out.reserve(words.size() + 4);
    bool options_ended = false;
    bool checking = true;  // until a word the parser will refuse, or help or version
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // From -- on, every word is passed through untouched, even words that start with -.
        if (options_ended || word == "--") {
            options_ended = true;
            out.push_back(word);
            continue;
        }
        const bool is_long = word.starts_with("--");
        const bool is_short = !is_long && word.size() >= 2 && word.front() == '-';
        const OptionSpec* option = nullptr;
        if (is_long) {
            const auto equals = word.find('=');
            // The name runs from after -- to the = or the end: --host=a gives host, and --port
            // alone gives port.
            option = find_long(std::string_view(word).substr(2, equals == std::string::npos ? equals : equals - 2));
            // Only a known long option is split; --port= becomes --port followed by an empty word,
            // which reaches the value checks as an empty value.
            if (option && equals != std::string::npos) {
                out.push_back(word.substr(0, equals));
                out.push_back(word.substr(equals + 1));
                continue;
            }
        } else if (is_short) {
            option = find_short(word[1]);
            if (option && word.size() > 2) {
                if (word[2] == '=') {
                    out.push_back(word.substr(0, 2));
                    out.push_back(word.substr(3));
                } else {
                    out.push_back(word);  // the value attached, as in -p80
                }
                continue;
            }
        }
        out.push_back(word);
        // An unknown option or a plain word turns checking off, because the parser will report
        // that word first.
        if (!option) {
            checking = false;
            continue;
        }
        if (i + 1 == words.size()) continue;  // the parser reports the missing value
        // A following word that starts with -, other than a lone -, cannot be this option's value,
        // so --model-dir --port 80 reports that --model-dir lacks a value.
        if (!is_value_word(words[i + 1])) {
            if (checking) return option;
            continue;
        }
        // The value is taken together with its option, so a lone - used as a value is not examined
        // as an option word on the next pass.
        out.push_back(words[++i]);
    }
    return out;
}

}  // namespace

// Lists each option with its short form, or with four spaces where it has none so that long names
// line up, then help and version. The flags column is padded to the widest entry, which is the 29
// characters of --model-name <MODEL_NAME> with its indent.
std::string help_text(std::string_view program) {
    struct Entry {
        std::string flags;
        std::string help;
    };
    std::vector<Entry> entries;
    for (const auto& option : options) {
        std::string flags = option.short_name.empty() ? "    " : fmt::format("-{}, ", option.short_name);
        flags += display(option);
        std::string help(option.help);
        if (!option.default_text.empty()) help += fmt::format(" [default: {}]", option.default_text);
        entries.push_back({std::move(flags), std::move(help)});
    }
    entries.push_back({"-h, --help", "Print help"});
    entries.push_back({"-V, --version", "Print version"});
    std::size_t width = 0;
    for (const auto& entry : entries) width = std::max(width, entry.flags.size());

    std::string text = fmt::format("{}\n\n{}\n\nOptions:\n", about, usage_line(program));
    for (const auto& entry : entries) {
        fmt::format_to(std::back_inserter(text), "  {:<{}}  {}\n", entry.flags, width, entry.help);
    }
    return text;
}

// Builds a CLI11 app with help and version flags, runs the pre-pass and then the parser, and
// finally checks the collected values.
std::variant<Args, CliExit> parse_command_line(std::span<const std::string> argv) {
    const std::string program = program_name(argv);
    CLI::App app{std::string(about), std::string(command_name)};
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", fmt::format("{} {}", command_name, version), "Print version");
    // Unknown words do not throw; they stay in remaining() and are reported below as unexpected
    // arguments.
    app.allow_extras(true);
    // Every value is collected raw; counts, emptiness and conversions are checked below.
    std::array<std::vector<std::string>, options.size()> values;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const auto& option = options[i];
        std::string names = option.short_name.empty() ? fmt::format("--{}", option.long_name)
                                                      : fmt::format("-{},--{}", option.short_name, option.long_name);
        // TakeAll keeps every repeat so that a repeated option can be refused below;
        // allow_extra_args(false) makes each occurrence take exactly one value.
        app.add_option(names, values[i], std::string(option.help))
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false);
    }

    // argv[0] is the program name and is not parsed.
    auto normalized = normalize_words(argv.empty() ? argv : argv.subspan(1));
    if (auto* option = std::get_if<const OptionSpec*>(&normalized)) {
        return usage_error(program, missing_value(**option));
    }
    auto& words = std::get<std::vector<std::string>>(normalized);
    std::reverse(words.begin(), words.end());  // CLI11 reads a reversed list
    try {
        app.parse(words);
    } catch (const CLI::CallForHelp&) {
        return CliExit{0, help_text(program)};
    } catch (const CLI::CallForVersion&) {
        return CliExit{0, fmt::format("{} {}\n", command_name, version)};
    } catch (const CLI::ArgumentMismatch& e) {
        // Raised for an option whose value is missing; its message starts with the option's name.
        const std::string_view what = e.what();
        for (const auto& option : options) {
            if (what.starts_with(fmt::format("--{}:", option.long_name))) {
                return usage_error(program, missing_value(option));
            }
        }
        return usage_error(program, what);
    } catch (const CLI::ParseError& e) {
        return usage_error(program, e.what());
    }

    // A leftover -- is only the end-of-options marker and is not an error; the first other
    // leftover word is.
    for (const auto& extra : app.remaining()) {
        if (extra == "--") continue;
        return usage_error(program, fmt::format("unexpected argument '{}' found", extra));
    }
    for (std::size_t i = 0; i < options.size(); ++i) {
        // --port 1 --port 2 is refused rather than one of the two winning.
        if (values[i].size() > 1) {
            return usage_error(program,
                               fmt::format("the argument '{}' cannot be used multiple times", display(options[i])));
        }
    }

    Args args;
    const auto& model_dir = values[model_dir_option];
    if (model_dir.empty()) {
        return usage_error(program, fmt::format("the following required arguments were not provided:\n  {}",
                                                display(options[model_dir_option])));
    }
    // --model-dir= arrives here as an empty value and is reported as a missing value, the same as
    // a bare --model-dir.
    if (model_dir.front().empty()) {
        return usage_error(program, missing_value(options[model_dir_option]));
    }
    args.model_dir = std::filesystem::path(model_dir.front());
    // Only host and model name are checked for UTF-8; the model directory is taken as a path as
    // given, and the port is checked as a number.
    for (const auto index : {host_option, model_name_option}) {
        if (!values[index].empty() && !tarnwick::is_valid_utf8(values[index].front())) {
            return usage_error(program, "invalid UTF-8 was detected in one or more arguments");
        }
    }
    // An option that was not given leaves its Args field untouched.
    if (!values[host_option].empty()) args.host = values[host_option].front();
    if (!values[port_option].empty()) {
        auto port = parse_port(values[port_option].front());
        if (auto* message = std::get_if<std::string>(&port)) return usage_error(program, *message);
        args.port = std::get<std::uint16_t>(port);
    }
    if (!values[model_name_option].empty()) args.model_name = values[model_name_option].front();
    return args;
}

}  // namespace tarnwick_server
