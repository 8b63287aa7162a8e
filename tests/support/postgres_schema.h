#pragma once
// A schema of its own, in the PostgreSQL cluster the tests are given, for one test: tests stay
// independent of each other and may run side by side.
//
//   PostgresSchema schema;                       // throws when there is no cluster
//   ServerConfig config;
//   config.args = {"--database", schema.uri()};  // the table is made in the schema
//   schema.execute("DELETE FROM pictures");
//
// The cluster is named by TOVIMAR_TEST_POSTGRES, a libpq connection string, which
// scripts/with-postgres sets. Without it the constructor throws, so that a machine without
// PostgreSQL fails these tests rather than skipping them. The schema and everything in it is
// dropped when the object goes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tovimar::test {

class PostgresSchema {
  public:
    // `options` joins the server settings the connection strings give every session
    // ("-c default_transaction_isolation=serializable"). Throws std::runtime_error.
    explicit PostgresSchema(const std::string& options = "");
    ~PostgresSchema();
    PostgresSchema(const PostgresSchema&) = delete;
    PostgresSchema& operator=(const PostgresSchema&) = delete;

    const std::string& name() const { return name_; }
    // Connection strings whose search_path is this schema alone, and whose sessions are named
    // after it: libpq's keyword=value form, and the same as a postgresql:// URI.
    const std::string& conninfo() const { return conninfo_; }
    const std::string& uri() const { return uri_; }

    // Runs `sql` (statements without parameters) in the schema. Throws std::runtime_error with
    // PostgreSQL's message.
    void execute(const std::string& sql) const;

    // Ends every session that connected through conninfo() or uri(), as a restart of
    // PostgreSQL would, and waits until they are gone.
    void endSessions() const;

    // The first value `sql` answers, as text. Throws std::runtime_error.
    std::string value(const std::string& sql) const;

    // The table "pictures" as the database holds it: key, and picture or NULL.
    std::map<std::int64_t, std::optional<std::string>> pictures() const;

  private:
    std::string name_;
    std::string base_;
    std::string conninfo_;
    std::string uri_;
};

}  // namespace tovimar::test
