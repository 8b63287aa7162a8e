#include "server/storage/database_url.h"

#include <stdexcept>

namespace server::storage {

DatabaseUrl parseDatabaseUrl(std::string_view url) {
    constexpr std::string_view kSqlite = "sqlite:";
    if (url.starts_with(kSqlite)) {
        const std::string_view path = url.substr(kSqlite.size());
        if (path.empty()) throw std::invalid_argument("\"sqlite:\" needs a file path after it");
        return {DatabaseUrl::Scheme::Sqlite, std::string(path)};
    }
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        throw std::invalid_argument("\"" + std::string(url) +
                                    "\" is not a database URL; expected sqlite:PATH");
    }
    throw std::invalid_argument("database scheme \"" + std::string(url.substr(0, colon)) +
                                "\" is not supported; expected sqlite:PATH");
}

}  // namespace server::storage
