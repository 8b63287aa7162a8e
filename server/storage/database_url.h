#pragma once
// Where the server keeps its data, as given by --database.
//
//   url := "sqlite:" path                   an SQLite file, created with its directory when
//                                           missing
//        | "postgresql://" ... | "postgres://" ...
//                                           a PostgreSQL database, as a libpq connection URI
//        | keyword "=" value ...            the same in libpq's keyword=value form, e.g.
//                                           "host=/run/postgresql dbname=pictures"
//
// A PostgreSQL connection string is checked here as libpq reads it, and handed to libpq as
// it is: every setting libpq knows (sslmode, passfile, options, ...) is the operator's to use.

#include <string>
#include <string_view>

namespace server::storage {

struct DatabaseUrl {
    enum class Scheme { Sqlite, Postgres };
    Scheme scheme = Scheme::Sqlite;
    std::string path;        // Sqlite: the file
    std::string connection;  // Postgres: the libpq connection string
};

// Throws std::invalid_argument, with a message fit for the user, when `url` names no database
// this server can open.
DatabaseUrl parseDatabaseUrl(std::string_view url);

// `url` for the log: every setting but the password.
std::string describe(const DatabaseUrl& url);

}  // namespace server::storage
