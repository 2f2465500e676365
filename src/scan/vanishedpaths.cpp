/*
 * Keeps the paths of vanished files by content hash, so that a file with the same content can be
 * matched to the path it may have come from. Entries start in a map in memory, and once their
 * number passes the limit they move to a temporary SQLite database. An entry the database refuses
 * stays in the map, so both stores can hold entries at once. Lookups therefore weigh the best of
 * each store by the same ordering, and removal tries the database first and then the map.
 */
#include "scan/vanishedpaths.h"

#include "scan/classifier.h"

#include <sqlite3.h>

#include <algorithm>

namespace {

std::string fileNameOf(const std::string& path)
{
    // A path without a slash is its own file name.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether a vanished path from, of file name fromSameName, beats best: the
// same file name first, then the first in byte order.
bool betterCandidate(const std::string& from, bool fromSameName, const std::string* best, bool bestSameName)
{
    // Any path beats no best at all. For a file named x.txt, b/x.txt beats a/y.txt despite its
    // later place in byte order, while a/x.txt beats b/x.txt.
    return !best || (fromSameName && !bestSameName) || (fromSameName == bestSameName && from < *best);
}

} // namespace

// Paths and names are bound as blobs: they are bytes, and blobs compare as
// memcmp does, which is the order std::string gives them in memory.
class VanishedPaths::Spill
{
public:
    ~Spill()
    {
        // Statements go before the connection, because sqlite3_close refuses to close while any
        // are left. Finalizing a null one does nothing, so this also cleans up after an open that
        // stopped halfway.
        for (sqlite3_stmt* statement : {insert, byName, byHash, remove})
            sqlite3_finalize(statement);
        // Never committed: closing drops the file with everything in it.
        sqlite3_close(db);
    }

