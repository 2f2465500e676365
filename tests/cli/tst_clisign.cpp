// veska-cli verify, --key and --sign: a signed baseline tampered with in each
// way an intruder with write access to the database could, each refused with
// exit 20 and its cause named; what must keep verifying (a VACUUM, a copy, a
// move); a wrong passphrase that leaves the database as it was; and a server's
// hosts, each signed on its own.

#include "pgserver.h"
#include "processrun.h"
#include "ptyrun.h"
#include "rawdatabase.h"
#include "temptree.h"

#include "sign/baselineseal.h"
#include "sign/keyfile.h"
#include "store/baselineroot.h"
#include "store/journalchain.h"
#include "store/postgresdatamodel.h"
#include "store/sqlitedatamodel.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray OwnerPassphrase = "the owner's own passphrase";
const QByteArray IntruderPassphrase = "the intruder's passphrase";

void leaveTerminal()
{
    ::setsid();
}

// veska-cli without a controlling terminal: a run that asked for a
// passphrase there would fail rather than wait on the one the tests run from.
ProcessRun cli(const QStringList& arguments)
{
    QProcess process;
    process.setChildProcessModifier(leaveTerminal);
    return runProcess(process, QStringLiteral(VESKA_CLI_PATH), arguments);
}

std::string native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

bool makeKey(const QString& path, const QByteArray& passphrase)
{
    signing::Passphrase given;
    given.assign(passphrase.constData(), std::size_t(passphrase.size()));
    // The weakest limits a key file may have: the tests open keys many times.
    return !signing::generateKeyFiles(native(path), native(path + QStringLiteral(".pub")), given,
                                      signing::minimumKdfLimits());
}

bool openKey(const QString& path, const QByteArray& passphrase, signing::SecretKey& key)
{
    signing::Passphrase given;
    given.assign(passphrase.constData(), std::size_t(passphrase.size()));
    return !signing::loadSecretKey(native(path), given, key);
}

QString privateFile(TempTree& tree, const QString& name, const QByteArray& content)
{
    const QString path = tree.writeFile(name, content);
    if (path.isEmpty() || ::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        return QString();
    return path;
}

QString fingerprintOf(const QString& publicPath)
{
    signing::PublicKey key{};
    if (signing::loadPublicKey(native(publicPath), key))
        return QString();
    return QString::fromStdString(signing::fingerprint(key));
}

// The root verify printed, or nothing.
QString printedRoot(const ProcessRun& run)
{
    for (const QByteArray& line : run.out.split('\n')) {
        if (line.startsWith("root\t"))
            return QString::fromLatin1(line.mid(5));
    }
    return QString();
}

bool copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

// The ways a database is tampered with: a statement, or what takes more.
enum Tamper {
    BySql,           // the row's SQL, run on the database
    InsertEntry,     // a journal entry slipped between two, its digests made right
    AppendEntry,     // a journal entry added at the end, its digests made right
    RecomputeRoot,   // the SQL, then the signature's root and parts made to match
    ResignOther,     // the SQL, then the whole signed again with the intruder's key
    ReplaceWithOwn,  // as ResignOther, the public key file replaced by the intruder's too
    OlderSignedCopy, // the database replaced by a copy signed before
};

// The id of the middle journal entry (chain order), and its neighbours' digests.
struct MiddleEntry
{
    std::string id;
    std::string digest; // of the entry at id
};

MiddleEntry middleEntry(RawDatabase& raw)
{
    const RawDatabase::Rows rows = raw.rows("SELECT id, chain FROM historys ORDER BY id;");
    if (rows.size() < 3)
        return MiddleEntry();
    const RawDatabase::Row& row = rows[rows.size() / 2];
    return MiddleEntry{row[0], row[1]};
}

// Adds an entry after the one with id after (moving the later ones up), with
// digests that follow that entry; answers false when it could not.
bool addChainedEntry(RawDatabase& raw, const std::string& after, const std::string& previousHex)
{
    JournalEntry entry;
    entry.time = "2026-01-01T00:00:00Z";
    entry.action = "New";
    entry.path = "/planted";
    entry.hash = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    entry.scan = 1;
    Sha256Bytes previous{};
    Sha256Bytes digest{};
    if (!digestFromHex(previousHex, previous) || !journalchain::entryDigest(previous, entry, digest))
        return false;
    // Ids are the chain's order: the later entries move up to make room.
    return raw.exec("UPDATE historys SET id = id + 1000 WHERE id > " + after + ";") == SQLITE_OK &&
           raw.exec("INSERT INTO historys (id, datetime, action_id, path, hash, scan_id, chain_prev, chain) VALUES (" +
                    after + " + 1, '" + entry.time + "', (SELECT id FROM actions WHERE action = 'New'), '" +
                    entry.path + "', '" + entry.hash + "', 1, '" + previousHex + "', '" + digestHex(digest) + "');") ==
               SQLITE_OK;
}

// Makes the latest signature's root and parts those of the database as it
// stands, as an intruder without the key can.
bool recomputeSignedRoot(const QString& path)
{
    SQLiteDataModel store(native(path), StoreMode::ReadOnly);
    const BaselineReading reading = readBaseline(store, nullptr);
    Sha256Bytes root{};
    if (reading.readFailed || !baselineRoot(reading.parts, root))
        return false;
    RawDatabase raw(path);
    const BaselineParts& parts = reading.parts;
    return raw.exec("UPDATE signatures SET root = '" + digestHex(root) + "', records_digest = '" +
                    digestHex(parts.records) + "', record_count = " + std::to_string(parts.recordCount) +
                    ", set_digest = '" + digestHex(parts.set) + "', scans_digest = '" + digestHex(parts.scans) +
                    "', journal_head = '" + digestHex(parts.journalHead) +
                    "' WHERE id = (SELECT max(id) FROM signatures);") == SQLITE_OK;
}

bool signWith(const QString& path, const signing::SecretKey& key)
{
    SQLiteDataModel store(native(path), StoreMode::ReadWrite);
    return store.isOpen() && signing::signBaseline(store, key).ok;
}

} // namespace

