// The journal's hash chain and the baseline's root on both engines: the
// framing of the digests, entries chained as the store writes them (per host
// on a server), the entries of an older database chained by the upgrade to
// the very digests a writer gives them, and the records read in the byte order
// of their paths, with only the covered fields moving the root.

#include "journalentries.h"
#include "storeengines.h"

#include "fileinfo/fileinfo.h"
#include "store/baselineroot.h"
#include "store/fielddigest.h"
#include "store/journalchain.h"

#include <QCryptographicHash>
#include <QtTest>

#include <sqlite3.h>

#include <functional>
#include <memory>

namespace {

using Store = std::unique_ptr<DataModel>;

// SHA-1 of "abc" and of "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq".
const std::string digestA = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string digestB = "84983e441c3bd26ebaae4aa1f95129e5e54670f1";

// Stores one record whose status and hash are given by hand, so the path need not exist on disk.
// The write's outcome is not returned: a caller that needs it asks writeFailed() or looks at the
// commit.
void addRecord(DataModel& store, const std::string& path, const std::string& hash, const char* status)
{
    std::unique_ptr<FileInfo> record(createFileInfo(path, FileSystemLookup::Skip));
    record->setStatus(status);
    record->setFileHash(hash);
    store.addFile(*record, hash);
}

// Gathers copies of the entries in the order visited, so the result may outlive the store, as the
// upgrade test needs when it compares chains across a reopening.
std::vector<ChainedEntry> chainOf(DataModel& store)
{
    std::vector<ChainedEntry> chain;
    store.visitJournalChain([&](const ChainedEntry& entry) {
        chain.push_back(entry);
        // True asks for the next entry, so the visit runs to the end of the chain.
        return true;
    });
    return chain;
}

// Each entry follows the one before it (the first, the start), and its
// content gives its digest; the answer names the first that does not.
QString chainProblem(const std::vector<ChainedEntry>& chain)
{
    // Links are compared as hex text, the form the entries carry. An empty chain passes with no
    // problem found, so callers compare the size as well.
    std::string previous = digestHex(journalchain::start());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (chain[i].previous != previous)
            return QStringLiteral("entry %1 does not follow the one before it").arg(i);
        Sha256Bytes before{};
        Sha256Bytes digest{};
        // The digest is computed over the raw bytes of the previous one, so the hex is turned back
        // first. Content is recomputed from the entry as read: a field that comes back different
        // from what was written shows up here even when the links still agree.
        if (!digestFromHex(previous, before) || !journalchain::entryDigest(before, chain[i].entry, digest) ||
            digestHex(digest) != chain[i].digest)
            return QStringLiteral("entry %1 does not give its digest").arg(i);
        // This digest has just matched the recomputed one, so the next entry is held to a proven
        // value.
        previous = chain[i].digest;
    }
    return QString();
}

// A raw statement on the engine's database: its first value, or "error: ...".
std::function<std::string(const std::string&)> rawRunner(const StoreEngine& stores, std::unique_ptr<Connection>& server)
{
    // For SQLite the runner keeps its own copy of the file name and opens a connection for each
    // call, so nothing stays open between statements and the server pointer is left null.
    if (stores.isSqlite()) {
        const std::string file = stores.file();
        return [file](const std::string& sql) {
            sqlite3* db = nullptr;
            sqlite3_open(file.c_str(), &db);
            sqlite3_stmt* statement = nullptr;
            std::string answer;
            // With no tail pointer asked for, only the first statement in the text is run, so
            // callers pass one at a time.
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
                answer = std::string("error: ") + sqlite3_errmsg(db);
            else if (const int result = sqlite3_step(statement); result == SQLITE_ROW) {
                // The text belongs to the statement and is gone once that is finalized, so it is
                // copied into the answer here. A NULL value reads as an empty string, the same as
                // a statement that returns no row.
                const unsigned char* text = sqlite3_column_text(statement, 0);
                answer = text ? reinterpret_cast<const char*>(text) : "";
            } else if (result != SQLITE_DONE) {
                answer = std::string("error: ") + sqlite3_errmsg(db);
            }
            // The statement goes before the connection, since sqlite3_close refuses to close while
            // one is left. After a failed prepare it is null, which finalize accepts.
            sqlite3_finalize(statement);
            sqlite3_close(db);
            return answer;
        };
    }
    server = std::make_unique<Connection>(QByteArray::fromStdString(stores.serverUri()));
    // The runner holds a bare pointer to a connection the caller owns, so the caller's unique_ptr
    // must live as long as the runner and must not be reset meanwhile.
    Connection* line = server.get();
    return [line](const std::string& sql) { return line->value(sql.c_str()).toStdString(); };
}

