// The picture table behind its one interface. Every case runs against each back end through
// PictureStore alone, plus a little SQL of the back end's own to set the scene: SQLite, and
// PostgreSQL both at its default isolation level (READ COMMITTED) and at SERIALIZABLE, which
// distributed engines that speak PostgreSQL's protocol give.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include "server/storage/picture_store.h"
#include "support/temp_dir.h"
#include "tests/support/postgres_schema.h"
#include "tests/support/test_database.h"

namespace server::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using tovimar::test::PostgresSchema;
using tovimar::test::TempDir;
using tovimar::test::TestDatabase;
using tovimar::test::TestDatabaseKind;

// What a picture is in tests: NULL, or its bytes.
using Picture = std::optional<std::string>;
using Table = std::map<std::int64_t, Picture>;

// Changes borrow their pictures: `picture` must outlive the change.
PictureValue valueOf(std::optional<std::string_view> p) {
    // An absent optional becomes NULL and a present one becomes a picture of exactly those bytes,
    // even when there are none, so "" and NULL stay apart as the delete cases below require.
    return p ? PictureValue::of(*p) : PictureValue::null();
}

// An insert has no original side; its new side carries the key and the picture. The id is not used
// to find the row; it is what a rejection reports back as changeId.
PictureChange insert(std::uint32_t id, std::int64_t key, std::optional<std::string_view> picture) {
    return {id, ChangeKind::Insert, {}, {key, valueOf(picture)}};
}
// A delete carries only the row as the client read it. A `was` given by of() or null() must match
// the stored picture or the change is refused as changed; leftOut() skips that comparison.
PictureChange remove(std::uint32_t id, std::int64_t key, PictureValue was) {
    return {id, ChangeKind::Delete, {key, was}, {}};
}
// A modify carries both sides, so one change can move a row: a newKey different from key rekeys
// it, and a leftOut `now` leaves the stored picture as it was.
PictureChange modify(std::uint32_t id, std::int64_t key, PictureValue was, std::int64_t newKey,
                     PictureValue now) {
    return {id, ChangeKind::Modify, {key, was}, {newKey, now}};
}

// The store over a database of the test's own, empty at first; open() opens it again.
class PictureStoreTest : public ::testing::TestWithParam<TestDatabaseKind> {
  protected:
    // database_ is declared before store_, so it is made first and store_ opens on its URL; the
    // first open on the empty database makes the table. Destruction runs the other way, so the
    // store goes before its database.
    PictureStoreTest() : database_(GetParam().make()), store_(open()) {}

    std::unique_ptr<PictureStore> open() const {
        // Each call parses the URL again and opens a separate store on the same database, which
        // lets a second store stand for a second server.
        return openPictureStore(parseDatabaseUrl(database_->url()));
    }

    // The rows a snapshot lists.
    static std::vector<RowSummary> listed(PictureSnapshot& snapshot,
                                          std::optional<std::int64_t> after = std::nullopt,
                                          std::optional<std::size_t> limit = std::nullopt) {
        std::vector<RowSummary> out;
        // No after and no limit lists every row; the visitor is called once per row and collects
        // its summary.
        snapshot.rows(after, limit, [&out](const RowSummary& row) { out.push_back(row); });
        return out;
    }

    // The whole table as a fresh snapshot reads it.
    static Table contents(PictureStore& store) {
        Table out;
        // One snapshot serves both the listing and the reads, so every picture read belongs to the
        // row just listed.
        const auto snapshot = store.snapshot();
        snapshot->rows(std::nullopt, std::nullopt,
                       [&](const RowSummary& row) { out.emplace(row.key, read(*snapshot, row)); });
        return out;
    }
    Table contents() { return contents(*store_); }

    static Picture read(PictureSnapshot& snapshot, const RowSummary& row) {
        // A missing pictureSize means NULL. An empty picture has size 0, which still counts as
        // present and reads as "".
        if (!row.pictureSize) return std::nullopt;
        std::string bytes;
        // The callback receives the picture's size and returns where the bytes go; the string is
        // sized first so that its buffer can take them.
        snapshot.readPicture(row, [&](std::size_t size) {
            bytes.resize(size);
            return bytes.data();
        });
        return bytes;
    }

    // Empties the table and fills it with `rows`.
    void reset(const Table& rows) {
        // Plain SQL empties the table whatever it holds, without going through the store or its
        // rules about original values.
        database_->execute("DELETE FROM pictures");
        std::vector<PictureChange> changes;
        for (const auto& [key, picture] : rows) changes.push_back(insert(0, key, picture));
        // maxErrors 0 leaves no room for a rejection, so a committed update means every row of
        // `rows` went in.
        ASSERT_TRUE(store_->apply(changes, 0).committed);
    }

    std::unique_ptr<TestDatabase> database_;
    std::unique_ptr<PictureStore> store_;
};

