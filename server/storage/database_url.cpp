/*
 * Turns the --database text into a DatabaseUrl and renders one back for the log. A "sqlite:"
 * prefix takes the rest as the file path. A PostgreSQL URI prefix, or text that opens like
 * keyword=value, is checked by libpq's PQconninfoParse and then kept verbatim. Anything else
 * throws std::invalid_argument, naming the scheme when there is one. describe() parses the
 * connection string again through libpq to list each setting that has a value, masking those that
 * libpq flags as hidden.
 */
#include "server/storage/database_url.h"

#include <libpq-fe.h>
#include <cctype>
#include <memory>
#include <stdexcept>

namespace server::storage {

namespace {

constexpr const char* kExpected =
    "expected sqlite:PATH, postgresql://... or a libpq keyword=value connection string";

// libpq's reading of a connection string, freed when it goes.
using ConninfoOptions = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

ConninfoOptions parsedConninfo(const std::string& conninfo) {
    char* error = nullptr;
    // On failure libpq returns null and may set `error`, a message it allocated and that PQfreemem
    // releases. A null `error` means libpq ran out of memory.
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (!options) {
        std::string reason = error ? error : "out of memory";
        PQfreemem(error);
        while (!reason.empty() && reason.back() == '\n') reason.pop_back();
        throw std::invalid_argument("not a PostgreSQL connection string: " + reason);
    }
    // From here the unique_ptr owns the array, and PQconninfoFree releases it.
    return {options, &PQconninfoFree};
}

// Whether `url` begins as libpq's keyword=value form does: a keyword, then "=".
bool isKeywordValueForm(std::string_view url) {
    // The keyword may only hold letters and underscores: "host=/run/x" and " dbname = p" pass,
    // while "foo:bar" does not.
    std::size_t i = url.find_first_not_of(" \t\n\r");
    const std::size_t start = i;
    while (i < url.size() && (std::isalpha(static_cast<unsigned char>(url[i])) || url[i] == '_')) {
        ++i;
    }
    // `i == start` also covers all-whitespace input, because `start` is then npos and the loop
    // never runs.
    if (i == start || i == std::string_view::npos) return false;
    // Whitespace between the keyword and '=' is allowed.
    i = url.find_first_not_of(" \t\n\r", i);
    return i != std::string_view::npos && url[i] == '=';
}

}  // namespace

DatabaseUrl parseDatabaseUrl(std::string_view url) {
    constexpr std::string_view kSqlite = "sqlite:";
    if (url.starts_with(kSqlite)) {
        const std::string_view path = url.substr(kSqlite.size());
        if (path.empty()) throw std::invalid_argument("\"sqlite:\" needs a file path after it");
        return {DatabaseUrl::Scheme::Sqlite, std::string(path), {}};
    }
    if (url.starts_with("postgresql://") || url.starts_with("postgres://") ||
        isKeywordValueForm(url)) {
        const std::string connection(url);
        // Parsed only for the check: the result is dropped, and a bad string throws before
        // anything is returned.
        parsedConninfo(connection);
        return {DatabaseUrl::Scheme::Postgres, {}, connection};
    }
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        throw std::invalid_argument("\"" + std::string(url) + "\" is not a database URL; " +
                                    kExpected);
    }
    throw std::invalid_argument("database scheme \"" + std::string(url.substr(0, colon)) +
                                "\" is not supported; " + kExpected);
}

std::string describe(const DatabaseUrl& url) {
    switch (url.scheme) {
        case DatabaseUrl::Scheme::Sqlite:
            return "sqlite:" + url.path;
        case DatabaseUrl::Scheme::Postgres:
            break;
    }
    std::string out = "PostgreSQL";
    const ConninfoOptions options = parsedConninfo(url.connection);
    // libpq ends the option array with an entry whose keyword is null; entries without a value are
    // skipped.
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
        if (!o->val) continue;
        out += ' ';
        out += o->keyword;
        out += '=';
        // libpq marks the settings it never shows, the password among them, with "*".
        out += std::string_view(o->dispchar) == "*" ? "********" : o->val;
    }
    return out;
}

}  // namespace server::storage