// Gives the root as 64 hex digits, or a text starting with "unreadable" in its place. Two answers
// that differ therefore prove a moved root only when both are known to be roots.
std::string rootOf(DataModel& store)
{
    const BaselineReading reading = readBaseline(store, nullptr);
    Sha256Bytes root{};
    // The parts of a failed reading are never made into a root, as the first condition ends the
    // test.
    if (reading.readFailed || !baselineRoot(reading.parts, root))
        return "unreadable: " + reading.error;
    return digestHex(root);
}

} // namespace

// Qt Test calls the private slots in the order declared. A slot ending in _data fills the table
// for the one it is named after, which then runs once for each row; the two without a table run
// once.
class TestJournalChain : public QObject
{
    Q_OBJECT

private slots:
    void fieldFraming();
    void chainAsWritten_data();
    void chainAsWritten();
    void upgradeChainsOlderEntries_data();
    void upgradeChainsOlderEntries();
    void recordsInByteOrder_data();
    void recordsInByteOrder();
    void rootCoversWhatDecides_data();
    void rootCoversWhatDecides();
    void readingTellsProgress();
};

// A value is 1, its length in 8 bytes big-endian, its bytes; NULL is 0: no
// two sequences of fields feed the same bytes.
void TestJournalChain::fieldFraming()
{
    FieldDigest digest;
    // Three kinds of field go in: text, NULL and a number. The number is framed as its decimal
    // text, so -12 becomes the three bytes "-12" with a length of 3.
    digest.field(std::string("ab"));
    digest.null();
    digest.number(-12);
    Sha256Bytes framed{};
    QVERIFY(digest.finish(framed));
    // The literal is split after \x02 because "ab" are hex digits and would be read as part of the
    // escape. The size is passed since the bytes contain zeros: 9 + 2 for "ab", 1 for NULL, 9 + 3
    // for "-12", 24 in all.
    const QByteArray expected = QCryptographicHash::hash(QByteArray("\x01\0\0\0\0\0\0\0\x02"
                                                                    "ab\0\x01\0\0\0\0\0\0\0\x03-12",
                                                                    9 + 2 + 1 + 9 + 3),
                                                         QCryptographicHash::Sha256);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(framed.data()), 32), expected);

    const auto digestOf = [](const std::vector<std::optional<std::string>>& fields) {
        FieldDigest d;
        for (const auto& field : fields) {
            if (field)
                d.field(*field);
            else
                d.null();
        }
        Sha256Bytes out{};
        d.finish(out);
        return digestHex(out);
    };
    // Both sides join to "abc"; only the lengths, 2 and 1 against 1 and 2, keep them apart.
    QVERIFY(digestOf({std::string("ab"), std::string("c")}) != digestOf({std::string("a"), std::string("bc")}));
    // An empty string feeds a 1 and eight zero bytes, NULL a single 0, so the two stay distinct.
    QVERIFY(digestOf({std::string()}) != digestOf({std::nullopt}));
    QCOMPARE(digestHex(journalchain::start()), std::string(64, '0'));
    Sha256Bytes back{};
    // Hex and bytes must convert both ways without loss, because chainProblem goes through hex
    // between entries.
    QVERIFY(digestFromHex(digestHex(framed), back) && back == framed);
    // One digit short of 64 is refused; the next check has the right length but a "g", which is no
    // hex digit.
    QVERIFY(!digestFromHex(std::string(63, 'a'), back));
    QVERIFY(!digestFromHex(std::string(63, 'a') + "g", back));
}

