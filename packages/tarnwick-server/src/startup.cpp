/*
 * Runs the server's start-up in a fixed order. It ignores SIGPIPE, raises the descriptor limit,
 * starts the runtime and installs logging. It then parses the command line, checks the model
 * directory and loads the model through the ModelService. Last, it builds the router, binds the
 * listener and runs the accept loop on the main context. Each failure is written to stderr and
 * ends the call with an exit status: 101 if the runtime cannot start, the parser's own status, or
 * 1 otherwise. The helpers choose the model name clients see and format errors together with their
 * causes.
 */
#include <tarnwick_server/startup.hpp>

#include <tarnwick/log.hpp>
#include <tarnwick/quote.hpp>
#include <tarnwick/utf8.hpp>
#include <tarnwick_server/cli.hpp>
#include <tarnwick_server/http/server.hpp>
#include <tarnwick_server/listener.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>

namespace tarnwick_server {
namespace {

namespace asio = boost::asio;

constexpr std::string_view log_target = "tarnwick_server";

void write_stderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Every connection holds a descriptor: the usual soft limit of 1,024 would cap the server far
// below what the system allows it. Quietly keeps the old limit when raising it is refused.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

// Any successful stat counts, so a path to a plain file passes this check too.
bool model_dir_exists(const std::filesystem::path& model_dir) {
    struct stat status {};
    return ::stat(model_dir.c_str(), &status) == 0;
}

std::string exposed_model_name(const std::filesystem::path& model_dir, const std::optional<std::string>& model_name) {
    if (model_name) return *model_name;
    // The last component that is not empty and not ".": a trailing ".." or none at all gives "qwen".
    std::string_view rest = model_dir.native();
    std::string_view last;
    while (!rest.empty()) {
        const auto slash = rest.rfind('/');
        const auto component = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
        // For "/data/chat-model/" the trailing slash yields an empty component, which is skipped,
        // so the name becomes "chat-model".
        if (component.empty() || component == ".") continue;
        last = component;
        break;
    }
    if (last.empty() || last == "..") return "qwen";
    // POSIX paths are raw bytes, so the component goes through lossy_utf8 before it becomes the
    // model name.
    return tarnwick::lossy_utf8(last);
}

std::string error_report(const tarnwick::Error& error) {
    std::string report = "Error: " + error.message();
    const auto& causes = error.causes();
    if (!causes.empty()) {
        report += "\n\nCaused by:";
        const bool numbered = causes.size() > 1;
        for (std::size_t n = 0; n < causes.size(); ++n) {
            report += '\n';
            // With several causes, each is numbered with the number right-aligned in five columns,
            // as in "    0: ". A single cause is indented four spaces instead. Continuation lines
            // of a multi-line cause use the same width, 7 or 4, so they line up under its text.
            report += numbered ? fmt::format("{:>5}: ", n) : std::string(4, ' ');
            const std::string indent(numbered ? 7 : 4, ' ');
            std::string_view text = causes[n];
            for (bool first = true;; first = false) {
                const auto newline = text.find('\n');
                if (!first) report += '\n' + indent;
                report.append(text.substr(0, newline));
                if (newline == std::string_view::npos) break;
                text.remove_prefix(newline + 1);
            }
        }
    }
    report += '\n';
    return report;
}

int run_server(std::span<const std::string> argv, ModelService& service) {
    // A write to a connection whose peer has gone must fail, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();

    // The runtime starts before any argument is looked at, so its failure exits with 101 whatever
    // the command line says.
    auto started = runtime::Runtime::start(runtime::Runtime::available_parallelism());
    if (!started) {
        write_stderr(fmt::format("Failed building the Runtime: {}\n", started.error().message()));
        return 101;
    }
    // started keeps ownership of the runtime for the whole call.
    auto& runtime = **started;

    tarnwick::log::install_from_environment();

    auto parsed = parse_command_line(argv);
    if (auto* exit = std::get_if<CliExit>(&parsed)) {
        if (exit->status == 0) {
            std::fwrite(exit->text.data(), 1, exit->text.size(), stdout);
            std::fflush(stdout);
        } else {
            write_stderr(exit->text);
        }
        return exit->status;
    }
    const Args& args = std::get<Args>(parsed);

    if (!model_dir_exists(args.model_dir)) {
        write_stderr(
            fmt::format("Error: Model directory {} not found\n", tarnwick::debug_quote(args.model_dir.native())));
        return 1;
    }
    std::string model_name = exposed_model_name(args.model_dir, args.model_name);

    tarnwick::log::info(log_target, "Loading model from {}...", tarnwick::debug_quote(args.model_dir.native()));
    if (auto loaded = service.load(args.model_dir); !loaded) {
        write_stderr(error_report(loaded.error()));
        return 1;
    }
    tarnwick::log::info(log_target, "Model loaded successfully as '{}'", model_name);

    const auto router = service.into_router(std::move(model_name), runtime);
    const std::string address = fmt::format("{}:{}", args.host, args.port);
    // A host name is looked up on the blocking pool, which is why the runtime has to exist before
    // binding.
    auto listener = bind_listener(runtime.main_context(), runtime.blocking_pool(), address);
    if (!listener) {
        write_stderr(error_report(listener.error()));
        return 1;
    }
    tarnwick::log::info(log_target, "Server listening on http://{}", address);

    asio::co_spawn(runtime.main_context(), http::accept_loop(runtime, *listener, router), asio::detached);
    // run_server does not return past this point; the main context drives the accept loop from
    // here on.
    for (;;) runtime.main_context().run();
}

}  // namespace tarnwick_server
