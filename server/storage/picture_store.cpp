/*
 * Holds the parts of PictureStore shared by every back end. apply() runs applyOnce() under
 * retryConflicts(). applyOnce() walks the changes through one back-end Update, rejects a change
 * that lacks its keys before the back end sees it, records each refusal, and commits only if the
 * rejection limit never tripped. openPictureStore() picks the SQLite or PostgreSQL store by the
 * URL's scheme.
 */
#include "server/storage/picture_store.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "server/storage/postgres_picture_store.h"
#include "server/storage/sqlite_picture_store.h"

namespace server::storage {

namespace {

// The key a change is found or made by, and whether every key it needs is there.
const std::optional<std::int64_t>& keyOf(const PictureChange& change) {
    // An Insert is made under its new key; a Modify or Delete is found by the key the client read.
    return change.kind == ChangeKind::Insert ? change.current.key : change.original.key;
}

bool hasKeys(const PictureChange& change) {
    switch (change.kind) {
        case ChangeKind::Insert:
            return change.current.key.has_value();
        case ChangeKind::Modify:
            // A Modify needs both keys, since it may move a row to a new key.
            return change.original.key && change.current.key;
        case ChangeKind::Delete:
            return change.original.key.has_value();
    }
    return false;
}

}  // namespace

ApplyResult PictureStore::apply(std::span<const PictureChange> changes, std::int32_t maxErrors) {
    // An empty change list succeeds without opening a transaction.
    if (changes.empty()) return {{}, true};
    ApplyResult result;
    // `result` is overwritten on each attempt, so rejections from an attempt ended by a conflict
    // do not accumulate.
    retryConflicts("cannot apply the changes", [&] { result = applyOnce(changes, maxErrors); });
    return result;
}

ApplyResult PictureStore::applyOnce(std::span<const PictureChange> changes,
                                    std::int32_t maxErrors) {
    ApplyResult result;
    const std::unique_ptr<Update> update = beginUpdate();
    for (const PictureChange& change : changes) {
        // SQLite would make up a key for a NULL one; no database gets to decide that.
        std::optional<Refusal> refusal =
            hasKeys(change)
                ? update->make(change)
                : Refusal{"Field '" + columns().key + "' must have a value", kKeyMissingCode};
        if (!refusal) continue;
        Rejection rejection{change.id, change.kind, std::move(*refusal), {}, false};
        if (const auto& key = keyOf(change)) {
            rejection.context = columns().key + " = " + std::to_string(*key);
        }
        // With maxErrors = 2, the checks see 0 and then 1 earlier rejections and tolerate them;
        // the third rejection sees 2 and aborts. With maxErrors = 0, the first rejection aborts.
        const bool limitless = maxErrors < 0;
        rejection.aborted =
            !limitless && result.rejections.size() >= static_cast<std::size_t>(maxErrors);
        result.rejections.push_back(std::move(rejection));
        // Leaving uncommitted rolls the whole update back.
        if (result.rejections.back().aborted) return result;
    }
    // Reached only when no rejection aborted. An exception from make() or commit() leaves the
    // update uncommitted.
    update->commit();
    result.committed = true;
    return result;
}

void PictureStore::retryConflicts(std::string_view what, const std::function<void()>& attempt) {
    // Each thread has its own generator, seeded once, so no locking is needed.
    thread_local std::minstd_rand random(std::random_device{}());
    for (int attempts = 1;; ++attempts) {
        try {
            attempt();
            return;
        } catch (const TransactionConflict& e) {
            // The 16th conflict gives up, after 15 waits.
            if (attempts == kMaxTransactionAttempts) {
                throw StorageError(
                    std::string(what) + " after " + std::to_string(attempts) +
                    " attempts, each ended by a concurrent transaction: " + e.what());
            }
            // Those that clashed once would clash again if they came back in step.
            const int ceilingMs = 1 << std::min(attempts, 7);
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<int>(0, ceilingMs * 1000)(random)));
        }
    }
}

std::unique_ptr<PictureStore> openPictureStore(const DatabaseUrl& url) {
    switch (url.scheme) {
        case DatabaseUrl::Scheme::Sqlite:
            return std::make_unique<SqlitePictureStore>(url.path);
        case DatabaseUrl::Scheme::Postgres:
            return std::make_unique<PostgresPictureStore>(url.connection);
    }
    // Reached only for a scheme value outside the enumerators.
    throw StorageError("unknown kind of database");
}

}  // namespace server::storage
