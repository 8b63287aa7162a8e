#pragma once
// A database of one test's own, of each kind the server keeps its table in, with what a test
// needs to set a scene behind the server's back and to look at what the server left.
//
//   class ProviderTest : public ::testing::TestWithParam<TestDatabaseKind> { ... };
//   INSTANTIATE_TEST_SUITE_P(Databases, ProviderTest,
//                            ::testing::Values(sqliteDatabase(), postgresDatabase()),
//                            testDatabaseName);
//
//   const std::unique_ptr<TestDatabase> database = GetParam().make();
//   config.args = {"--database", database->url()};
//   database->execute("DELETE FROM pictures");
//
// The PostgreSQL kinds each use a schema of their own in the test cluster (postgres_schema.h):
// without a cluster, make() throws and the test fails.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tovimar::test {

// The picture table: each key with its picture, or NULL.
using Pictures = std::map<std::int64_t, std::optional<std::string>>;

class TestDatabase {
  public:
    virtual ~TestDatabase() = default;

    // What tovimar-server --database takes for it.
    virtual std::string url() const = 0;
    // Runs `sql` directly, as another program would. Throws std::runtime_error.
    virtual void execute(const std::string& sql) const = 0;
    // The table "pictures" as the database holds it now.
    virtual Pictures pictures() const = 0;
    // How much the database has written so far for the table, committed or not: a test that
    // kills a server in the middle of an update waits on it.
    virtual std::uint64_t bytesWritten() const = 0;

    // What the database says, and the code it gives, when a key is taken.
    virtual std::string duplicateKeyMessage() const = 0;
    virtual std::int32_t duplicateKeyCode() const = 0;
    // How its SQL names a picture column's type, and writes `bytes` as a literal.
    virtual std::string blobType() const = 0;
    virtual std::string literal(std::string_view bytes) const = 0;
};

struct TestDatabaseKind {
    std::string name;
    std::function<std::unique_ptr<TestDatabase>()> make;
};

void PrintTo(const TestDatabaseKind& kind, std::ostream* out);

// An SQLite file in a temporary directory.
TestDatabaseKind sqliteDatabase();
// A schema in the test cluster, its sessions at PostgreSQL's default isolation level, READ
// COMMITTED, or at SERIALIZABLE, the level distributed engines that speak PostgreSQL's
// protocol give.
TestDatabaseKind postgresDatabase();
TestDatabaseKind postgresSerializableDatabase();

// A name for a parameterized test: the kind's.
inline std::string testDatabaseName(const ::testing::TestParamInfo<TestDatabaseKind>& info) {
    return info.param.name;
}

// The table "pictures" of the SQLite file `path`, opened read-only, once the file has passed
// SQLite's integrity check; a check that fails, or a file that does not open, fails the test
// and gives what could be read. A NULL picture reads as "".
std::map<int, std::string> intactSqliteTable(const std::filesystem::path& path);

}  // namespace tovimar::test
