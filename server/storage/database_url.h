#pragma once
// Where the server keeps its data, as given by --database.
//
//   url := "sqlite:" path          an SQLite file, created with its directory when missing

#include <string>
#include <string_view>

namespace server::storage {

struct DatabaseUrl {
    enum class Scheme { Sqlite };
    Scheme scheme = Scheme::Sqlite;
    std::string path;
};

// Throws std::invalid_argument, with a message fit for the user, when `url` names no database
// this server can open.
DatabaseUrl parseDatabaseUrl(std::string_view url);

}  // namespace server::storage