class TestCliSign : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signedBaselineVerifies();
    void tamperRefused_data();
    void tamperRefused();
    void vacuumCopyAndMoveVerify();
    void signingRefusesTampered_data();
    void signingRefusesTampered();
    void wrongPassphraseWritesNothing_data();
    void wrongPassphraseWritesNothing();
    void keyVerifiesFirst_data();
    void keyVerifiesFirst();
    void unsignedScanAfterSignature();
    void acceptSigned();
    void passphraseOnTerminal();
    void serverHostsSignedApart();

private:
    QString dbCopy(const QString& name);

    TempTree tree;
    QString root;
    QString ownerKey;
    QString intruderKey;
    QString ownerPass;
    QString intruderPass;
    QString signedDb; // signed twice: a first scan, then one with every kind of change
    QString olderDb;  // the same after its first signed scan
    QString signedRoot;
    QString olderRoot;
};

QString TestCliSign::dbCopy(const QString& name)
{
    const QString path = tree.path(name);
    return copyFile(signedDb, path) ? path : QString();
}

void TestCliSign::initTestCase()
{
    QVERIFY(tree.isValid());
    root = tree.makeDir(QStringLiteral("root"));
    tree.writeFile(QStringLiteral("root/a"), "alpha\n");
    tree.writeFile(QStringLiteral("root/b"), "bravo\n");
    tree.writeFile(QStringLiteral("root/sub/c"), "charlie\n");
    ownerKey = tree.path(QStringLiteral("owner.key"));
    intruderKey = tree.path(QStringLiteral("intruder.key"));
    QVERIFY(makeKey(ownerKey, OwnerPassphrase));
    QVERIFY(makeKey(intruderKey, IntruderPassphrase));
    ownerPass = privateFile(tree, QStringLiteral("owner.pass"), OwnerPassphrase + "\n");
    intruderPass = privateFile(tree, QStringLiteral("intruder.pass"), IntruderPassphrase + "\n");
    QVERIFY(!ownerPass.isEmpty() && !intruderPass.isEmpty());

    signedDb = tree.path(QStringLiteral("signed.db"));
    const QStringList sign = {QStringLiteral("--db"),
                              signedDb,
                              QStringLiteral("--sign"),
                              ownerKey,
                              QStringLiteral("--passphrase-file"),
                              ownerPass};
    ProcessRun run = cli(QStringList{QStringLiteral("scan")} + sign + QStringList{QStringLiteral("--set-roots"), root});
    QVERIFY2(run.exitCode == 1, run.err.constData());
    QVERIFY2(run.err.contains("signed for the first time"), run.err.constData());
    olderDb = tree.path(QStringLiteral("older.db"));
    QVERIFY(copyFile(signedDb, olderDb));
    olderRoot = printedRoot(cli({QStringLiteral("verify"), QStringLiteral("--db"), olderDb, QStringLiteral("--key"),
                                 ownerKey + QStringLiteral(".pub")}));
    QCOMPARE(olderRoot.size(), 64);

    // A changed, a deleted (its record kept as "Deleted"), a new file, and a
    // file whose mode changed: every kind of record and journal entry.
    tree.writeFile(QStringLiteral("root/b"), "bravo, changed\n");
    QVERIFY(tree.remove(QStringLiteral("root/sub/c")));
    tree.writeFile(QStringLiteral("root/d"), "delta\n");
    QCOMPARE(::chmod(QFile::encodeName(tree.path(QStringLiteral("root/a"))).constData(), 0640), 0);
    // Quick: a signature covers which scans were.
    run = cli(QStringList{QStringLiteral("scan"), QStringLiteral("--quick")} + sign);
    QVERIFY2(run.exitCode == (1 | 2 | 4 | 64), run.err.constData());
    QVERIFY2(run.out.contains("Signed: root "), run.out.constData());
    QVERIFY(!run.err.contains("first time"));
    RawDatabase raw(signedDb);
    QCOMPARE(raw.count("SELECT count(*) FROM files WHERE Status = 'Deleted';"), 1);
    QCOMPARE(raw.count("SELECT count(*) FROM signatures;"), 2);
    QCOMPARE(raw.count("SELECT count(*) FROM scans WHERE id = 2 AND options = 'quick';"), 1);
    QVERIFY(raw.count("SELECT count(*) FROM historys;") >= 6);
}