void TestJournalChain::chainAsWritten_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : storeEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

// Entries chain in the order written, scan after scan and across the
// transactions of a scan; on a server each host's entries make a chain of
// their own, whatever the other hosts journal in between.
void TestJournalChain::chainAsWritten()
{
    QFETCH(QString, engine);
    OPEN_STORE_ENGINE(stores, engine);
    const Store store = stores.open();
    QVERIFY2(store->isOpen(), store->errorMessage().c_str());
    // The second host exists only on a server; on SQLite this is null, and each use below is
    // guarded by it.
    const Store other = stores.isSqlite() ? nullptr : stores.openAs(stores.host() + "-other");
    // Two scans of three entries give the six expected below, and the second scan must carry on
    // from the first one's last digest.
    for (int scanNumber = 0; scanNumber < 2; ++scanNumber) {
        const std::int64_t scan = store->beginScan("/r", "");
        QVERIFY(scan > 0);
        std::int64_t otherScan = other ? other->beginScan("/o", "") : 0;
        for (int i = 0; i < 3; ++i) {
            // Each entry has a transaction of its own, so the head of the chain must be found
            // again after every commit.
            store->beginTransaction();
            JournalEntry entry =
                journalEntry(i == 2 ? "Renamed" : "New", "/r/f" + std::to_string(i), digestA, i == 2 ? "/r/from" : "");
            // The line break must survive storing and reading, or the digest recomputed from the
            // entry would differ.
            entry.detail = i == 1 ? "line one\nline two" : "";
            store->recordChange(scan, entry);
            store->commitTransaction();
            // The other host writes between this host's entries. In a chain shared by both, its
            // entries would come between and chainProblem would report a broken link.
            if (other) {
                other->beginTransaction();
                other->recordChange(otherScan, journalEntry("Deleted", "/o/g" + std::to_string(i), digestB));
                other->commitTransaction();
            }
        }
        store->endScan(scan, scanEnded(ScanState::Completed));
        store->commitTransaction();
        if (other) {
            other->endScan(otherScan, scanEnded(ScanState::Completed));
            other->commitTransaction();
        }
    }
    // The results of recordChange are not looked at in the loop, so a failed write is caught here,
    // before the chain is judged.
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());

    const std::vector<ChainedEntry> chain = chainOf(*store);
    QCOMPARE(chain.size(), std::size_t(6));
    QVERIFY2(chainProblem(chain).isEmpty(), qPrintable(chainProblem(chain)));
    QCOMPARE(chain[1].entry.detail, std::string("line one\nline two"));
    QCOMPARE(chain[2].entry.oldPath, std::string("/r/from"));
    // The time is part of the chained entry, as text in UTC to the whole second with a closing Z.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                .match(QString::fromStdString(chain[0].entry.time))
                .hasMatch());
    if (other) {
        const std::vector<ChainedEntry> otherChain = chainOf(*other);
        QCOMPARE(otherChain.size(), std::size_t(6));
        QVERIFY2(chainProblem(otherChain).isEmpty(), qPrintable(chainProblem(otherChain)));
    }
    // What the journal shows is what the chain covers.
    const std::vector<JournalEntry> history = store->history("", nullptr);
    QCOMPARE(history.size(), std::size_t(6));
    // The history runs newest first and the chain oldest first, so the last of one is the first of
    // the other.
    QCOMPARE(history.back().path, chain.front().entry.path);
    QCOMPARE(history.back().time, chain.front().entry.time);
}

void TestJournalChain::upgradeChainsOlderEntries_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : storeEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