TEST_P(PictureStoreTest, TheTableIsMadeAtTheFirstOpenAndKeepsItsRows) {
    // These are the column names the store gives a table it made itself.
    EXPECT_EQ(store_->columns().key, "Primary_key");
    EXPECT_EQ(store_->columns().picture, "Picture");
    EXPECT_TRUE(contents().empty());
    const PictureChange add = insert(1, 7, "seven");
    // {&add, 1} passes a span of exactly one change.
    ASSERT_TRUE(store_->apply({&add, 1}, 0).rejections.empty());

    // The first store is dropped before a second is opened, so the row is shown to outlast the
    // store that wrote it.
    store_.reset();
    const auto reopened = open();
    EXPECT_EQ(contents(*reopened), (Table{{7, "seven"}}));
}

TEST_P(PictureStoreTest, AnExistingTableIsServedUnderItsOwnColumnNames) {
    // The store is released before its table is dropped and made again underneath it.
    store_.reset();
    database_->execute("DROP TABLE pictures");
    // Upper-case quoted names differ from the store's own, so the store must find and use the
    // columns as declared.
    database_->execute("CREATE TABLE pictures (\"PRIMARY_KEY\" INTEGER PRIMARY KEY, \"PICTURE\" " +
                       database_->blobType() + ")");
    // literal() spells the two bytes in the back end's own syntax.
    database_->execute("INSERT INTO pictures VALUES (1, " + database_->literal("\x01\x02") + ")");
    store_ = open();
    EXPECT_EQ(store_->columns().key, "PRIMARY_KEY");
    EXPECT_EQ(store_->columns().picture, "PICTURE");

    // The modify's original picture is the exact stored bytes, so it matches even though the row
    // came from outside the store.
    const PictureChange changes[] = {insert(1, 2, "two"), modify(2, 1, PictureValue::of("\x01\x02"),
                                                                 1, PictureValue::of("one"))};
    EXPECT_TRUE(store_->apply(changes, 0).rejections.empty());
    EXPECT_EQ(contents(), (Table{{1, "one"}, {2, "two"}}));
}

TEST_P(PictureStoreTest, ATableWithoutEitherColumnIsRefusedByName) {
    store_.reset();
    database_->execute("DROP TABLE pictures");
    database_->execute("CREATE TABLE pictures (\"Primary_key\" INTEGER PRIMARY KEY, \"Photo\" " +
                       database_->blobType() + ")");
    try {
        // Opening must throw a StorageError that names the missing column; a store that opens
        // fails the case.
        open();
        FAIL() << "opened a table without a Picture column";
    } catch (const StorageError& e) {
        EXPECT_THAT(e.what(), HasSubstr("has no column Picture"));
    }
}

TEST_P(PictureStoreTest, SnapshotsListRowsInKeyOrderAndReadTheirPictures) {
    // 3 << 20 is 3,145,728 bytes. everyByte holds each byte value from 0 to 255 once, zero
    // included, so a reader that stops at a zero byte would be caught.
    const std::string large(3 << 20, 'L');
    std::string everyByte(256, '\0');
    for (int i = 0; i < 256; ++i) everyByte[static_cast<std::size_t>(i)] = static_cast<char>(i);
    // The rows hold a large picture (key 1), NULL (key 2), every byte value (key 3), an empty
    // picture (key 4) and a short one.
    reset({{3, everyByte}, {1, large}, {2, std::nullopt}, {4, ""}, {5, "five"}});
    const auto snapshot = store_->snapshot();

    const std::vector<RowSummary> all = listed(*snapshot);
    std::vector<std::int64_t> keys;
    for (const RowSummary& r : all) keys.push_back(r.key);
    EXPECT_THAT(keys, ElementsAre(1, 2, 3, 4, 5));
    // all[0] is key 1; its size is known from the listing, before any read.
    EXPECT_EQ(all[0].pictureSize, large.size());
    EXPECT_EQ(all[1].pictureSize, std::nullopt) << "NULL";
    EXPECT_EQ(all[3].pictureSize, 0u) << "empty, which is not NULL";
    EXPECT_EQ(read(*snapshot, all[0]), large);
    EXPECT_EQ(read(*snapshot, all[2]), everyByte);
    // Reading key 1 a second time, after key 3 was read, shows a picture can be read more than
    // once.
    EXPECT_EQ(read(*snapshot, all[0]), large) << "again, after another row";

    const auto keysOf = [](const std::vector<RowSummary>& rows) {
        std::vector<std::int64_t> out;
        for (const RowSummary& r : rows) out.push_back(r.key);
        return out;
    };
    // `after` is exclusive: after 2 gives 3, 4 and 5; with a limit of 1 only 3; after 5, the
    // largest key, nothing.
    EXPECT_THAT(keysOf(listed(*snapshot, std::nullopt, 2)), ElementsAre(1, 2));
    EXPECT_THAT(keysOf(listed(*snapshot, 2)), ElementsAre(3, 4, 5));
    EXPECT_THAT(keysOf(listed(*snapshot, 2, 1)), ElementsAre(3));
    EXPECT_TRUE(listed(*snapshot, 5).empty());
    // row() looks up one key; key 6 does not exist and gives nullopt rather than throwing.
    ASSERT_TRUE(snapshot->row(5).has_value());
    EXPECT_EQ(read(*snapshot, *snapshot->row(5)), "five");
    EXPECT_FALSE(snapshot->row(6).has_value());
}