// Signed twice, the root printed is the one the last scan printed, and it is
// not the first one's.
void TestCliSign::signedBaselineVerifies()
{
    const ProcessRun run = cli({QStringLiteral("verify"), QStringLiteral("--db"), signedDb, QStringLiteral("--key"),
                                ownerKey + QStringLiteral(".pub"), QStringLiteral("--expect-key"),
                                fingerprintOf(ownerKey + QStringLiteral(".pub"))});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.err, QByteArray());
    signedRoot = printedRoot(run);
    QCOMPARE(signedRoot.size(), 64);
    QVERIFY(signedRoot != olderRoot);
    QVERIFY2(run.out.contains("\tscan 2\t" + fingerprintOf(ownerKey + QStringLiteral(".pub")).toLatin1()),
             run.out.constData());
}

void TestCliSign::tamperRefused_data()
{
    QTest::addColumn<int>("tamper");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("option"); // added to verify: --expect-key or --expect with its value
    QTest::addColumn<QByteArray>("cause");

    const QString b = QStringLiteral("FilePath LIKE '%/root/b'");
    const QString a = QStringLiteral("FilePath LIKE '%/root/a'");
    const QByteArray records = "records differ from the signed baseline";
    QTest::newRow("status forged") << int(BySql) << QStringLiteral("UPDATE files SET Status = 'Match' WHERE ") + b
                                   << QString() << records;
    QTest::newRow("digest swapped")
        << int(BySql)
        << QStringLiteral("UPDATE files SET FileHash = (SELECT FileHash FROM files WHERE %1) WHERE %2").arg(a, b)
        << QString() << records;
    QTest::newRow("SHA-256 swapped")
        << int(BySql)
        << QStringLiteral("UPDATE files SET Sha256 = (SELECT Sha256 FROM files WHERE %1) WHERE %2").arg(a, b)
        << QString() << records;
    QTest::newRow("row added") << int(BySql)
                               << QStringLiteral("INSERT INTO files (FilePath, FileHash, Status) VALUES "
                                                 "('/planted', 1, 'Match')")
                               << QString() << records + " (4 records signed, 5 now)";
    QTest::newRow("row removed") << int(BySql) << QStringLiteral("DELETE FROM files WHERE ") + a << QString()
                                 << records + " (4 records signed, 3 now)";
    QTest::newRow("a Deleted row removed") << int(BySql) << QStringLiteral("DELETE FROM files WHERE Status = 'Deleted'")
                                           << QString() << records + " (4 records signed, 3 now)";
    QTest::newRow("mode changed") << int(BySql) << QStringLiteral("UPDATE files SET FileMode = FileMode | 2 WHERE ") + a
                                  << QString() << records;
    QTest::newRow("owner changed") << int(BySql) << QStringLiteral("UPDATE files SET OwnerId = 4242 WHERE ") + a
                                   << QString() << records;
    QTest::newRow("previous digest forged")
        << int(BySql) << QStringLiteral("UPDATE files SET PreviousHash = NULL WHERE ") + b << QString() << records;
    QTest::newRow("journal entry removed")
        << int(BySql)
        << QStringLiteral("DELETE FROM historys WHERE id = (SELECT id FROM historys ORDER BY id LIMIT 1 OFFSET 2)")
        << QString() << QByteArray("journal entry removed before ");
    QTest::newRow("journal entry altered")
        << int(BySql)
        << QStringLiteral("UPDATE historys SET action_id = (SELECT id FROM actions WHERE action = 'New')"
                          " WHERE action_id = (SELECT id FROM actions WHERE action = 'Deleted')")
        << QString() << QByteArray("journal entry altered: ");
    QTest::newRow("journal entry's path altered")
        << int(BySql) << QStringLiteral("UPDATE historys SET path = '/elsewhere' WHERE path LIKE '%/root/d'")
        << QString() << QByteArray("journal entry altered: ");
    QTest::newRow("journal entry inserted") << int(InsertEntry) << QString() << QString()
                                            << QByteArray("journal entry inserted: 2026-01-01T00:00:00Z New /planted");
    QTest::newRow("journal's first entry removed")
        << int(BySql) << QStringLiteral("DELETE FROM historys WHERE id = (SELECT min(id) FROM historys)") << QString()
        << QByteArray("journal entries removed from the start");
    QTest::newRow("journal's last entry removed")
        << int(BySql) << QStringLiteral("DELETE FROM historys WHERE id = (SELECT max(id) FROM historys)") << QString()
        << QByteArray("the journal no longer holds the signed entries");
    QTest::newRow("journal entry added after the signature")
        << int(AppendEntry) << QString() << QString()
        << QByteArray("unsigned changes made after the signature: 1 journal entry and 0 scans since");
    QTest::newRow("root changed") << int(BySql)
                                  << QStringLiteral("UPDATE baselineset SET value = CAST('/etc' AS BLOB)"
                                                    " WHERE kind = 'root'")
                                  << QString()
                                  << QByteArray("the stored roots, exclusion patterns or walk options differ");
    QTest::newRow("rule added") << int(BySql)
                                << QStringLiteral("INSERT INTO baselineset (position, kind, value) VALUES "
                                                  "(99, 'exclude', CAST('*.so' AS BLOB))")
                                << QString()
                                << QByteArray("the stored roots, exclusion patterns or walk options differ");
    QTest::newRow("scan's state altered")
        << int(BySql) << QStringLiteral("UPDATE scans SET state = 'interrupted' WHERE id = 2") << QString()
        << QByteArray("the scans differ from the signed ones");
    QTest::newRow("quick scan passed off as full")
        << int(BySql) << QStringLiteral("UPDATE scans SET options = '' WHERE options = 'quick'") << QString()
        << QByteArray("the scans differ from the signed ones");
    QTest::newRow("latest signature removed")
        << int(BySql) << QStringLiteral("DELETE FROM signatures WHERE id = (SELECT max(id) FROM signatures)")
        << QString() << QByteArray("unsigned changes made after the signature");
    QTest::newRow("every signature removed") << int(BySql) << QStringLiteral("DELETE FROM signatures") << QString()
                                             << QByteArray("the database holds no signature");
    QTest::newRow("signature's time altered")
        << int(BySql)
        << QStringLiteral("UPDATE signatures SET signed_at = '2030-01-01T00:00:00Z'"
                          " WHERE id = (SELECT max(id) FROM signatures)")
        << QString() << QByteArray("the latest signature does not verify with the key given");
    QTest::newRow("signed root recomputed after a change")
        << int(RecomputeRoot) << QStringLiteral("UPDATE files SET Status = 'Match' WHERE ") + b << QString()
        << QByteArray("the latest signature does not verify with the key given");
    QTest::newRow("signature's parts altered")
        << int(BySql)
        << QStringLiteral("UPDATE signatures SET record_count = record_count + 1"
                          " WHERE id = (SELECT max(id) FROM signatures)")
        << QString() << QByteArray("the digests stored with the latest signature do not give its root");
    QTest::newRow("signed again with another key")
        << int(ResignOther) << QStringLiteral("UPDATE files SET Status = 'Match' WHERE ") + b << QString()
        << QByteArray(") was made by another key, ");
    QTest::newRow("database and public key replaced, key expected")
        << int(ReplaceWithOwn) << QStringLiteral("UPDATE files SET Status = 'Match' WHERE ") + b
        << QStringLiteral("--expect-key") << QByteArray("the public key given is ");
    QTest::newRow("an older signed copy, root expected")
        << int(OlderSignedCopy) << QString() << QStringLiteral("--expect")
        << QByteArray(": this is not the baseline expected (an older signed copy?)");
}