// A database of version 7 (its entries without digests) brought to 8 gets
// each entry the digests a writer would have given it, and journals on from
// its head.
void TestJournalChain::upgradeChainsOlderEntries()
{
    QFETCH(QString, engine);
    // The statements below change tables and the version for the whole database, so on a server
    // the test asks for one of its own.
    OPEN_STORE_ENGINE(stores, engine, StoreEngine::Server::OwnDatabase);
    std::vector<ChainedEntry> written;
    std::vector<ChainedEntry> writtenOther;
    const std::string otherHost = stores.host() + "-other";
    {
        // The stores live in this block only, so they are closed before the raw statements change
        // the tables.
        const Store store = stores.open();
        QVERIFY2(store->isOpen(), store->errorMessage().c_str());
        const Store other = stores.isSqlite() ? nullptr : stores.openAs(otherHost);
        const std::int64_t scan = store->beginScan("/r", "");
        const std::int64_t otherScan = other ? other->beginScan("/o", "") : 0;
        // Over a page of the upgrade's reads, hosts taking turns.
        for (int i = 0; i < 1200; ++i) {
            store->recordChange(scan, journalEntry("New", "/r/" + std::to_string(i), digestA));
            // Every third step lets the other host write, which gives it 400 entries mixed in
            // among this host's 1200.
            if (other && i % 3 == 0)
                other->recordChange(otherScan, journalEntry("Deleted", "/o/" + std::to_string(i), digestB));
        }
        store->endScan(scan, scanEnded(ScanState::Completed));
        store->commitTransaction();
        if (other) {
            other->endScan(otherScan, scanEnded(ScanState::Completed));
            other->commitTransaction();
            writtenOther = chainOf(*other);
        }
        written = chainOf(*store);
        QCOMPARE(written.size(), std::size_t(1200));
    }
    std::unique_ptr<Connection> server;
    const auto run = rawRunner(stores, server);
    // Back to version 7: no digests, no signatures.
    QCOMPARE(run("ALTER TABLE historys DROP COLUMN chain_prev"), std::string());
    // Neither this nor the other schema changes return rows, so an empty answer means the
    // statement went through.
    QCOMPARE(run("ALTER TABLE historys DROP COLUMN chain"), std::string());
    QCOMPARE(run("DROP TABLE signatures"), std::string());
    QCOMPARE(run("ALTER TABLE files DROP COLUMN Sha256"), std::string());
    QCOMPARE(run("ALTER TABLE files DROP COLUMN ReadStartNs"), std::string());
    QCOMPARE(run("UPDATE version SET version = '7'"), std::string());
    {
        // Opening read-only must work on the older database and leave it alone: had it upgraded,
        // the signatures would be there. The reader is closed before the writing store opens.
        const Store reader = stores.open(StoreMode::ReadOnly);
        QVERIFY(reader->isOpen());
        QVERIFY(!reader->keepsSignatures());
    }
    const Store store = stores.open();
    QVERIFY2(store->isOpen(), store->errorMessage().c_str());
    QVERIFY(store->keepsSignatures());
    // The ordinary open takes the database from 7 all the way to 9.
    QCOMPARE(run("SELECT version FROM version"), std::string("9"));
    std::vector<ChainedEntry> upgraded = chainOf(*store);
    QCOMPARE(upgraded.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        // Comparing with the digests first written is stricter than checking that the chain is
        // consistent: a chain built in another order could hold together and still fail here.
        QCOMPARE(upgraded[i].previous, written[i].previous);
        QCOMPARE(upgraded[i].digest, written[i].digest);
    }
    if (!stores.isSqlite()) {
        const Store other = stores.openAs(otherHost);
        const std::vector<ChainedEntry> otherUpgraded = chainOf(*other);
        QCOMPARE(otherUpgraded.size(), writtenOther.size());
        // The last digest is enough for this host, since each one covers the digest before it: a
        // difference anywhere earlier would carry through to the end.
        QCOMPARE(otherUpgraded.back().digest, writtenOther.back().digest);
    }
    // One more entry after the upgrade must link to the last upgraded digest, making 1201 that
    // chainProblem walks from the start.
    const std::int64_t scan = store->beginScan("/r", "");
    store->recordChange(scan, journalEntry("Changed", "/r/0", digestB, "", digestA));
    store->endScan(scan, scanEnded(ScanState::Completed));
    store->commitTransaction();
    upgraded = chainOf(*store);
    QCOMPARE(upgraded.size(), written.size() + 1);
    QVERIFY2(chainProblem(upgraded).isEmpty(), qPrintable(chainProblem(upgraded)));
}

