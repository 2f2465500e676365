#pragma once

// Database files for the store and command-line tests: a raw connection beside
// the store's, databases as older versions left them, a large one, a spoiled
// page, and a snapshot that shows whether anything wrote to a file.

#include "digests.h"

#include "fileinfo/fileinfo.h"
#include "store/sqlitedatamodel.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

// A test's own connection on a database file, beside the store's: to build the
// databases older versions wrote, to look at what the store wrote, or to spoil a
// page of one.
class RawDatabase
{
public:
    using Row = std::vector<std::string>;
    using Rows = std::vector<Row>;

    explicit RawDatabase(const QString& path, bool create = false)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), nullptr);
    }
    ~RawDatabase() { sqlite3_close(db); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    int exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
    Rows rows(const std::string& sql) const
    {
        Rows result;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            return result;
        while (sqlite3_step(s) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                const unsigned char* t = sqlite3_column_text(s, i);
                row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
            }
            result.push_back(row);
        }
        sqlite3_finalize(s);
        return result;
    }
    // The first column of every row.
    Row column(const std::string& sql) const
    {
        Row result;
        for (const Row& row : rows(sql))
            result.push_back(row.front());
        return result;
    }
    int count(const std::string& sql) const
    {
        const Rows r = rows(sql);
        return r.empty() ? -1 : std::stoi(r.front().front());
    }
    sqlite3* db = nullptr;
};

// A database of schema version 1, 2 or 3 as those versions left it: the tables of
// the schema script, without the columns later versions added, and no indexes;
// or of version 4: today's schema without the journal's detail column.
inline bool createOldDatabase(const QString& path, int version)
{
    // Version 4: the journal, without the detail column that version 5 adds,
    // nor what version 8 brings: the SHA-256 column, the journal's chain and
    // the signatures, nor version 9's read start column.
    if (version == 4) {
        {
            SQLiteDataModel store(QFile::encodeName(path).toStdString());
            if (!store.canWrite())
                return false;
        }
        RawDatabase upgraded(path);
        return upgraded.db &&
               upgraded.exec("ALTER TABLE historys DROP COLUMN detail; ALTER TABLE files DROP COLUMN Sha256;"
                             " ALTER TABLE historys DROP COLUMN chain_prev; ALTER TABLE historys DROP COLUMN chain;"
                             " DROP TABLE signatures; ALTER TABLE files DROP COLUMN ReadStartNs;"
                             " UPDATE version SET version = '4';") == SQLITE_OK;
    }
    RawDatabase raw(path, true);
    if (!raw.db)
        return false;
    runSchemaScript(raw.db);
    std::string reshape;
    if (version == 1)
        reshape = "ALTER TABLE files DROP COLUMN FileDescription; UPDATE version SET version = '1';";
    else if (version == 3)
        reshape = "ALTER TABLE files ADD COLUMN VirusTotal; UPDATE version SET version = '3';";
    else if (version != 2)
        return false;
    return raw.exec(reshape) == SQLITE_OK && raw.count("SELECT count(*) FROM version;") == 1;
}

// A database of count files written through the store in one transaction:
// paths "/data/dir-NN/file-NNNNN.bin" (largeDatabasePath), three digests taking
// turns, every property filled, so that the tables span many pages.
inline QString largeDatabasePath(int i)
{
    return QString::asprintf("/data/dir-%02d/file-%05d.bin", i % 97, i);
}

inline bool createLargeDatabase(const QString& path, int count, const std::vector<std::string>& digests)
{
    SQLiteDataModel store(QFile::encodeName(path).toStdString());
    if (!store.canWrite() || digests.empty() || !store.beginTransaction())
        return false;
    for (int i = 0; i < count; ++i) {
        const std::string filePath = largeDatabasePath(i).toStdString();
        std::unique_ptr<FileInfo> record(createFileInfo(filePath, FileSystemLookup::Skip));
        std::vector<std::string> values;
        for (const std::string& key : propertyKeys())
            values.push_back(key + " of file " + std::to_string(i));
        values[0] = filePath;
        values[2] = "Match";
        record->setValues(values);
        store.addFile(*record, digests[static_cast<std::size_t>(i) % digests.size()]);
    }
    return store.commitTransaction() && !store.writeFailed();
}