// Each tampering is refused with 20, its cause named on standard error and
// nothing on standard output.
void TestCliSign::tamperRefused()
{
    QFETCH(int, tamper);
    QFETCH(QString, sql);
    QFETCH(QString, option);
    QFETCH(QByteArray, cause);
    QVERIFY(!signedRoot.isEmpty());
    const QString db = dbCopy(QStringLiteral("tampered.db"));
    QVERIFY(!db.isEmpty());
    QString publicKey = ownerKey + QStringLiteral(".pub");
    if (!sql.isEmpty()) {
        RawDatabase raw(db);
        QCOMPARE(raw.exec(sql.toStdString()), SQLITE_OK);
        QVERIFY(sqlite3_changes(raw.db) > 0);
    }
    switch (static_cast<Tamper>(tamper)) {
    case BySql:
        break;
    case InsertEntry: {
        RawDatabase raw(db);
        const MiddleEntry middle = middleEntry(raw);
        QVERIFY(!middle.id.empty());
        QVERIFY(addChainedEntry(raw, middle.id, middle.digest));
        break;
    }
    case AppendEntry: {
        RawDatabase raw(db);
        const RawDatabase::Rows last = raw.rows("SELECT id, chain FROM historys ORDER BY id DESC LIMIT 1;");
        QCOMPARE(last.size(), std::size_t(1));
        QVERIFY(addChainedEntry(raw, last.front()[0], last.front()[1]));
        break;
    }
    case RecomputeRoot:
        QVERIFY(recomputeSignedRoot(db));
        break;
    case ResignOther:
    case ReplaceWithOwn: {
        signing::SecretKey intruder;
        QVERIFY(openKey(intruderKey, IntruderPassphrase, intruder));
        QVERIFY(signWith(db, intruder));
        if (tamper == ReplaceWithOwn) {
            // The intruder's public key in the owner's key file's place.
            publicKey = tree.path(QStringLiteral("replaced.pub"));
            QVERIFY(copyFile(intruderKey + QStringLiteral(".pub"), publicKey));
            // Without the fingerprint expected, this database verifies.
            const ProcessRun fooled =
                cli({QStringLiteral("verify"), QStringLiteral("--db"), db, QStringLiteral("--key"), publicKey});
            QVERIFY2(fooled.exitCode == 0, fooled.err.constData());
        }
        break;
    }
    case OlderSignedCopy: {
        QVERIFY(copyFile(olderDb, db));
        // Without the root expected, an older signed copy verifies: that is what --expect is for.
        const ProcessRun fooled =
            cli({QStringLiteral("verify"), QStringLiteral("--db"), db, QStringLiteral("--key"), publicKey});
        QVERIFY2(fooled.exitCode == 0, fooled.err.constData());
        QCOMPARE(printedRoot(fooled), olderRoot);
        break;
    }
    }
    QStringList arguments = {QStringLiteral("verify"), QStringLiteral("--db"), db, QStringLiteral("--key"), publicKey};
    if (option == QLatin1String("--expect-key"))
        arguments << option << fingerprintOf(ownerKey + QStringLiteral(".pub"));
    else if (option == QLatin1String("--expect"))
        arguments << option << signedRoot;
    const ProcessRun run = cli(arguments);
    QVERIFY2(run.exitCode == 20, run.err.constData());
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains(cause), run.err.constData());
    QVERIFY2(run.err.startsWith("veska-cli: verify: "), run.err.constData());
}