// Listings longer than a page, which a back end may fetch while the rows before are visited:
// pictures read along the way, a listing its visitor ends early, and listings begun anywhere
// after it.
TEST_P(PictureStoreTest, ListingsOfManyPagesReadPicturesOnTheWayAndEndEarly) {
    // The recursive query yields k from 1 to 20,000 and each row is stored under k - 10, so the
    // keys run from -9 to 19,990. Only the key is inserted.
    constexpr std::size_t kRows = 20'000;  // keys -9 to 19,990
    database_->execute(
        "INSERT INTO pictures (\"Primary_key\") SELECT k - 10 FROM (WITH RECURSIVE n(k) AS "
        "(SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 20000) SELECT k FROM n) AS s");
    const Table pictures{{-9, "first"}, {8182, "at a page's end"}, {8183, ""}, {19990, "last"}};
    std::vector<PictureChange> changes;
    for (const auto& [key, picture] : pictures) {
        // A leftOut original is never compared, so these modifies find their rows whatever the
        // rows hold; the key stays the same and only the picture is set.
        changes.push_back(modify(0, key, PictureValue::leftOut(), key, valueOf(picture)));
    }
    ASSERT_TRUE(store_->apply(changes, 0).rejections.empty());
    const auto snapshot = store_->snapshot();

    std::vector<std::int64_t> keys;
    Table read;
    snapshot->rows(std::nullopt, std::nullopt, [&](const RowSummary& row) {
        keys.push_back(row.key);
        // pictureSize tests presence, not size, so key 8183's empty picture is read too and ends
        // up in `read` as "".
        if (row.pictureSize) read.emplace(row.key, PictureStoreTest::read(*snapshot, row));
    });
    ASSERT_EQ(keys.size(), kRows);
    EXPECT_EQ(keys.front(), -9);
    EXPECT_EQ(keys.back(), 19990);
    // greater_equal finds the first neighbouring pair whose earlier key is not smaller than the
    // later one; finding none means the keys strictly increase.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()), keys.end())
        << "in key order, each once";
    EXPECT_EQ(read, pictures);

    // An exception from the visitor must leave rows() unchanged; the listings after it show the
    // snapshot still works.
    EXPECT_THROW(snapshot->rows(std::nullopt, std::nullopt,
                                [](const RowSummary& row) {
                                    if (row.key == 100) throw std::runtime_error("enough");
                                }),
                 std::runtime_error);
    std::vector<std::int64_t> some;
    // The listing starts past key 8180 and stops after four rows: 8181 to 8184.
    for (const RowSummary& row : listed(*snapshot, 8180, 4)) some.push_back(row.key);
    EXPECT_THAT(some, ElementsAre(8181, 8182, 8183, 8184));
    // Keys above 10,000 run from 10,001 to 19,990, which is 9,990 rows.
    EXPECT_EQ(listed(*snapshot, 10'000).size(), 9990u);
    // A single-row lookup also tells an empty picture (size 0) from NULL.
    const std::optional<RowSummary> empty = snapshot->row(8183);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->pictureSize, 0u);
}

// Whatever a whole listing's visitor does with the snapshot between rows (reads the picture or
// not, asks for a row, lists again from within, ends the listing), the listing goes on in key
// order and each picture read is its row's.
TEST_P(PictureStoreTest, PicturesReadDuringAListingAreTheirRowsWhateverTheVisitorDoes) {
    // Key 8 is NULL, so it is listed but has no picture to read.
    reset({{1, "one"},
           {2, "two"},
           {3, "three"},
           {4, "four"},
           {5, "five"},
           {6, "six"},
           {7, "seven"},
           {8, std::nullopt},
           {9, "nine"}});
    const auto snapshot = store_->snapshot();
    Table read;
    std::vector<std::int64_t> nested;
    snapshot->rows(std::nullopt, std::nullopt, [&](const RowSummary& row) {
        // The visitor leaves key 4 unread; the listing must go on to key 5 all the same.
        if (row.key == 4) return;  // not read
        if (row.key == 6) {
            // Looking up key 1 in the middle of the listing must give its size: 3, the length of
            // "one".
            EXPECT_EQ(snapshot->row(1)->pictureSize, 3u);
        }
        if (row.key == 7) {
            // A listing from within the visitor starts after 7 and gives 8 and 9; the outer
            // listing must then carry on from key 8, not from where the inner one stopped.
            for (const RowSummary& r : listed(*snapshot, 7)) nested.push_back(r.key);
        }
        // This collects every picture that is read; keys 4 (skipped) and 8 (NULL) stay out of
        // `read`.
        if (row.pictureSize) read.emplace(row.key, PictureStoreTest::read(*snapshot, row));
    });
    EXPECT_EQ(read, (Table{{1, "one"},
                           {2, "two"},
                           {3, "three"},
                           {5, "five"},
                           {6, "six"},
                           {7, "seven"},
                           {9, "nine"}}));
    EXPECT_THAT(nested, ElementsAre(8, 9));

    // The first row visited is key 1, which must read as "one"; the throw then ends the listing
    // after that one row.
    EXPECT_THROW(snapshot->rows(std::nullopt, std::nullopt,
                                [&](const RowSummary& row) {
                                    EXPECT_EQ(PictureStoreTest::read(*snapshot, row), "one");
                                    throw std::runtime_error("enough");
                                }),
                 std::runtime_error);
    // The lookup and read of key 4 go through the same snapshot after its listing was cut short.
    EXPECT_EQ(PictureStoreTest::read(*snapshot, *snapshot->row(4)), "four")
        << "after a listing its visitor ended";
    EXPECT_EQ(listed(*snapshot, 7).size(), 2u);
}

TEST_P(PictureStoreTest, ASnapshotKeepsItsViewWhileAnUpdateCommits) {
    reset({{1, "one"}, {2, "two"}});
    // The snapshot and its listing are taken before the delete commits.
    const auto before = store_->snapshot();
    const std::vector<RowSummary> rows = listed(*before);

    // A leftOut original makes the delete succeed whatever key 1's picture is.
    const PictureChange gone = remove(1, 1, PictureValue::leftOut());
    ASSERT_TRUE(store_->apply({&gone, 1}, 0).committed);

    EXPECT_EQ(listed(*before).size(), 2u);
    // rows[0] is key 1's summary from before the commit; the old snapshot can still read that
    // row's picture.
    EXPECT_EQ(read(*before, rows[0]), "one") << "the deleted row, as the snapshot saw it";
    EXPECT_EQ(contents(), (Table{{2, "two"}})) << "a new snapshot sees the commit";
}

TEST_P(PictureStoreTest, AChangeFindsItsRowByKeyAndTheOriginalValuesItCarries) {
    const Table start{{1, "one"}, {2, "two"}, {3, std::nullopt}, {4, ""}};
    const auto leftOut = PictureValue::leftOut();
    const auto null = PictureValue::null();
    // PictureValue::of is taken as a plain function so that each case can be written briefly.
    const auto of = PictureValue::of;
    struct Case {
        const char* what;
        PictureChange change;
        // An empty rejectedWith means the change must be made; otherwise it is the error code
        // expected.
        std::optional<std::int32_t> rejectedWith;  // none: made
        Table after;
    };
    // The duplicate-key code depends on the back end; the code for a row that is missing or
    // changed is the store's own.
    const std::int32_t duplicate = database_->duplicateKeyCode();
    const std::int32_t changed = kRecordChangedCode;
    // Each case starts again from `start`, so an `after` of start means the change left the table
    // untouched. Empty and NULL do not match each other, and a leftOut new picture keeps the
    // stored one.
    const Case cases[] = {
        {"insert",
         insert(1, 5, "five"),
         {},
         {{1, "one"}, {2, "two"}, {3, {}}, {4, ""}, {5, "five"}}},
        {"insert of a taken key", insert(1, 2, "again"), duplicate, start},
        {"insert without a key",
         {1, ChangeKind::Insert, {}, {std::nullopt, of("x")}},
         kKeyMissingCode,
         start},
        {"modify, picture as read",
         modify(1, 1, of("one"), 1, of("uno")),
         {},
         {{1, "uno"}, {2, "two"}, {3, {}}, {4, ""}}},
        {"modify, picture changed since", modify(1, 1, of("eins"), 1, of("uno")), changed, start},
        {"modify, picture left out of the original",
         modify(1, 1, leftOut, 1, of("uno")),
         {},
         {{1, "uno"}, {2, "two"}, {3, {}}, {4, ""}}},
        {"modify of the key alone keeps the picture",
         modify(1, 2, leftOut, 6, leftOut),
         {},
         {{1, "one"}, {6, "two"}, {3, {}}, {4, ""}}},
        {"modify onto a taken key", modify(1, 1, leftOut, 2, leftOut), duplicate, start},
        {"modify of a missing row", modify(1, 9, leftOut, 9, of("x")), changed, start},
        {"modify to NULL",
         modify(1, 1, of("one"), 1, null),
         {},
         {{1, {}}, {2, "two"}, {3, {}}, {4, ""}}},
        {"delete, picture as read", remove(1, 2, of("two")), {}, {{1, "one"}, {3, {}}, {4, ""}}},
        {"delete, picture changed since", remove(1, 2, of("zwei")), changed, start},
        {"delete, NULL as read", remove(1, 3, null), {}, {{1, "one"}, {2, "two"}, {4, ""}}},
        {"delete, empty where NULL is", remove(1, 3, of("")), changed, start},
        {"delete, NULL where empty is", remove(1, 4, null), changed, start},
        {"delete of a missing row", remove(1, 9, leftOut), changed, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset(start);
        // maxErrors -1 allows any number of rejections, so the update commits even when its one
        // change is refused.
        const ApplyResult result = store_->apply({&c.change, 1}, -1);
        EXPECT_TRUE(result.committed);
        if (c.rejectedWith) {
            ASSERT_EQ(result.rejections.size(), 1u);
            EXPECT_EQ(result.rejections[0].refusal.errorCode, *c.rejectedWith);
        } else {
            EXPECT_TRUE(result.rejections.empty()) << result.rejections[0].refusal.message;
        }
        EXPECT_EQ(contents(), c.after);
    }
}

TEST_P(PictureStoreTest, RejectionsCarryTheDatabasesMessageAndTheRow) {
    reset({{1, "one"}});
    // Three failing changes: an insert on a key that exists, a delete of a key that does not, and
    // an insert with no key.
    const PictureChange changes[] = {insert(7, 1, "again"),
                                     remove(8, 2, PictureValue::leftOut()),
                                     {9, ChangeKind::Insert, {}, {std::nullopt, {}}}};
    // With no limit all three are tried and reported, in the order the changes were given.
    const ApplyResult result = store_->apply(changes, -1);
    ASSERT_EQ(result.rejections.size(), 3u);
    const Rejection& duplicate = result.rejections[0];
    EXPECT_EQ(duplicate.changeId, 7u);
    EXPECT_EQ(duplicate.kind, ChangeKind::Insert);
    EXPECT_EQ(duplicate.refusal.message, database_->duplicateKeyMessage());
    // The context names the key column and the key of the change that was refused.
    EXPECT_EQ(duplicate.context, "Primary_key = 1");
    const Rejection& missing = result.rejections[1];
    EXPECT_EQ(missing.changeId, 8u);
    EXPECT_EQ(missing.kind, ChangeKind::Delete);
    EXPECT_EQ(missing.refusal.message, "Record not found or changed by another user");
    EXPECT_EQ(missing.context, "Primary_key = 2");
    // A keyless insert is refused with a message that names the key column.
    EXPECT_EQ(result.rejections[2].refusal.message, "Field 'Primary_key' must have a value");
}

TEST_P(PictureStoreTest, MaxErrorsDecidesWhetherTheUpdateIsKept) {
    const Table start{{1, "one"}};
    // Two of the five changes are rejected: ids 2 and 4.
    const PictureChange changes[] = {insert(1, 10, "ten"), insert(2, 1, "taken"),
                                     insert(3, 11, "eleven"), remove(4, 99, PictureValue::null()),
                                     insert(5, 12, "twelve")};
    const Table applied{{1, "one"}, {10, "ten"}, {11, "eleven"}, {12, "twelve"}};
    struct Case {
        std::int32_t maxErrors;
        std::vector<std::uint32_t> rejected;
        std::vector<bool> aborted;
        bool committed;
    };
    // A negative maxErrors means no limit. 0: the first rejection (id 2) goes over the limit, is
    // marked aborted, and id 4 is never tried. 1: id 2 is allowed, id 4 goes over and aborts. 2:
    // both fit, so the update commits.
    const Case cases[] = {
        {-1, {2, 4}, {false, false}, true},
        {-7, {2, 4}, {false, false}, true},
        {0, {2}, {true}, false},
        {1, {2, 4}, {false, true}, false},
        {2, {2, 4}, {false, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxErrors);
        reset(start);
        const ApplyResult result = store_->apply(changes, c.maxErrors);
        std::vector<std::uint32_t> rejected;
        std::vector<bool> aborted;
        for (const Rejection& r : result.rejections) {
            rejected.push_back(r.changeId);
            aborted.push_back(r.aborted);
        }
        EXPECT_EQ(rejected, c.rejected);
        EXPECT_EQ(aborted, c.aborted);
        EXPECT_EQ(result.committed, c.committed);
        // Whichever case it is, the table holds either every change made or none of them.
        EXPECT_EQ(contents(), c.committed ? applied : start) << "all of the update or none of it";
    }
}

TEST_P(PictureStoreTest, OfManyThreadsDeletingOneRowOneFindsIt) {
    reset({{1, "one"}});
    constexpr int kThreads = 4;
    // Each thread writes only its own slot, and the jthreads join when the inner block ends,
    // before the results are read.
    std::vector<ApplyResult> results(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // Each delete carries "one" as read. Once one delete commits, the others find no
                // row and are refused as changed.
                const PictureChange change = remove(1, 1, PictureValue::of("one"));
                results[static_cast<std::size_t>(i)] = store_->apply({&change, 1}, -1);
            });
        }
    }
    int made = 0;
    for (const ApplyResult& r : results) {
        if (r.rejections.empty()) {
            ++made;
        } else {
            EXPECT_EQ(r.rejections[0].refusal.errorCode, kRecordChangedCode);
        }
    }
    EXPECT_EQ(made, 1) << "one delete finds the row; the others find it gone";
    EXPECT_TRUE(contents().empty());
}

