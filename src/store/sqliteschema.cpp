// The SQLite store's schema: made from the script on a new file, brought up to
// this version on a file of an older one, and read around by a reader that
// must not change an older file.

#include "store/sqlbuilder.h"
#include "store/sqlitedatamodel.h"

#include <QFile>
#include <QString>
#include <QTextStream>

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <set>

void SQLiteDataModel::readOlderColumnsAsEmpty()
{
    // A database of an older version lacks columns that later versions added;
    // a reader must not upgrade it, so it reads them as empty instead.
    std::set<std::string> present;
    Statement info(connection, "PRAGMA table_info(files);");
    while (info && info.step() == SQLITE_ROW)
        present.insert(QString::fromStdString(info.columnText(1)).toLower().toStdString());
    for (std::string& column : columns) {
        if (column != "h.hash" && !present.count(QString::fromStdString(column).toLower().toStdString()))
            column = "''";
    }
    // A record of such a file holds no attributes and no stamp: NULL, as the
    // upgrade leaves them, reads as not known.
    for (std::string& column : attributeColumns) {
        if (!present.count(QString::fromStdString(column).toLower().toStdString()))
            column = "NULL";
    }
}

void runSchemaScript(sqlite3* connection)
{
    QFile script(QStringLiteral(":/data/create.sql"));
    if (!script.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (std::FILE* out = diagnosticStream())
            std::fprintf(out, "unable to open  file %s\n", script.fileName().toUtf8().constData());
        return;
    }
    // One transaction: a process killed half-way leaves an empty file, which the
    // next open gives the schema again, never a file with half of it.
    const bool grouped = sqlite3_exec(connection, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK;
    QTextStream in(&script);
    QString group;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.isEmpty()) {
            group += line;
            continue;
        }
        const QByteArray text = group.toUtf8();
        if (sqlite3_exec(connection, text.constData(), nullptr, nullptr, nullptr) != 0) {
            if (std::FILE* out = diagnosticStream())
                std::fprintf(out, "Table creation error [%s]\n", text.constData());
        }
        group.clear();
    }
    if (!group.isEmpty())
        sqlite3_exec(connection, group.toUtf8().constData(), nullptr, nullptr, nullptr);
    if (grouped)
        sqlite3_exec(connection, "COMMIT;", nullptr, nullptr, nullptr);
    script.close();
}