// Where the rows lie is no part of the root: a VACUUM, a copy under another
// name and a move keep it.
void TestCliSign::vacuumCopyAndMoveVerify()
{
    QVERIFY(!signedRoot.isEmpty());
    const QString db = dbCopy(QStringLiteral("moved-about.db"));
    {
        RawDatabase raw(db);
        // Free pages first, so that the VACUUM moves rows to other pages.
        QCOMPARE(raw.exec("CREATE TABLE ballast AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                          " WHERE i < 2000) SELECT i, randomblob(200) AS b FROM n; DROP TABLE ballast; VACUUM;"),
                 SQLITE_OK);
    }
    const QString publicKey = ownerKey + QStringLiteral(".pub");
    ProcessRun run = cli({QStringLiteral("verify"), QStringLiteral("--db"), db, QStringLiteral("--key"), publicKey,
                          QStringLiteral("--expect"), signedRoot});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(printedRoot(run), signedRoot);

    const QString elsewhere = tree.makeDir(QStringLiteral("elsewhere")) + QStringLiteral("/other name.db");
    QVERIFY(copyFile(db, elsewhere));
    run = cli({QStringLiteral("verify"), QStringLiteral("--db"), elsewhere, QStringLiteral("--key"), publicKey,
               QStringLiteral("--expect"), signedRoot});
    QVERIFY2(run.exitCode == 0, run.err.constData());

    const QString moved = tree.path(QStringLiteral("elsewhere/moved.db"));
    QVERIFY(QFile::rename(elsewhere, moved));
    run = cli({QStringLiteral("verify"), QStringLiteral("--db"), moved, QStringLiteral("--key"), publicKey,
               QStringLiteral("--expect"), signedRoot.toUpper()});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(printedRoot(run), signedRoot);
}

void TestCliSign::signingRefusesTampered_data()
{
    QTest::addColumn<QStringList>("command"); // DB stands for the database, ROOT for the tree
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QByteArray>("cause");
    const QStringList scan = {QStringLiteral("scan"), QStringLiteral("ROOT")};
    const QStringList accept = {QStringLiteral("accept"), QStringLiteral("ROOT/a")};
    const QString forged = QStringLiteral("UPDATE files SET Status = 'Match' WHERE FilePath LIKE '%/root/b'");
    const QString entryAltered = QStringLiteral("UPDATE historys SET path = '/elsewhere' WHERE path LIKE '%/root/d'");
    QTest::newRow("scan, a status forged") << scan << forged << QByteArray("records differ");
    QTest::newRow("scan, a journal entry altered") << scan << entryAltered << QByteArray("journal entry altered");
    QTest::newRow("accept, a status forged") << accept << forged << QByteArray("records differ");
    QTest::newRow("accept, a journal entry altered") << accept << entryAltered << QByteArray("journal entry altered");
}