    bool open()
    {
        // An empty name: a private database in a temporary file, removed on close.
        if (sqlite3_open_v2("", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            return false;
        // One transaction for the database's whole life: nothing is synced,
        // and pages beyond the cache go to the file instead of memory.
        const char* setUp = "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -8192;"
                            "CREATE TABLE vanished (hash TEXT NOT NULL, name BLOB NOT NULL, path BLOB NOT NULL,"
                            " sha256 TEXT NOT NULL);"
                            "CREATE INDEX vanished_name ON vanished (hash, name, path);"
                            "CREATE INDEX vanished_path ON vanished (hash, path);"
                            "BEGIN;";
        if (sqlite3_exec(db, setUp, nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        // An empty SHA-256 on either side counts as unknown and rules nothing out; two known ones
        // must be equal. The numbered parameter lets the one bound value serve both places.
        const char* const sha256Fits = "(length(?3) = 0 OR length(sha256) = 0 OR sha256 = ?3)";
        return prepare("INSERT INTO vanished (hash, name, path, sha256) VALUES (?1, ?2, ?3, ?4)", insert) &&
               prepare(std::string("SELECT path FROM vanished WHERE hash = ?1 AND name = ?2 AND path != ?4 AND ") +
                           sha256Fits + " ORDER BY path LIMIT 1",
                       byName) &&
               prepare(std::string("SELECT path FROM vanished WHERE hash = ?1 AND path != ?4 AND ") + sha256Fits +
                           " ORDER BY path LIMIT 1",
                       byHash) &&
               prepare("DELETE FROM vanished WHERE rowid ="
                       " (SELECT rowid FROM vanished WHERE hash = ?1 AND path = ?2 LIMIT 1)",
                       remove);
    }

    // Returns false when the row was not stored, which tells the caller to keep the entry in
    // memory.
    bool add(const std::string& hash, const std::string& path, const std::string& sha256)
    {
        const std::string name = fileNameOf(path);
        bindText(insert, 1, hash);
        bindBlob(insert, 2, name);
        bindBlob(insert, 3, path);
        bindText(insert, 4, sha256);
        return run(insert) == SQLITE_DONE;
    }

    // The best candidate here, as the list in memory would give it; false
    // when the database could not answer.
    bool candidate(const std::string& hash, const std::string& path, const std::string& sha256, std::string& found,
                   bool& sameName) const
    {
        // Cleared first, so that an empty result after a successful answer means no match.
        found.clear();
        const std::string name = fileNameOf(path);
        bindText(byName, 1, hash);
        bindBlob(byName, 2, name);
        bindText(byName, 3, sha256);
        bindBlob(byName, 4, path);
        int step = firstPath(byName, found);
        if (step == SQLITE_ROW) {
            sameName = true;
            return true;
        }
        // Anything but a row or a normal end is an error, and must not pass for a lack of
        // same-name paths.
        if (step != SQLITE_DONE)
            return false;
        // This query has no ?2, but the numbers match those of the by-name query, so the SHA-256
        // and path keep positions 3 and 4.
        bindText(byHash, 1, hash);
        bindText(byHash, 3, sha256);
        bindBlob(byHash, 4, path);
        step = firstPath(byHash, found);
        sameName = false;
        return step == SQLITE_ROW || step == SQLITE_DONE;
    }

    bool take(const std::string& hash, const std::string& path)
    {
        bindText(remove, 1, hash);
        bindBlob(remove, 2, path);
        // A delete that matches nothing also ends normally, so the change count tells whether a
        // row went. The subquery takes one row, so a duplicate entry survives.
        return run(remove) == SQLITE_DONE && sqlite3_changes(db) > 0;
    }

private:
    bool prepare(const std::string& sql, sqlite3_stmt*& statement)
    {
        return sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &statement, nullptr) == SQLITE_OK;
    }
    static void bindText(sqlite3_stmt* statement, int at, const std::string& text)
    {
        // SQLite makes its own copy, so the string need not outlive the call.
        sqlite3_bind_text(statement, at, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    static void bindBlob(sqlite3_stmt* statement, int at, const std::string& bytes)
    {
        // Never a null pointer: an empty blob must stay a blob, not NULL.
        sqlite3_bind_blob(statement, at, bytes.empty() ? "" : bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    static int run(sqlite3_stmt* statement)
    {
        const int step = sqlite3_step(statement);
        // The statement must be reset before its parameters can be bound again; the step's result
        // is kept first because it is what callers test.
        sqlite3_reset(statement);
        return step;
    }
    static int firstPath(sqlite3_stmt* statement, std::string& path)
    {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_ROW) {
            // The column's bytes are valid only until the reset below, so they are copied into
            // path before it.
            const void* bytes = sqlite3_column_blob(statement, 0);
            path.assign(static_cast<const char*>(bytes), std::size_t(sqlite3_column_bytes(statement, 0)));
        }
        sqlite3_reset(statement);
        return step;
    }

    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* byName = nullptr;
    sqlite3_stmt* byHash = nullptr;
    sqlite3_stmt* remove = nullptr;
};

// The limit counts entries, not bytes. With a limit of 2, the third entry held triggers the move.
VanishedPaths::VanishedPaths(std::size_t memoryLimit) : memoryLimit(memoryLimit) {}

// Defined here, where Spill is a complete type and can be destroyed.
VanishedPaths::~VanishedPaths() = default;

bool VanishedPaths::spilled() const
{
    return spill != nullptr;
}

void VanishedPaths::spillHeld()
{
    auto opened = std::make_unique<Spill>();
    if (!opened->open()) {
        // Remembered so that later additions do not try again; the entries remain in memory beyond
        // the limit.
        spillFailed = true;
        return;
    }
    // Whatever the database refuses stays in memory, where it is still found.
    for (auto entry = byHash.begin(); entry != byHash.end();) {
        std::vector<Vanished>& paths = entry->second;
        // The test itself does the storing: an entry is dropped from the list exactly when the
        // database accepted it.
        const auto kept = std::remove_if(paths.begin(), paths.end(), [&](const Vanished& vanished) {
            return opened->add(entry->first, vanished.path, vanished.sha256);
        });
        // Counted before the erase, while the gap still shows how many moved: of 5 paths with 3
        // stored, held falls by 3.
        held -= std::size_t(paths.end() - kept);
        paths.erase(kept, paths.end());
        entry = paths.empty() ? byHash.erase(entry) : std::next(entry);
    }
    // Handed over after the loop, so spilled() turns true once the entries have been offered to
    // the database.
    spill = std::move(opened);
}

void VanishedPaths::add(const std::string& hash, const std::string& path, const std::string& sha256)
{
    // A refused insert falls through to the map, even after the move.
    if (spill && spill->add(hash, path, sha256))
        return;
    byHash[hash].push_back(Vanished{path, sha256});
    ++held;
    if (!spill && !spillFailed && held > memoryLimit)
        spillHeld();
}

std::string VanishedPaths::candidate(const std::string& hash, const std::string& path, const std::string& sha256) const
{
    const std::string name = fileNameOf(path);
    std::string spilledBest;
    bool spilledSameName = false;
    const std::string* best = nullptr;
    bool bestSameName = false;
    // A database error is treated like no match, leaving the map's entries to decide alone.
    if (spill && spill->candidate(hash, path, sha256, spilledBest, spilledSameName) && !spilledBest.empty()) {
        best = &spilledBest;
        bestSameName = spilledSameName;
    }
    if (const auto found = byHash.find(hash); found != byHash.end()) {
        for (const Vanished& vanished : found->second) {
            const std::string& from = vanished.path;
            // The file's own path is no candidate, nor is one whose SHA-256 contradicts the one
            // given.
            if (from == path || sha256Differs(vanished.sha256, sha256))
                continue;
            const bool sameName = fileNameOf(from) == name;
            if (betterCandidate(from, sameName, best, bestSameName)) {
                // best points into the map or at the local string, so the return below hands back
                // a copy.
                best = &from;
                bestSameName = sameName;
            }
        }
    }
    return best ? *best : std::string();
}

bool VanishedPaths::take(const std::string& hash, const std::string& path)
{
    // A false answer covers both a missing row and a failed delete, so the map is searched either
    // way.
    if (spill && spill->take(hash, path))
        return true;
    const auto found = byHash.find(hash);
    if (found == byHash.end())
        return false;
    std::vector<Vanished>& paths = found->second;
    const auto at =
        std::find_if(paths.begin(), paths.end(), [&](const Vanished& vanished) { return vanished.path == path; });
    if (at == paths.end())
        return false;
    // Removes one entry per call, as the database does, so a path added twice must be taken twice.
    paths.erase(at);
    --held;
    // A hash with no paths left is dropped, so used-up hashes do not pile up in the map.
    if (paths.empty())
        byHash.erase(found);
    return true;
}
