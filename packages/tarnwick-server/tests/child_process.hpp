#pragma once
// Starting the server binaries as child processes, for process tests and benchmarks; no test
// framework needed.

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tarnwick_server::testing {

// A loopback port that was free a moment ago.
inline std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Starts `executable` with `args` (argv[0] first), standard input from /dev/null, standard output
// into `out` and, when given, standard error into `err`, and no other inherited descriptor. The
// environment is this process's without SPDLOG_LEVEL and NO_COLOR, then `env_overrides`.
inline pid_t spawn_process(const char* executable, std::vector<std::string> args,
                           const std::vector<std::string>& env_overrides, const std::filesystem::path& out,
                           const std::filesystem::path& err = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err.empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // descriptor limits in tests count from here

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with("SPDLOG_LEVEL=") || entry.starts_with("NO_COLOR=")) continue;
        env.emplace_back(entry);
    }
    env.insert(env.end(), env_overrides.begin(), env_overrides.end());
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (auto& s : strings) list.push_back(s.data());
        list.push_back(nullptr);
        return list;
    };
    auto argv = pointers(args);
    auto envp = pointers(env);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, executable, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("cannot start ") + executable);
    return pid;
}

}  // namespace tarnwick_server::testing