// A baseline that no longer verifies is not signed again: refused with 20
// before anything is written.
void TestCliSign::signingRefusesTampered()
{
    QFETCH(QStringList, command);
    QFETCH(QString, sql);
    QFETCH(QByteArray, cause);
    const QString db = dbCopy(QStringLiteral("refused.db"));
    QVERIFY(!db.isEmpty());
    {
        RawDatabase raw(db);
        QCOMPARE(raw.exec(sql.toStdString()), SQLITE_OK);
    }
    const FileSnapshot before = FileSnapshot::of(db);
    command.replaceInStrings(QStringLiteral("ROOT"), root);
    const ProcessRun run = cli(command + QStringList{QStringLiteral("--db"), db, QStringLiteral("--sign"), ownerKey,
                                                     QStringLiteral("--passphrase-file"), ownerPass});
    QVERIFY2(run.exitCode == 20, run.err.constData());
    QVERIFY2(run.err.contains(cause), run.err.constData());
    QVERIFY2(run.err.contains("refused: the baseline does not verify, and is not signed again"), run.err.constData());
    QCOMPARE(FileSnapshot::of(db), before);
}

void TestCliSign::wrongPassphraseWritesNothing_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("passphrase");
    QTest::addColumn<QByteArray>("message");
    const QStringList scan = {QStringLiteral("scan"), QStringLiteral("ROOT")};
    const QStringList accept = {QStringLiteral("accept"), QStringLiteral("ROOT/a")};
    QTest::newRow("scan, another key's passphrase")
        << scan << IntruderPassphrase << QByteArray("cannot open the secret key");
    QTest::newRow("scan, one byte more") << scan << OwnerPassphrase + "!" << QByteArray("cannot open the secret key");
    QTest::newRow("accept, another key's passphrase")
        << accept << IntruderPassphrase << QByteArray("cannot open the secret key");
    QTest::newRow("scan, an empty passphrase") << scan << QByteArray() << QByteArray("cannot open the secret key");
}

// A wrong passphrase ends the command with 16 before the database is opened:
// it stays byte for byte (and to its modification time) as it was, and
// still verifies.
void TestCliSign::wrongPassphraseWritesNothing()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, passphrase);
    QFETCH(QByteArray, message);
    const QString db = dbCopy(QStringLiteral("untouched.db"));
    QVERIFY(!db.isEmpty());
    const QString wrong = privateFile(tree, QStringLiteral("wrong.pass"), passphrase + "\n");
    QVERIFY(!wrong.isEmpty());
    tree.writeFile(QStringLiteral("root/new-since"), "not to be recorded\n");
    const FileSnapshot before = FileSnapshot::of(db);
    command.replaceInStrings(QStringLiteral("ROOT"), root);
    const ProcessRun run = cli(command + QStringList{QStringLiteral("--db"), db, QStringLiteral("--sign"), ownerKey,
                                                     QStringLiteral("--passphrase-file"), wrong});
    QVERIFY(tree.remove(QStringLiteral("root/new-since")));
    QVERIFY2(run.exitCode == 16, run.err.constData());
    QVERIFY2(run.err.contains(message), run.err.constData());
    QVERIFY(!run.err.contains(passphrase.isEmpty() ? QByteArray("\x01") : passphrase));
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(FileSnapshot::of(db), before);
    const ProcessRun verified = cli({QStringLiteral("verify"), QStringLiteral("--db"), db, QStringLiteral("--key"),
                                     ownerKey + QStringLiteral(".pub"), QStringLiteral("--expect"), signedRoot});
    QVERIFY2(verified.exitCode == 0, verified.err.constData());
}

void TestCliSign::keyVerifiesFirst_data()
{
    QTest::addColumn<QStringList>("command"); // ROOT for the tree
    QTest::addColumn<int>("intactCode");      // the command's own code on the intact baseline
    QTest::newRow("status") << QStringList{QStringLiteral("status")} << 0;
    QTest::newRow("details") << QStringList{QStringLiteral("details"), QStringLiteral("ROOT/a")} << 0;
    QTest::newRow("history") << QStringList{QStringLiteral("history")} << 0;
    QTest::newRow("check") << QStringList{QStringLiteral("check")} << 0;
    QTest::newRow("scan") << QStringList{QStringLiteral("scan")} << 0;
}