void TestJournalChain::recordsInByteOrder_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : storeEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

// Every record, "Deleted" ones too, in the byte order of the paths: an upper
// case letter before a lower case one, a multi-byte name and a name that is
// no UTF-8 after both, whatever order they were added in.
void TestJournalChain::recordsInByteOrder()
{
    QFETCH(QString, engine);
    OPEN_STORE_ENGINE(stores, engine);
    const Store store = stores.open();
    QVERIFY2(store->isOpen(), store->errorMessage().c_str());
    // A lone \xff is never valid UTF-8. The records are added in neither path order nor its
    // reverse, so the order read back cannot come from the order of insertion.
    addRecord(*store, "/r/\xff", digestA, "New");
    addRecord(*store, "/r/z", digestA, "Deleted");
    addRecord(*store, "/r/\xc3\xa9", digestB, "Match");
    addRecord(*store, "/r/A", digestB, "Changed");
    store->commitTransaction();
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());
    std::vector<std::string> paths;
    std::vector<std::string> statuses;
    QVERIFY(store->visitCoveredRecords([&](const CoveredRecord& record) {
        paths.push_back(record.path);
        // The third covered field is the status. A NULL gets a placeholder so that statuses and
        // paths stay in step.
        statuses.push_back(record.fields[2].value_or("NULL"));
        return true;
    }));
    // The leading bytes after "/r/" are 41, 7a, c3 and ff in hex; a language's collation would
    // usually put the accented letter before z. The outer parentheses keep the macro from
    // splitting the list at its commas.
    QCOMPARE(paths, (std::vector<std::string>{"/r/A", "/r/z", "/r/\xc3\xa9", "/r/\xff"}));
    QCOMPARE(statuses, (std::vector<std::string>{"Changed", "Deleted", "Match", "New"}));
    const BaselineReading reading = readBaseline(*store, nullptr);
    QVERIFY(!reading.readFailed);
    QVERIFY(!reading.recordsOutOfOrder);
    // The "Deleted" record counts too, so all four are there.
    QCOMPARE(reading.parts.recordCount, std::int64_t(4));
}

// A large reading tells how far it has come, every 4096 rows, and reads the
// same with a caller told as without.
void TestJournalChain::readingTellsProgress()
{
    OPEN_STORE_ENGINE(stores, QStringLiteral("sqlite"));
    const Store store = stores.open();
    QVERIFY2(store->isOpen(), store->errorMessage().c_str());
    // One transaction spans all the records, which spares a commit for each of the 9000.
    QVERIFY(store->beginTransaction());
    for (int i = 0; i < 9000; ++i)
        addRecord(*store, "/r/" + std::to_string(100000 + i), i % 2 ? digestA : digestB, "New");
    QVERIFY(store->commitTransaction());
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());
    std::vector<std::int64_t> told;
    const BaselineReading reading = readBaseline(*store, nullptr, [&told](std::int64_t rows) { told.push_back(rows); });
    QVERIFY(!reading.readFailed);
    QCOMPARE(reading.parts.recordCount, std::int64_t(9000));
    // 9000 rows hold two full steps of 4096; the remaining 808 are not reported, so the last
    // number told is not the total.
    QCOMPARE(told, (std::vector<std::int64_t>{4096, 8192}));
    const BaselineReading untold = readBaseline(*store, nullptr);
    QVERIFY(untold.parts.records == reading.parts.records);
    QCOMPARE(untold.parts.recordCount, reading.parts.recordCount);
}