TEST_P(PictureStoreTest, ANewPictureIsKeyedOnePastTheLargestKey) {
    // With no rows the first key is 1, and the next is 2.
    EXPECT_EQ(store_->insertWithNextKey("first"), 1);
    EXPECT_EQ(store_->insertWithNextKey(""), 2) << "an empty picture is a picture";
    reset({{-5, "below"}, {41, "gap"}});
    // Only the largest key counts: with -5 and 41 stored, the new key is 42, and the gap below is
    // not filled.
    EXPECT_EQ(store_->insertWithNextKey("next"), 42);
    EXPECT_EQ(contents(), (Table{{-5, "below"}, {41, "gap"}, {42, "next"}}));

    // With a row at kLargestKey there is no key above it. The call must throw naming that key and
    // store nothing.
    reset({{kLargestKey, "last"}});
    try {
        store_->insertWithNextKey("one too many");
        ADD_FAILURE() << "stored a key that clients cannot read";
    } catch (const StorageError& e) {
        EXPECT_THAT(e.what(), HasSubstr("no key is left above Primary_key = 2147483647"));
    }
    EXPECT_EQ(contents(), (Table{{kLargestKey, "last"}})) << "nothing is stored";
}

// Two stores on one database stand for two servers: uploads of one take turns, those of the
// other meet them in the database.
TEST_P(PictureStoreTest, NewPicturesFromManyThreadsAndStoresEachGetAKeyOfTheirOwn) {
    // A second store on the same database stands for a second server.
    const std::unique_ptr<PictureStore> other = open();
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // Even-numbered threads use store_ and odd-numbered ones use `other`, so both stores
            // upload at once.
            PictureStore& store = i % 2 ? *other : *store_;
            threads.emplace_back([&store, i] {
                for (int n = 0; n < kEach; ++n) {
                    store.insertWithNextKey(std::to_string(i) + "/" + std::to_string(n));
                }
            });
        }
    }
    const Table stored = contents();
    // 100 distinct keys with the smallest 1 and the largest 100 can only be exactly 1 to 100.
    ASSERT_EQ(stored.size(), std::size_t{kThreads * kEach});
    EXPECT_EQ(stored.begin()->first, 1);
    EXPECT_EQ(stored.rbegin()->first, kThreads * kEach) << "no key skipped or taken twice";
}