// With --key, a reading command (and a scan) verifies first: on a tampered
// baseline it lists nothing and writes nothing; on the intact one it does
// its usual work.
void TestCliSign::keyVerifiesFirst()
{
    QFETCH(QStringList, command);
    QFETCH(int, intactCode);
    command.replaceInStrings(QStringLiteral("ROOT"), root);
    const QStringList key = {QStringLiteral("--key"), ownerKey + QStringLiteral(".pub")};

    const QString tampered = dbCopy(QStringLiteral("listed.db"));
    {
        RawDatabase raw(tampered);
        QCOMPARE(raw.exec("UPDATE files SET Status = 'Match' WHERE FilePath LIKE '%/root/b';"), SQLITE_OK);
    }
    const FileSnapshot before = FileSnapshot::of(tampered);
    ProcessRun run = cli(command + key + QStringList{QStringLiteral("--db"), tampered});
    QVERIFY2(run.exitCode == 20, run.err.constData());
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains(": records differ from the signed baseline"), run.err.constData());
    QVERIFY2(run.err.contains("refused: the baseline does not verify"), run.err.constData());
    QCOMPARE(FileSnapshot::of(tampered), before);

    const QString intact = dbCopy(QStringLiteral("listed.db"));
    run = cli(command + key + QStringList{QStringLiteral("--db"), intact});
    QVERIFY2(run.exitCode == intactCode, run.err.constData());
    QVERIFY(!run.out.isEmpty());
}

// A scan without --sign after a signed one leaves changes no signature
// covers: verify names them, and a signed scan refuses to sign over them.
void TestCliSign::unsignedScanAfterSignature()
{
    const QString db = dbCopy(QStringLiteral("unsigned-since.db"));
    tree.writeFile(QStringLiteral("root/e"), "echo\n");
    ProcessRun run = cli({QStringLiteral("scan"), QStringLiteral("--db"), db});
    QVERIFY(tree.remove(QStringLiteral("root/e")));
    QCOMPARE(run.exitCode, 1);
    run = cli({QStringLiteral("verify"), QStringLiteral("--db"), db, QStringLiteral("--key"),
               ownerKey + QStringLiteral(".pub")});
    QCOMPARE(run.exitCode, 20);
    QVERIFY2(run.err.contains("unsigned changes made after the signature: 1 journal entry and 1 scan since"),
             run.err.constData());
    QVERIFY2(run.err.contains("records differ from the signed baseline (4 records signed, 5 now)"),
             run.err.constData());
    run = cli({QStringLiteral("scan"), QStringLiteral("--db"), db, QStringLiteral("--sign"), ownerKey,
               QStringLiteral("--passphrase-file"), ownerPass});
    QCOMPARE(run.exitCode, 20);
}

// An accept signed: the change it takes in and its journal entry are
// covered by the new signature, which verifies.
void TestCliSign::acceptSigned()
{
    const QString db = dbCopy(QStringLiteral("accepted.db"));
    tree.writeFile(QStringLiteral("root/a"), "alpha, reviewed\n");
    const ProcessRun run =
        cli({QStringLiteral("accept"), QStringLiteral("--db"), db, QStringLiteral("--sign"), ownerKey,
             QStringLiteral("--passphrase-file"), ownerPass, tree.path(QStringLiteral("root/a"))});
    tree.writeFile(QStringLiteral("root/a"), "alpha\n");
    QVERIFY2(run.exitCode == 4, run.err.constData());
    QVERIFY2(run.out.contains("\nSigned: root "), run.out.constData());
    const ProcessRun verified = cli({QStringLiteral("verify"), QStringLiteral("--db"), db, QStringLiteral("--key"),
                                     ownerKey + QStringLiteral(".pub")});
    QVERIFY2(verified.exitCode == 0, verified.err.constData());
    QVERIFY(!printedRoot(verified).isEmpty() && printedRoot(verified) != signedRoot);
    QVERIFY2(verified.out.contains("\tscan 3\t"), verified.out.constData());
}

// The passphrase typed on the terminal, echo off, opens the key, and the
// scan is signed.
void TestCliSign::passphraseOnTerminal()
{
    const QString db = dbCopy(QStringLiteral("typed.db"));
    const QByteArray dbName = QFile::encodeName(db);
    const QByteArray keyName = QFile::encodeName(ownerKey);
    const PtyRun run = runOnTerminal(
        [&]() {
            ::execl(VESKA_CLI_PATH, "veska-cli", "scan", "--db", dbName.constData(), "--sign", keyName.constData(),
                    static_cast<char*>(nullptr));
            return 127;
        },
        {{"Passphrase for " + keyName + ": ", OwnerPassphrase + "\n"}});
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    QVERIFY2(run.exitCode == 0, run.screen.constData());
    QCOMPARE(run.echoAtPrompt, QList<bool>{false});
    QVERIFY(!run.screen.contains(OwnerPassphrase));
    QVERIFY2(run.screen.contains("Signed: root "), run.screen.constData());
    const ProcessRun verified =
        cli({QStringLiteral("verify"), QStringLiteral("--db"), db, QStringLiteral("--key"), ownerKey + ".pub"});
    QVERIFY2(verified.exitCode == 0, verified.err.constData());
    QVERIFY(printedRoot(verified) != signedRoot); // a scan more
}