// What a file looks like on disk: its bytes and its modification time to the
// nanosecond, so that a test can show that nothing wrote to it, not even the same bytes.
struct FileSnapshot
{
    bool exists = false;
    QByteArray bytes;
    qint64 mtimeNs = 0;

    static FileSnapshot of(const QString& path)
    {
        FileSnapshot snapshot;
        struct stat info;
        QFile file(path);
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !file.open(QIODevice::ReadOnly))
            return snapshot;
        snapshot.exists = true;
        snapshot.bytes = file.readAll();
        snapshot.mtimeNs = static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        return snapshot;
    }
    bool operator==(const FileSnapshot& other) const
    {
        return exists == other.exists && bytes == other.bytes && mtimeNs == other.mtimeNs;
    }
};

// QCOMPARE's description of a snapshot when two differ.
inline char* toString(const FileSnapshot& snapshot)
{
    if (!snapshot.exists)
        return qstrdup("no such file");
    const QByteArray digest = sha1Hex(snapshot.bytes);
    return qstrdup(QByteArray(QByteArray::number(snapshot.bytes.size()) + " bytes, sha1 " + digest + ", mtime " +
                              QByteArray::number(snapshot.mtimeNs) + " ns")
                       .constData());
}

// The first match of pattern in the middle cell of a b-tree leaf page (as
// spoilLeafPages answers it): a key really stored on that page, not a stale copy
// in its free space.
inline QString textOfMiddleCell(const QByteArray& page, const QRegularExpression& pattern)
{
    if (page.size() < 8)
        return QString();
    const auto byte = [&page](int i) { return static_cast<unsigned char>(page.at(i)); };
    const int cells = byte(3) << 8 | byte(4);
    const int pointer = 8 + 2 * (cells / 2);
    if (cells == 0 || pointer + 1 >= page.size())
        return QString();
    const int cell = byte(pointer) << 8 | byte(pointer + 1);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(page), cell);
    return match.hasMatch() ? match.captured() : QString();
}

// Spoils one leaf page in the middle of every b-tree that holds or indexes the
// rows of table (its header's page type becomes one SQLite does not know), so
// that any full read of the table, through whichever index, fails with
// SQLITE_CORRUPT after having read part of it. An index with fewer than three
// leaves is left whole. Answers the spoiled pages as they were before, the
// table's first, for a test that wants a key stored on one; empty when the table
// has fewer than three leaves or this SQLite lacks the dbstat table.
inline std::vector<QByteArray> spoilLeafPages(const QString& path, const std::string& table)
{
    std::vector<long long> pages;
    long long pageSize = 0;
    {
        RawDatabase raw(path);
        pageSize = raw.count("PRAGMA page_size;");
        const RawDatabase::Row names = raw.column("SELECT name FROM sqlite_master WHERE tbl_name = '" + table +
                                                  "' AND rootpage > 0 ORDER BY type = 'index', rowid;");
        for (const std::string& name : names) {
            // dbstat lists the pages in key order: the middle leaf has rows before and after it.
            const RawDatabase::Row leaves = raw.column("SELECT pageno FROM dbstat WHERE name = '" + name +
                                                       "' AND pagetype = 'leaf' ORDER BY path;");
            // An index too small to have a middle (one of few rows) is left whole; the table must have one.
            if (leaves.size() < 3 && name != table)
                continue;
            if (leaves.size() < 3)
                return {};
            pages.push_back(std::stoll(leaves[leaves.size() / 2]));
        }
    }
    std::vector<QByteArray> before;
    QFile file(path);
    if (pages.empty() || pageSize <= 0 || !file.open(QIODevice::ReadWrite))
        return {};
    for (const long long page : pages) {
        const qint64 offset = (page - 1) * pageSize;
        if (!file.seek(offset))
            return {};
        before.push_back(file.read(pageSize));
        if (!file.seek(offset) || file.write("\xff\xff\xff\xff", 4) != 4)
            return {};
    }
    return before;
}
