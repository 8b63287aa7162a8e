#include "platform/rtl/huge_page_heap.h"
#include "server/log.h"
#include "server/options.h"
#include "server/server.h"

int main(int argc, char* argv[]) {
    rtl::UseHugePageHeap(argv);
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
