#include <csignal>

#include "server/log.h"
#include "server/options.h"
#include "server/server.h"
#include "support/huge_page_heap.h"

int main(int argc, char* argv[]) {
    support::UseHugePageHeap(argv);
    // Under a file-size limit (ulimit -f, LimitFSIZE=) a write past it would kill the server;
    // ignored, the write fails, and the database fails that one request with its message.
    std::signal(SIGXFSZ, SIG_IGN);
    const auto parsed = server::parseOptions(argc, argv);
    if (const int* exitCode = std::get_if<int>(&parsed)) return *exitCode;
    const server::Options& options = std::get<server::Options>(parsed);
    server::log::setLevel(options.logLevel);
    try {
        server::Server(options).run();
        return 0;
    } catch (const std::exception& e) {
        server::log::error(e.what());
        return 1;
    }
}