// Each update writes both rows, half of them in one order and half in the other, so that
// updates of different stores wait for each other's rows (a deadlock, or at SERIALIZABLE a
// serialisation failure, where the database allows them at once). Every one must be made,
// whole: the rows always hold the pictures of one update.
TEST_P(PictureStoreTest, UpdatesThatClashAreMadeAgainWholeAndNoneIsLost) {
    reset({{1, "start"}, {2, "start"}});
    const std::unique_ptr<PictureStore> other = open();
    constexpr int kThreads = 4;
    constexpr int kEach = 15;
    std::atomic<int> made{0};
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            PictureStore& store = i % 2 ? *other : *store_;
            threads.emplace_back([&store, &made, i] {
                for (int n = 0; n < kEach; ++n) {
                    const std::string tag = std::to_string(i) + "/" + std::to_string(n);
                    const auto now = PictureValue::of(tag);
                    PictureChange both[] = {modify(1, 1, PictureValue::leftOut(), 1, now),
                                            modify(2, 2, PictureValue::leftOut(), 2, now)};
                    // Threads 2 and 3 write row 2 first. Thread 2 is on store_ and thread 3 on
                    // `other`, so each store runs one update in each order.
                    if (i >= kThreads / 2) std::swap(both[0], both[1]);
                    // maxErrors 0 counts a clash only as made if apply tried the update again
                    // itself, since a single rejection would void the update.
                    const ApplyResult result = store.apply(both, 0);
                    if (result.committed && result.rejections.empty()) ++made;
                }
            });
        }
    }
    // 4 threads × 15 updates = 60, every one made.
    EXPECT_EQ(made, kThreads * kEach);
    const Table after = contents();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NE(after.at(1), "start");
    // Both rows hold the same tag only if no update's two writes were split by another's.
    EXPECT_EQ(after.at(1), after.at(2)) << "both rows from the update that came last";
}