// On a server each host's baseline is signed and verified on its own: one
// host's tampered record refuses that host only, and a signature copied to
// another host does not verify there.
void TestCliSign::serverHostsSignedApart()
{
    const QByteArray base = qgetenv("VESKA_TEST_PG_URI");
    if (base.isEmpty())
        QSKIP("no PostgreSQL server: set VESKA_TEST_PG_URI (scripts/test.sh starts one)");
    QString failure;
    const QString database = uniqueName("veska_sign_").toLower();
    const QString uri = createDatabase(base, database, &failure);
    QVERIFY2(!uri.isEmpty(), qPrintable(failure));
    struct Dropped
    {
        QByteArray base;
        QString name;
        ~Dropped() { dropDatabase(base, name); }
    } dropped{base, database};

    const QString publicKey = ownerKey + QStringLiteral(".pub");
    QStringList roots;
    for (const QString& host : {QStringLiteral("alpha"), QStringLiteral("bravo")}) {
        ProcessRun run =
            cli({QStringLiteral("scan"), QStringLiteral("--db"), uri, QStringLiteral("--host"), host,
                 QStringLiteral("--sign"), ownerKey, QStringLiteral("--passphrase-file"), ownerPass, root});
        QVERIFY2(run.exitCode == 1, run.err.constData());
        QVERIFY2(run.err.contains("signed for the first time"), run.err.constData());
        // A second scan, signed over the first: the journal and scans go on.
        run = cli({QStringLiteral("scan"), QStringLiteral("--db"), uri, QStringLiteral("--host"), host,
                   QStringLiteral("--sign"), ownerKey, QStringLiteral("--passphrase-file"), ownerPass, root});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        run = cli({QStringLiteral("verify"), QStringLiteral("--db"), uri, QStringLiteral("--host"), host,
                   QStringLiteral("--key"), publicKey});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        roots << printedRoot(run);
    }
    // Same files, hosts apart: the scans' and journal's times and ids differ,
    // and so do the roots.
    QVERIFY(roots[0] != roots[1]);

    Connection line(uri.toUtf8());
    QVERIFY(line.ok());
    QCOMPARE(line.value("UPDATE files SET Status = 'Deleted' WHERE id = (SELECT min(id) FROM files WHERE host_id ="
                        " (SELECT id FROM hosts WHERE name = 'alpha')) RETURNING 1"),
             QStringLiteral("1"));
    ProcessRun run = cli({QStringLiteral("verify"), QStringLiteral("--db"), uri, QStringLiteral("--host"),
                          QStringLiteral("alpha"), QStringLiteral("--key"), publicKey});
    QCOMPARE(run.exitCode, 20);
    QVERIFY2(run.err.contains("records differ from the signed baseline"), run.err.constData());
    run = cli({QStringLiteral("verify"), QStringLiteral("--db"), uri, QStringLiteral("--host"), QStringLiteral("bravo"),
               QStringLiteral("--key"), publicKey, QStringLiteral("--expect"), roots[1]});
    QVERIFY2(run.exitCode == 0, run.err.constData());

    // A journal entry of bravo's altered: bravo's chain names it.
    QCOMPARE(line.value("UPDATE historys SET path = '\\x2f706c616e746564'::bytea WHERE id = (SELECT min(id) FROM "
                        "historys WHERE host_id = (SELECT id FROM hosts WHERE name = 'bravo')) RETURNING 1"),
             QStringLiteral("1"));
    run = cli({QStringLiteral("status"), QStringLiteral("--db"), uri, QStringLiteral("--host"), QStringLiteral("bravo"),
               QStringLiteral("--key"), publicKey});
    QCOMPARE(run.exitCode, 20);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains("journal entry altered: ") && run.err.contains(" New /planted"), run.err.constData());

    // bravo's latest signature given to alpha's host row: it signs bravo's name.
    const QString alpha = line.value("SELECT id FROM hosts WHERE name = 'alpha'");
    QCOMPARE(line.value("UPDATE signatures SET host_id = $1 WHERE id = (SELECT max(id) FROM signatures WHERE host_id ="
                        " (SELECT id FROM hosts WHERE name = 'bravo')) RETURNING 1",
                        {alpha.toUtf8()}),
             QStringLiteral("1"));
    run = cli({QStringLiteral("verify"), QStringLiteral("--db"), uri, QStringLiteral("--host"), QStringLiteral("alpha"),
               QStringLiteral("--key"), publicKey});
    QCOMPARE(run.exitCode, 20);
    QVERIFY2(run.err.contains("the latest signature does not verify with the key given"), run.err.constData());
}

QTEST_GUILESS_MAIN(TestCliSign)
#include "tst_clisign.moc"
