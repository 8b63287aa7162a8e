// tovimar-cli: the picture table's command-line client, over the same client library as the
// window. Failures print their message on standard error and exit with 1.

#include <iostream>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/session.h"
#include "platform/rtl/huge_page_heap.h"
#include "wire/value.h"

int main(int argc, char** argv) {
    rtl::UseHugePageHeap(argv);
    CLI::App app{"Tovimar command-line client: talks to tovimar-server like the window does."};
    cli::Endpoint endpoint;
    app.add_option("--host", endpoint.host, "server host name or address")->capture_default_str();
    app.add_option("--port", endpoint.port, "server TCP port")->capture_default_str();
    app.require_subcommand(1);

    std::string text;
    CLI::App* echo = app.add_subcommand("echo", "send TEXT to EchoString and print the answer");
    echo->add_option("TEXT", text, "text to send")->required();
    CLI::App* reverse =
        app.add_subcommand("reverse", "send TEXT to ReverseString and print the answer");
    reverse->add_option("TEXT", text, "text to send")->required();

    CLI::App* list = app.add_subcommand("list", "print each record's Primary_key and Picture size");
    std::int32_t key = 0;
    CLI::App* remove = app.add_subcommand("delete", "delete the record with key KEY");
    remove->add_option("KEY", key, "Primary_key of the record")->required();

    CLI11_PARSE(app, argc, argv);

    try {
        cli::Session session(endpoint);
        if (list->parsed()) {
            cli::ListPictures(session, std::cout);
        } else if (remove->parsed()) {
            cli::DeletePicture(session, key);
        } else {
            const std::string method = echo->parsed() ? "EchoString" : "ReverseString";
            std::cout << wire::utf16ToUtf8(session.CallTextMethod(method, wire::utf8ToUtf16(text)))
                      << '\n';
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