// SQLite finds a picture by its row's rowid, which is the key itself only for an INTEGER
// PRIMARY KEY. Rows are inserted out of key order, so that any other key differs from its rowid.
TEST(SqlitePictureStoreTest, PicturesAreFoundWhateverTheKeyColumnIsDeclaredAs) {
    // Only the first declaration makes the key the rowid itself; INT, DESC, UNIQUE and a composite
    // key all leave a rowid of its own.
    const char* const declarations[] = {
        "Primary_key INTEGER PRIMARY KEY, Picture BLOB",
        "Primary_key INT PRIMARY KEY, Picture BLOB",
        "Primary_key INTEGER PRIMARY KEY DESC, Picture BLOB",
        "Primary_key INTEGER, Picture BLOB, PRIMARY KEY (Primary_key DESC)",
        "Primary_key INTEGER NOT NULL UNIQUE, Picture BLOB",
        "Primary_key INTEGER, Picture BLOB, Caption TEXT, PRIMARY KEY (Primary_key, Caption)",
    };
    for (const char* declaration : declarations) {
        SCOPED_TRACE(declaration);
        // A fresh SQLite database for each declaration, so the tables never meet.
        const std::unique_ptr<TestDatabase> database = tovimar::test::sqliteDatabase().make();
        database->execute(std::string("CREATE TABLE pictures (") + declaration + ")");
        // A text stored by another writer is listed and read as its bytes.
        database->execute(
            "INSERT INTO pictures (Primary_key, Picture) VALUES "
            "(30, x'3030'), (10, 'h\xc3\xa9llo'), (20, NULL), (40, '')");
        // The store opens a table it did not make, under any of these declarations.
        const auto store = openPictureStore(parseDatabaseUrl(database->url()));
        const auto snapshot = store->snapshot();
        std::map<std::int64_t, Picture> read;
        snapshot->rows(std::nullopt, std::nullopt, [&](const RowSummary& row) {
            Picture picture;
            if (row.pictureSize) {
                picture.emplace();
                snapshot->readPicture(row, [&](std::size_t size) {
                    picture->resize(size);
                    return picture->data();
                });
                // The size the listing gives must equal the bytes read, for text as well as for
                // blobs.
                EXPECT_EQ(*row.pictureSize, picture->size()) << "listed as read, key " << row.key;
            }
            read.emplace(row.key, picture);
        });
        // The text row is read as its bytes, and the hex literal as the bytes the test expects.
        EXPECT_EQ(read, (Table{{10, "h\xc3\xa9llo"}, {20, std::nullopt}, {30, "00"}, {40, ""}}));
    }
}