void SQLiteDataModel::upgradeSchema()
{
    SQLBuilder builder;
    builder.addTable("Version", "");
    builder.addColumn("version", "", false);
    const QueryRows rows = runQuery(connection, builder.toSelect(true), 1);
    if (rows.empty() || rows.front().empty())
        return;
    // Another program's database may have a version table of its own; only a
    // database with our files table is ours to upgrade.
    {
        Statement files(connection, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND lower(name) = 'files';");
        if (!files || files.step() != SQLITE_ROW)
            return;
    }
    // atof, truncated toward zero and compared unsigned: "2.9" counts as 2, text
    // as 0, and a negative number as newer than any known version.
    const auto version = static_cast<std::uint32_t>(static_cast<int>(std::atof(rows.front().front().c_str())));
    if (version < 2) {
        runQuery(connection, "ALTER TABLE files ADD COLUMN FileDescription;", 1);
        runQuery(connection, "UPDATE version SET version = '2';", 1);
    }
    if (version < 3) {
        runQuery(connection, "ALTER TABLE files ADD COLUMN VirusTotal;", 1);
        runQuery(connection, "UPDATE version SET version = '3';", 1);
    }
    if (version < 4 && !upgradeToJournal())
        return;
    if (version < 5 && !upgradeToJournalDetail())
        return;
    if (version < 6 && !upgradeToAttributes())
        return;
    if (version < 7 && !upgradeToBaselineSet())
        return;
    if (version < 8 && !upgradeToVersion8())
        return;
    if (version < 9)
        upgradeToReadStart();
}

namespace {

// Version 6: each file's attributes and stamp, as columns of files (their
// meaning and form: storedattributes.h). Rows stored before stay NULL in all of
// them: not known, so that the first scan after the upgrade takes the values
// it sees without reporting them. One transaction: 5 or 6, never between.
const char* const attributesUpgrade[] = {
    "ALTER TABLE files ADD COLUMN FileMode INTEGER;",
    "ALTER TABLE files ADD COLUMN OwnerId INTEGER;",
    "ALTER TABLE files ADD COLUMN GroupId INTEGER;",
    "ALTER TABLE files ADD COLUMN OwnerName VARCHAR;",
    "ALTER TABLE files ADD COLUMN GroupName VARCHAR;",
    "ALTER TABLE files ADD COLUMN SecurityDigest VARCHAR;",
    "ALTER TABLE files ADD COLUMN SecurityText VARCHAR;",
    "ALTER TABLE files ADD COLUMN SecurityError INTEGER;",
    "ALTER TABLE files ADD COLUMN LinkTarget BLOB;",
    "ALTER TABLE files ADD COLUMN FileSize INTEGER;",
    "ALTER TABLE files ADD COLUMN Inode INTEGER;",
    "ALTER TABLE files ADD COLUMN Device INTEGER;",
    "ALTER TABLE files ADD COLUMN ModifiedNs INTEGER;",
    "ALTER TABLE files ADD COLUMN ChangedNs INTEGER;",
    // The journal's word for a file whose content stayed but whose attributes
    // did not: an entry is written with the id of its action, and one without
    // would be neither listed under its word nor counted as unreported.
    "INSERT INTO actions (action) SELECT 'Altered' WHERE NOT EXISTS (SELECT 1 FROM actions WHERE action = 'Altered');",
    "UPDATE version SET version = '6';",
};

// Version 7: the baseline's roots, exclusion patterns and walk options, a row
// each (kind "root", "exclude" or "option"), values as bytes. A database
// upgraded holds none: its scans keep naming their roots until one sets them.
const char* const baselineSetUpgrade[] = {
    "CREATE TABLE IF NOT EXISTS baselineset (position INTEGER PRIMARY KEY, kind VARCHAR NOT NULL,"
    " value BLOB NOT NULL);",
    "UPDATE version SET version = '7';",
};

// Version 8: each file's SHA-256 beside its SHA-1 (storedattributes.h), as
// text in a column of its own. Rows stored before hold NULL: the next read of
// such a file gives it its SHA-256 without reporting anything. Whatever else
// version 8 brings belongs in this list, before the version is set, so that a
// database is at 7 or 8, never between.
//
// Also the journal's chain (store/journalchain.h): each entry's digest and
// the digest of the entry before it, given to the entries already there in
// the same transaction; and the signatures of the baseline (signedbaseline.h),
// a row each, the latest by id.
const char* const version8Upgrade[] = {
    "ALTER TABLE files ADD COLUMN Sha256 VARCHAR;",
    "ALTER TABLE historys ADD COLUMN chain_prev VARCHAR;",
    "ALTER TABLE historys ADD COLUMN chain VARCHAR;",
    "CREATE TABLE IF NOT EXISTS signatures (id INTEGER PRIMARY KEY, scan_id INTEGER, signed_at VARCHAR NOT NULL,"
    " root VARCHAR NOT NULL, records_digest VARCHAR NOT NULL, record_count INTEGER NOT NULL,"
    " set_digest VARCHAR NOT NULL, scans_digest VARCHAR NOT NULL, scan_count INTEGER NOT NULL,"
    " journal_head VARCHAR NOT NULL, entry_count INTEGER NOT NULL, signature VARCHAR NOT NULL,"
    " fingerprint VARCHAR NOT NULL);",
    "UPDATE version SET version = '8';",
};

// Version 9: when the scan that took each record's stamp started
// (storedattributes.h), so that a quick scan can tell a stamp it may trust.
// Rows stored before hold NULL: a quick scan reads such a file, and that read
// gives the row its value.
const char* const readStartUpgrade[] = {
    "ALTER TABLE files ADD COLUMN ReadStartNs INTEGER;",
    "UPDATE version SET version = '9';",
};

} // namespace

bool SQLiteDataModel::upgradeToAttributes()
{
    return upgradeInOneTransaction(attributesUpgrade, std::size(attributesUpgrade));
}

bool SQLiteDataModel::upgradeToBaselineSet()
{
    return upgradeInOneTransaction(baselineSetUpgrade, std::size(baselineSetUpgrade));
}

bool SQLiteDataModel::upgradeToVersion8()
{
    return upgradeInOneTransaction(version8Upgrade, std::size(version8Upgrade),
                                   [this] { return chainExistingEntries(); });
}

bool SQLiteDataModel::upgradeToReadStart()
{
    return upgradeInOneTransaction(readStartUpgrade, std::size(readStartUpgrade));
}
