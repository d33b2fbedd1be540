// Writes one event per level under a few targets, for the log tests to read back.
#include <tarnwick/log.hpp>

int main() {
    using namespace tarnwick::log;
    install_from_environment();
    for (const char* target : {"tarnwick_server", "tarnwick_core::model", "tarnwick_core::inference"}) {
        trace(target, "trace {}", 1);
        debug(target, "debug {}", 2);
        info(target, "info {}", 3);
        warn(target, "warn {}", 4);
        error(target, "error {}", 5);
    }
    write(Level::info, "fields", "with fields", {{"a", "1"}, {"b", "two"}});
    return 0;
}