// What an existing PostgreSQL table may be: any integer type for the key, bytea for the
// picture; nothing else is served.
TEST(PostgresPictureStoreTest, AnExistingTableNeedsAnIntegerKeyAndABytea) {
    struct Case {
        const char* columns;
        const char* refusal;  // none: served
    };
    // bigint and smallint keys are served, the latter under unquoted lower-case names; a text key
    // or a text picture is refused, each with a message that names its column.
    const Case cases[] = {
        {"\"Primary_key\" bigint PRIMARY KEY, \"Picture\" bytea", nullptr},
        {"primary_key smallint PRIMARY KEY, picture bytea", nullptr},
        {"\"Primary_key\" text PRIMARY KEY, \"Picture\" bytea",
         "its column Primary_key is not of an integer type"},
        {"\"Primary_key\" integer PRIMARY KEY, \"Picture\" text",
         "its column Picture is not of type bytea"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        PostgresSchema schema;
        schema.execute(std::string("CREATE TABLE pictures (") + c.columns + ")");
        const DatabaseUrl url{DatabaseUrl::Scheme::Postgres, {}, schema.conninfo()};
        if (c.refusal) {
            try {
                openPictureStore(url);
                ADD_FAILURE() << "served";
            } catch (const StorageError& e) {
                EXPECT_THAT(e.what(), HasSubstr(c.refusal));
            }
            continue;
        }
        // Key 7 holds two bytes; the upload that follows must therefore take key 8.
        schema.execute("INSERT INTO pictures VALUES (7, '\\x00ff'::bytea)");
        const auto store = openPictureStore(url);
        EXPECT_EQ(store->insertWithNextKey("eight"), 8);
        const std::string stored("\0\xff", 2);
        // The original holds exactly the two stored bytes, so the delete matches.
        const PictureChange gone = remove(1, 7, PictureValue::of(stored));
        EXPECT_TRUE(store->apply({&gone, 1}, 0).rejections.empty());
        EXPECT_EQ(schema.pictures(), (Table{{8, "eight"}}));

        // A row inserted behind the store's back must show in a snapshot taken afterwards, listed
        // before key 8 and with no size; "eight" has size 5.
        schema.execute("INSERT INTO pictures VALUES (-3, NULL)");
        const auto snapshot = store->snapshot();
        std::vector<std::pair<std::int64_t, std::optional<std::uint64_t>>> listed;
        snapshot->rows(std::nullopt, std::nullopt,
                       [&](const RowSummary& r) { listed.emplace_back(r.key, r.pictureSize); });
        EXPECT_THAT(listed, ElementsAre(Pair(-3, std::nullopt), Pair(8, 5u)));
    }
}

// A whole listing reads the table as it lies where the database scans ranges of blocks, and
// by key where it does not (as with enable_tidscan off): the same rows in key order either way,
// from a table whose rows lie out of key order over more than one range.
TEST(PostgresPictureStoreTest, AWholeListingIsInKeyOrderHoweverTheRowsLie) {
    // The empty options leave the planner as it is; the second turns TID scans off, so the store
    // must list by key.
    for (const char* options : {"", "-c enable_tidscan=off"}) {
        SCOPED_TRACE(*options ? options : "ranges of blocks");
        PostgresSchema schema(options);
        schema.execute(
            "CREATE TABLE pictures (\"Primary_key\" integer PRIMARY KEY, \"Picture\" bytea)");
        // 30,011 keys in a scattered order; some rows moved by an update, some deleted.
        schema.execute(
            "INSERT INTO pictures SELECT (g * 7919) % 30011 - 100, '\\x0102'::bytea "
            "FROM generate_series(1, 30011) AS g");
        schema.execute("UPDATE pictures SET \"Picture\" = NULL WHERE \"Primary_key\" % 97 = 0");
        schema.execute("DELETE FROM pictures WHERE \"Primary_key\" % 89 = 0");
        // With the size in 8192-byte blocks, the table must span more than 128 of them.
        ASSERT_GT(std::stoi(schema.value("SELECT pg_relation_size('pictures') / 8192")), 128);

        const auto store = openPictureStore({DatabaseUrl::Scheme::Postgres, {}, schema.conninfo()});
        const auto snapshot = store->snapshot();
        Table expected;
        // What the test expects is read from the database itself, after the updates and deletes.
        for (const auto& [key, picture] : schema.pictures()) expected.emplace(key, picture);
        std::vector<std::pair<std::int64_t, std::optional<std::uint64_t>>> listed, wanted;
        for (const auto& [key, picture] : expected) {
            wanted.emplace_back(
                key, picture ? std::optional<std::uint64_t>(picture->size()) : std::nullopt);
        }
        snapshot->rows(std::nullopt, std::nullopt,
                       [&](const RowSummary& r) { listed.emplace_back(r.key, r.pictureSize); });
        EXPECT_EQ(listed, wanted);

        std::vector<std::int64_t> after;
        // A second listing in the same snapshot starts after key 29,800.
        snapshot->rows(29'800, std::nullopt, [&](const RowSummary& r) { after.push_back(r.key); });
        std::vector<std::int64_t> wantedAfter;
        for (auto i = expected.upper_bound(29'800); i != expected.end(); ++i) {
            wantedAfter.push_back(i->first);
        }
        EXPECT_EQ(after, wantedAfter) << "a second listing in the snapshot, from a key on";
    }
}

TEST(PostgresPictureStoreTest, ADatabaseThatCannotBeReachedFailsNamingItWithoutThePassword) {
    TempDir dir;
    // The host is an empty temporary directory, which libpq takes as a socket directory with no
    // server in it; connect_timeout bounds the wait.
    const std::string conninfo =
        "host=" + dir.path().string() + " dbname=nowhere password=secret connect_timeout=2";
    try {
        openPictureStore({DatabaseUrl::Scheme::Postgres, {}, conninfo});
        FAIL() << "opened a database that is not there";
    } catch (const StorageError& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot use database PostgreSQL"));
        EXPECT_THAT(e.what(), HasSubstr("dbname=nowhere"));
        EXPECT_THAT(e.what(), HasSubstr(dir.path().string()));
        // The message names the database, its dbname and its host, but never the password.
        EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("secret")));
    }
}

// A unique violation of an upload is taken for another server's upload of the same key, and
// tried again; one that never goes away is given up after a bounded number of attempts.
TEST(PostgresPictureStoreTest, AnUploadThatKeepsClashingIsGivenUpAfterBoundedAttempts) {
    PostgresSchema schema;
    schema.execute(
        "CREATE TABLE pictures (\"Primary_key\" integer PRIMARY KEY, \"Picture\" bytea UNIQUE)");
    const auto store = openPictureStore({DatabaseUrl::Scheme::Postgres, {}, schema.conninfo()});
    EXPECT_EQ(store->insertWithNextKey("same"), 1);
    try {
        store->insertWithNextKey("same");
        ADD_FAILURE() << "stored";
    } catch (const StorageError& e) {
        // The message gives the number of attempts and the database's own message for the clash.
        EXPECT_THAT(e.what(),
                    HasSubstr("after " + std::to_string(kMaxTransactionAttempts) + " attempts"));
        EXPECT_THAT(e.what(), HasSubstr("duplicate key value violates unique constraint "
                                        "\"pictures_Picture_key\""));
    }
    // Only the first upload is stored.
    EXPECT_EQ(schema.pictures(), (Table{{1, "same"}}));
}

TEST(PostgresPictureStoreTest, ConnectionsTheDatabaseClosedAreReplacedByFreshOnes) {
    PostgresSchema schema;
    const auto store = openPictureStore({DatabaseUrl::Scheme::Postgres, {}, schema.conninfo()});
    EXPECT_EQ(store->insertWithNextKey("one"), 1);
    // Each time the sessions are ended, the next upload, update and snapshot must each work on a
    // fresh connection.
    schema.endSessions();
    EXPECT_EQ(store->insertWithNextKey("two"), 2) << "an upload";
    schema.endSessions();
    const PictureChange add = insert(1, 3, "three");
    EXPECT_TRUE(store->apply({&add, 1}, 0).committed) << "an update";
    schema.endSessions();
    std::vector<std::int64_t> keys;
    store->snapshot()->rows(std::nullopt, std::nullopt,
                            [&](const RowSummary& row) { keys.push_back(row.key); });
    EXPECT_THAT(keys, ElementsAre(1, 2, 3)) << "a snapshot";
}

// Each TEST_P case runs once on SQLite, once on PostgreSQL at its default level, and once at
// SERIALIZABLE.
INSTANTIATE_TEST_SUITE_P(Databases, PictureStoreTest,
                         ::testing::Values(tovimar::test::sqliteDatabase(),
                                           tovimar::test::postgresDatabase(),
                                           tovimar::test::postgresSerializableDatabase()),
                         tovimar::test::testDatabaseName);

}  // namespace
}  // namespace server::storage