void TestJournalChain::rootCoversWhatDecides_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("sql"); // %1: the condition that picks the record
    QTest::addColumn<bool>("moves");
    // Each value differs from what addRecord stored, as the root could not move otherwise. The
    // last statement changes the text in hashes that the record points to by id, so the root must
    // follow that reference and not just cover the id.
    const QStringList changing = {
        QStringLiteral("UPDATE files SET Status = 'Match' WHERE %1"),
        QStringLiteral("UPDATE files SET FileMode = 33279 WHERE %1"),
        QStringLiteral("UPDATE files SET OwnerId = 7 WHERE %1"),
        QStringLiteral("UPDATE files SET GroupId = 7 WHERE %1"),
        QStringLiteral("UPDATE files SET SecurityDigest = 'ab' WHERE %1"),
        QStringLiteral("UPDATE files SET SecurityError = 13 WHERE %1"),
        QStringLiteral("UPDATE files SET Sha256 = 'ab' WHERE %1"),
        QStringLiteral("UPDATE files SET PreviousHash = 'ab' WHERE %1"),
        QStringLiteral("UPDATE hashes SET hash = 'ab' WHERE id = (SELECT FileHash FROM files WHERE %1)"),
    };
    // The stamp, the names shown and the PE properties are refreshed or shown only.
    const QStringList kept = {
        QStringLiteral("UPDATE files SET FileSize = 99, ModifiedNs = 1, ChangedNs = 1, Inode = 5 WHERE %1"),
        QStringLiteral("UPDATE files SET OwnerName = 'someone', GroupName = 'others' WHERE %1"),
        QStringLiteral("UPDATE files SET SecurityText = 'shown' WHERE %1"),
        QStringLiteral("UPDATE files SET CompanyName = 'shown', LastUpdateTime = 'x' WHERE %1"),
    };
    for (const QString& engine : storeEngines) {
        // The fourth word of the statement is the first column it sets, which names the row:
        // "UPDATE files SET Status ..." gives "Status".
        for (const QString& sql : changing)
            QTest::newRow(qPrintable(engine + QStringLiteral(": ") + sql.section(QLatin1Char(' '), 3, 3)))
                << engine << sql << true;
        for (const QString& sql : kept)
            QTest::newRow(qPrintable(engine + QStringLiteral(": ") + sql.section(QLatin1Char(' '), 3, 3)))
                << engine << sql << false;
    }
}

void TestJournalChain::rootCoversWhatDecides()
{
    QFETCH(QString, engine);
    QFETCH(QString, sql);
    QFETCH(bool, moves);
    OPEN_STORE_ENGINE(stores, engine, StoreEngine::Server::OwnDatabase);
    const Store store = stores.open();
    QVERIFY2(store->isOpen(), store->errorMessage().c_str());
    addRecord(*store, "/r/a", digestA, "New");
    addRecord(*store, "/r/b", digestB, "New");
    // The commit comes before the raw statement, which runs on another connection and must see the
    // records and not be held up by an open write.
    store->commitTransaction();
    const std::string before = rootOf(*store);
    // A length of 64 shows that this is a root and not the "unreadable" text, which would differ
    // from any later root.
    QCOMPARE(before.size(), std::size_t(64));
    std::unique_ptr<Connection> server;
    const auto run = rawRunner(stores, server);
    // On the server the path is compared as bytes: 2f 72 2f 61 is "/r/a" in hex. Only this record
    // is picked; "/r/b" stays as it was.
    const std::string picked = stores.isSqlite() ? "FilePath = '/r/a'" : "FilePath = '\\x2f722f61'::bytea";
    QCOMPARE(run(sql.arg(QString::fromStdString(picked)).toStdString()), std::string());
    // The root is read again through a newly opened store, so it comes from the changed database
    // and not from anything the first store may hold.
    const Store reread = stores.open(StoreMode::ReadOnly);
    QCOMPARE(rootOf(*reread) != before, moves);
}

// The guiless main needs no display. The moc output is included because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestJournalChain)
#include "tst_journalchain.moc"
