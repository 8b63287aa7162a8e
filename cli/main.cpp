// tovimar-cli: the picture table's command-line client, over the same client library as the
// window. Failures print their message on standard error and exit with 1.

#include <iostream>

#include <CLI/CLI.hpp>

#include "ClientMethods1.h"
#include "cli/commands.h"
#include "remote/picture_client.h"
#include "support/huge_page_heap.h"
#include "wire/value.h"

int main(int argc, char** argv) {
    support::UseHugePageHeap(argv);
    CLI::App app{"Tovimar command-line client: talks to tovimar-server like the window does."};
    std::string host = "localhost";
    std::uint16_t port = remote::kServerPort;
    app.add_option("--host", host, "server host name or address")->capture_default_str();
    app.add_option("--port", port, "server TCP port")->capture_default_str();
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
        remote::PictureClient client(port, host);
        // Connect first, so that a server that is not there is reported before anything else.
        client.Connection().Open();
        if (list->parsed()) {
            cli::ListPictures(client.Table(), std::cout);
        } else if (remove->parsed()) {
            cli::DeletePicture(client.Table(), key);
        } else {
            TServerMethods1Client methods(client.Connection().DBXConnection());
            const std::u16string answer = echo->parsed()
                                              ? methods.EchoString(wire::utf8ToUtf16(text))
                                              : methods.ReverseString(wire::utf8ToUtf16(text));
            std::cout << wire::utf16ToUtf8(answer) << '\n';
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
