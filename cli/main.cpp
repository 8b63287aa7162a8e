// tovimar-cli: the picture table's command-line client, over the same client library as the
// window. Failures print their message on standard error and exit with 1.

#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "ClientMethods1.h"
#include "cli/commands.h"
#include "cli/terminal_progress.h"
#include "remote/picture_client.h"
#include "support/huge_page_heap.h"
#include "wire/value.h"

int main(int argc, char** argv) {
    // Called first, before the parser or the client allocates anything.
    support::UseHugePageHeap(argv);
    CLI::App app{"Tovimar command-line client: talks to tovimar-server like the window does."};
    std::string host = "localhost";
    std::uint16_t port = remote::kServerPort;
    app.add_option("--host", host, "server host name or address")->capture_default_str();
    // capture_default_str makes the help text show localhost and the default port.
    app.add_option("--port", port, "server TCP port")->capture_default_str();
    // Exactly one subcommand must be given, which is why echo and reverse can share `text`, delete
    // and export share `key`, and both send commands share `picture`.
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

    std::vector<std::string> files;
    CLI::App* add = app.add_subcommand("add", "store each image FILE as a new picture record");
    add->add_option("FILE", files, "image files of any format the decoders read")->required();

    std::string fileName;
    std::string directory;
    CLI::App* exporter = app.add_subcommand(
        "export",
        "write the picture of record KEY to FILE (.bmp as stored, - to standard "
        "output, other endings encoded), or with --all every picture to DIR/KEY.png");
    CLI::Option* all = exporter->add_option("--all", directory, "directory for every picture");
    // KEY and FILE cannot be combined with --all, but CLI11 cannot demand them when --all is
    // absent, hence the check after parsing.
    exporter->add_option("KEY", key, "Primary_key of the record")->excludes(all);
    exporter->add_option("FILE", fileName, "file to write, or -")->excludes(all);

    std::string picture;
    CLI::App* sendStream = app.add_subcommand(
        "send-stream", "hand FILE's picture to GetPicture as bytes, as \"Add by Stream\" does");
    sendStream->add_option("FILE", picture, "an image file")->required();
    CLI::App* sendString = app.add_subcommand(
        "send-string", "hand FILE's picture to GetString as text, as \"Add by StringStream\" does");
    sendString->add_option("FILE", picture, "an image file")->required();

    // On a parse error or --help, this returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);
    // An export with neither --all nor FILE exits with 2 before any connection is tried.
    if (exporter->parsed() && !all->count() && fileName.empty()) {
        std::cerr << "export: give KEY and FILE, or --all DIR\n";
        return 2;
    }

    // Long transfers show how far they have come, where someone is watching.
    std::optional<cli::TerminalProgress> transferProgress;
    // isatty answers 1 only when standard error is a terminal, so progress is not written into
    // redirected output.
    if (::isatty(STDERR_FILENO) == 1) transferProgress.emplace(std::cerr);

    try {
        // Everything that talks to the server sits in one try, so connection, DBX and command
        // errors all end as a message and exit code 1.
        remote::PictureClient client(port, host);
        // Connect first, so that a server that is not there is reported before anything else.
        client.Connection().Open();
        if (list->parsed()) {
            cli::ListPictures(client.Table(), std::cout);
        } else if (remove->parsed()) {
            cli::DeletePicture(client.Table(), key);
        } else if (add->parsed()) {
            // Progress is shown only for more than one file and only on a terminal.
            const bool progress = files.size() > 1 && ::isatty(STDERR_FILENO) == 1;
            // A single failed file makes the exit code 1, though the other files are still stored.
            return cli::AddPictures(client.Table(), files, std::cout, std::cerr, progress) == 0 ? 0
                                                                                                : 1;
        } else if (exporter->parsed()) {
            if (all->count())
                return cli::ExportAllPictures(client.Table(), directory, std::cerr) == 0 ? 0 : 1;
            cli::ExportPicture(client.Table(), key, fileName, std::cout);
        } else if (sendStream->parsed()) {
            cli::SendPictureAsStream(client.Connection().DBXConnection(), picture, std::cout);
        } else if (sendString->parsed()) {
            cli::SendPictureAsString(client.Connection().DBXConnection(), picture, std::cout);
        } else {
            // Reached only for echo or reverse, the two subcommands left; the text goes out as
            // UTF-16 and the answer comes back converted to UTF-8.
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
