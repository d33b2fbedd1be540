// The command line: accepted forms, help and version, and every kind of usage error.

#include <tarnwick_server/cli.hpp>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

using namespace tarnwick_server;

// Puts `program` in argv[0] ahead of the words; HelpAndVersion passes its own path to show that
// help output takes the program's file name from argv[0].
std::variant<Args, CliExit> parse(std::initializer_list<std::string> words,
                                  std::string program = "/usr/bin/tarnwick-server") {
    std::vector<std::string> argv{std::move(program)};
    argv.insert(argv.end(), words);
    return parse_command_line(argv);
}

TEST(CommandLine, AcceptedForms) {
    struct Case {
        std::vector<std::string> words;
        std::string model_dir;
        std::string host;
        std::uint16_t port;
        std::optional<std::string> model_name;
    };
    const Case cases[] = {
        {{"-m", "/models/qwen"}, "/models/qwen", "0.0.0.0", 8000, std::nullopt},
        {{"--model-dir", "m", "--host", "::1", "-p", "0"}, "m", "::1", 0, std::nullopt},
        {{"--model-dir=m", "--port=65535", "--model-name", ""}, "m", "0.0.0.0", 65535, ""},
        {{"-mdir", "-p+80", "--host="}, "dir", "", 80, std::nullopt},
        {{"--port", "00080", "-m", "x", "--model-name=served"}, "x", "0.0.0.0", 80, "served"},
        {{"-m",
          "bad\xff\xfe"
          "bytes"},
         "bad\xff\xfe"
         "bytes",
         "0.0.0.0",
         8000,
         std::nullopt},
        // A short option's value may follow "=", as with long options.
        {{"-m=/x", "-p=80"}, "/x", "0.0.0.0", 80, std::nullopt},
        {{"-m==x", "-p", "+1"}, "=x", "0.0.0.0", 1, std::nullopt},
        // A lone dash is a value; a value attached to its option may begin with a dash.
        {{"-m", "-", "--model-name=--host", "--host=-p"}, "-", "-p", 8000, "--host"},
        {{"-m-x"}, "-x", "0.0.0.0", 8000, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{"tarnwick-server"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        // argv[1] labels the case in failure output; every row has at least one word, so it
        // exists.
        SCOPED_TRACE(argv[1]);
        auto parsed = parse_command_line(argv);
        // On failure, prints the usage-error text the parser returned instead of Args.
        ASSERT_TRUE(std::holds_alternative<Args>(parsed)) << std::get<CliExit>(parsed).text;
        const auto& args = std::get<Args>(parsed);
        // native() compares raw bytes, which matters for the row whose directory is not valid
        // UTF-8: a path keeps bytes that host and model-name reject.
        EXPECT_EQ(args.model_dir.native(), c.model_dir);
        EXPECT_EQ(args.host, c.host);
        EXPECT_EQ(args.port, c.port);
        EXPECT_EQ(args.model_name, c.model_name);
    }
}

TEST(CommandLine, HelpAndVersion) {
    // The usage line shows only the file name of argv[0], here server-copy, not the full path.
    const std::string help =
        "Tarnwick Server - OpenAI-compatible inference API\n"
        "\n"
        "Usage: server-copy [OPTIONS] --model-dir <MODEL_DIR>\n"
        "\n"
        "Options:\n"
        "  -m, --model-dir <MODEL_DIR>    Path to the model directory\n"
        "      --host <HOST>              Host address to bind [default: 0.0.0.0]\n"
        "  -p, --port <PORT>              Port to listen on [default: 8000]\n"
        "      --model-name <MODEL_NAME>  Model name to expose in API\n"
        "  -h, --help                     Print help\n"
        "  -V, --version                  Print version\n";
    // -h wins even after a valid option, and help exits with status 0 rather than the usage-error
    // status 2.
    for (const auto& words : {std::initializer_list<std::string>{"--help"}, {"-h"}, {"-m", "x", "-h"}}) {
        const auto parsed = parse(words, "/opt/bin/server-copy");
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
        EXPECT_EQ(std::get<CliExit>(parsed).status, 0);
        EXPECT_EQ(std::get<CliExit>(parsed).text, help);
    }
    // The version text ignores argv[0] and always names tarnwick-server.
    for (const auto& words : {std::initializer_list<std::string>{"-V"}, {"--version"}}) {
        const auto parsed = parse(words, "/opt/bin/server-copy");
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
        EXPECT_EQ(std::get<CliExit>(parsed).status, 0);
        EXPECT_EQ(std::get<CliExit>(parsed).text, "tarnwick-server 0.1.0\n");
    }
}

TEST(CommandLine, UsageErrors) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // An empty value counts as missing for model-dir but as an unparsable integer for port. Ports
    // outside 0..=65535, non-digits and overflow each get a distinct reason. Invalid UTF-8 is
    // refused in host and model-name, and a word after "--" is unexpected even when it looks like
    // an option.
    const Case cases[] = {
        {{}, "the following required arguments were not provided:\n  --model-dir <MODEL_DIR>"},
        {{"--port", "1"}, "the following required arguments were not provided:\n  --model-dir <MODEL_DIR>"},
        {{"-m"}, "a value is required for '--model-dir <MODEL_DIR>' but none was supplied"},
        {{"-m", ""}, "a value is required for '--model-dir <MODEL_DIR>' but none was supplied"},
        {{"--model-dir="}, "a value is required for '--model-dir <MODEL_DIR>' but none was supplied"},
        {{"-m", "x", "--port"}, "a value is required for '--port <PORT>' but none was supplied"},
        {{"-m", "x", "-p", "65536"}, "invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535"},
        {{"-m", "x", "--port=-1"}, "invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535"},
        {{"-m", "x", "-p", "eighty"}, "invalid value 'eighty' for '--port <PORT>': invalid digit found in string"},
        {{"-m", "x", "-p", "8 0"}, "invalid value '8 0' for '--port <PORT>': invalid digit found in string"},
        {{"-m", "x", "--port="}, "invalid value '' for '--port <PORT>': cannot parse integer from empty string"},
        {{"-m", "x", "-p", "99999999999999999999"},
         "invalid value '99999999999999999999' for '--port <PORT>': number too large to fit in target type"},
        {{"-m", "x", "--host", "h\xff"}, "invalid UTF-8 was detected in one or more arguments"},
        {{"-m", "x", "--model-name", "\xc3"}, "invalid UTF-8 was detected in one or more arguments"},
        {{"-m", "x", "-m", "y"}, "the argument '--model-dir <MODEL_DIR>' cannot be used multiple times"},
        {{"-m", "x", "--port", "1", "-p", "2"}, "the argument '--port <PORT>' cannot be used multiple times"},
        {{"-m", "x", "--verbose"}, "unexpected argument '--verbose' found"},
        {{"-m", "x", "extra"}, "unexpected argument 'extra' found"},
        {{"-m", "x", "--", "-p"}, "unexpected argument '-p' found"},
        {{"-m", "x", "-p="}, "invalid value '' for '--port <PORT>': cannot parse integer from empty string"},
        {{"-m="}, "a value is required for '--model-dir <MODEL_DIR>' but none was supplied"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{"tarnwick-server"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(c.message);
        const auto parsed = parse_command_line(argv);
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
        const auto& exit = std::get<CliExit>(parsed);
        // Every usage error exits with status 2 and ends with the same trailer, which here names
        // tarnwick-server because that is argv[0].
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(exit.text, "error: " + c.message +
                                 "\n\nUsage: tarnwick-server [OPTIONS] --model-dir <MODEL_DIR>\n\n"
                                 "For more information, try '--help'.\n");
    }
}

// A word that looks like an option is never taken as the preceding option's value, so the earlier
// option reports a missing value. "-1" counts as an option here, even though "--port=-1" reaches
// the range check instead.
TEST(CommandLine, AnOptionIsNotTheValueOfAnother) {
    struct Case {
        std::vector<std::string> words;
        std::string option;  // the one whose value is missing
    };
    const Case cases[] = {
        {{"--model-name", "--host", "-m", "dir"}, "--model-name <MODEL_NAME>"},
        {{"--host", "--port", "-m", "dir"}, "--host <HOST>"},
        {{"-m", "--port", "9000"}, "--model-dir <MODEL_DIR>"},
        {{"-m", "-p", "9000"}, "--model-dir <MODEL_DIR>"},
        {{"-m", "x", "-p", "-1"}, "--port <PORT>"},
        {{"-m", "x", "--port", "-m", "y"}, "--port <PORT>"},
        {{"-m", "x", "--host", "-"}, ""},  // a lone dash is a value
        {{"-m", "--help"}, "--model-dir <MODEL_DIR>"},
        {{"-m", "x", "--model-name", "--"}, "--model-name <MODEL_NAME>"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{"tarnwick-server"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        const auto parsed = parse_command_line(argv);
        // An empty option marks the one row expected to parse, whose host is a lone dash.
        if (c.option.empty()) {
            ASSERT_TRUE(std::holds_alternative<Args>(parsed)) << std::get<CliExit>(parsed).text;
            EXPECT_EQ(std::get<Args>(parsed).host, "-");
            continue;
        }
        // Shows the parsed model directory if the parser unexpectedly succeeded.
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed)) << std::get<Args>(parsed).model_dir;
        const auto& exit = std::get<CliExit>(parsed);
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(exit.text,
                  "error: a value is required for '" + c.option +
                      "' but none was supplied\n\nUsage: tarnwick-server [OPTIONS] --model-dir <MODEL_DIR>\n\n"
                      "For more information, try '--help'.\n");
    }
    // An earlier unexpected word is still the error reported.
    const auto parsed = parse({"--verbose", "-m", "--port"});
    // Errors are reported in word order: --verbose comes before the dangling --port, so its
    // message is the one returned.
    ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
    EXPECT_TRUE(std::get<CliExit>(parsed).text.starts_with("error: unexpected argument '--verbose' found\n"))
        << std::get<CliExit>(parsed).text;
}

}  // namespace
