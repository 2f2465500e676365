/*
 * Checks classifyFile() against a real store: a test seeds rows, has one path classified, and
 * compares the returned status and notes, and what the store then holds, with the expectation in
 * its table. Most checks go through storedRows(), which opens the database file over a connection
 * of its own, so they see what was really written and not what the model remembers. init() and
 * cleanup() give each data row a fresh tree and database, so no row depends on another. Paths in
 * the tables are relative and are rooted in that tree before use, both in the seeds and in the
 * expectations.
 */
#include "attributesbuilder.h"
#include "fileinfo/filefacts.h"
#include "fileinfo/fileinfo.h"
#include "scan/classifier.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"

#include <QtTest>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// One stored row as the tests see it: path, digest, status, previous digest,
// SHA-256 (empty: none stored).
struct Row
{
    QString path;
    QString hash;
    QString status;
    QString previous;
    // The default lets a table row be written with four values. It is still compared, so an
    // expected row that leaves it out demands that no SHA-256 is stored; it does not mean that any
    // will do.
    QString sha256 = QString();
    bool operator==(const Row& o) const
    {
        return path == o.path && hash == o.hash && status == o.status && previous == o.previous && sha256 == o.sha256;
    }
};
using Rows = QList<Row>;

// QCOMPARE finds this overload by argument-dependent lookup when it reports a difference, and
// frees the result with delete[]. The text must therefore be a qstrdup() copy: the QByteArray
// behind constData() is gone once the statement ends.
char* toString(const Row& r)
{
    return qstrdup(
        QStringLiteral("(%1 %2 %3 prev=%4 sha256=%5)")
            .arg(r.path, r.hash, r.status, r.previous, r.sha256.isEmpty() ? QStringLiteral("none") : r.sha256)
            .toUtf8()
            .constData());
}

const QString A = QString(40, QLatin1Char('a'));
const QString B = QString(40, QLatin1Char('b'));
const QString D = QString(40, QLatin1Char('d'));
const QString Z = QString(40, QLatin1Char('0'));
// Two SHA-256 digests of contents whose SHA-1 is the same (D): a collision.
const QString S1 = QString(64, QLatin1Char('1'));
const QString S2 = QString(64, QLatin1Char('2'));

// A look at a plain executable of root's, as the reader would take it.
FileFacts rootProgram()
{
    // The builder supplies what is not set below. The expected texts in attributeTable_data() rest
    // on its defaults: mode 0755, owner and group root, no security attribute and no link target.
    // A change to those defaults breaks that table.
    FileFacts facts = AttributesBuilder<FileFacts>().build();
    // The three times lie a minute apart, so that a mix-up of two fields would show. The
    // nanosecond values agree with them: modifiedNs is modified times 1000000000, and changedNs is
    // the same multiple of created.
    facts.modified = 1592222400;
    facts.accessed = 1592222460;
    facts.created = 1592222520;
    facts.size = 1000;
    facts.inode = 77;
    facts.device = 2049;
    facts.modifiedNs = 1592222400000000000;
    facts.changedNs = 1592222520000000000;
    return facts;
}

// Each call changes a fresh copy, so a table row differs from the stored attributes in just what
// its lambda sets, and nothing leaks into the next row.
template <typename Change> FileFacts rootProgramWith(Change change)
{
    FileFacts facts = rootProgram();
    change(facts);
    return facts;
}

} // namespace

// QTest::addColumn and QFETCH carry values in a QVariant, which needs these types registered. The
// macro specialises a Qt template and so has to stand outside the unnamed namespace the types may
// come from.
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(FileStatus)
Q_DECLARE_METATYPE(FileFacts)

class TestClassifier : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void decisionTable_data();
    void decisionTable();
    void storeRefusesASecondRowForAPath();
    void sha256Decides_data();
    void sha256Decides();
    void vanishedInThisScanMovesFirst_data();
    void vanishedInThisScanMovesFirst();
    void changedRecordTakesTheFilesFacts();
    void attributeTable_data();
    void attributeTable();

private:
    void store(const Row& row);
    Rows storedRows() const;

    // The database file lies inside the tree, so the model must go first. Declared in this order
    // the members are also destroyed that way round, should cleanup() not have reset them.
    std::unique_ptr<TempTree> tree;
    std::unique_ptr<DataModel> model;
    QString dbPath;
};

// Qt Test runs this before every data row, not just once per test function. The tree comes first
// because the database is created in it; a failed check here keeps the test function itself from
// running.
void TestClassifier::init()
{
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    dbPath = tree->path(QStringLiteral("classify.db"));
    model = createDataModel(dbPath.toStdString());
    QVERIFY(model && model->isOpen());
    setDiagnosticStream(nullptr);
}

void TestClassifier::cleanup()
{
    model.reset();
    tree.reset();
    setDiagnosticStream(stdout);
}

// Seeds one row through the model itself, so it is stored just as a scan would store it. The row's
// previous digest is not passed on, which is why the "before" tables leave it empty. A failed
// write is not reported here; tests see it later through writeFailed().
void TestClassifier::store(const Row& row)
{
    std::unique_ptr<FileInfo> record(createFileInfo(row.path.toStdString()));
    record->setStatus(row.status.toStdString());
    record->setFileHash(row.hash.toStdString());
    record->setSha256(row.sha256.toStdString());
    model->addFile(*record, row.hash.toStdString());
}

// Rows come back in id order, which expected tables must follow: a record that moves keeps its
// place and a new one comes last. With a/q, b/p and c/p stored and b/p moved to p, the list is
// a/q, p, c/p, which tells an update in place from a delete and insert. If the file cannot be
// opened the list is empty, which none of the expected tables is.
Rows TestClassifier::storedRows() const
{
    Rows rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return rows;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT FilePath, h.hash, Status, PreviousHash, Sha256 FROM files f JOIN hashes h ON "
                       "f.FileHash = h.id ORDER BY f.id",
                       -1, &st, nullptr);
    // SQLite returns a null pointer for an SQL NULL, which fromUtf8() turns into a null QString.
    // That compares equal to an empty one, so the tables need not tell NULL from empty text. The
    // text is copied at once because the next step invalidates the pointer.
    auto text = [st](int c) { return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c))); };
    while (sqlite3_step(st) == SQLITE_ROW)
        rows.append({text(0), text(1), text(2), text(3), text(4)});
    // The statement has to be finalized before the connection is closed: sqlite3_close() refuses
    // with SQLITE_BUSY while one is still open.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// Together the rows fix an order of precedence. A record at P settles the matter: Match on the
// same digest, Changed on another, even if a deleted record elsewhere has digest D. Without one, a
// deleted record with D is moved to P and the result is Renamed. Failing that P is New, and live
// records elsewhere stay as they are.
void TestClassifier::decisionTable_data()
{
    QTest::addColumn<Rows>("before");
    QTest::addColumn<QString>("scanned"); // relative name of P
    QTest::addColumn<QString>("digest");  // the digest P was read with
    QTest::addColumn<Rows>("after");
    QTest::addColumn<FileStatus>("result");
    QTest::addColumn<QString>("previousPath"); // relative; Renamed only

    // Paths below are relative; the test roots them in its temporary tree.
    QTest::newRow("no record has D, P not stored")
        << Rows{} << "p" << D << Rows{{"p", D, "New", ""}} << FileStatus::New << "";
    QTest::newRow("P stored with another digest: Changed, old hash kept")
        << Rows{{"p", A, "Match", ""}} << "p" << D << Rows{{"p", D, "Changed", A}} << FileStatus::Changed << "";
    QTest::newRow("r at P: Match") << Rows{{"p", D, "New", ""}} << "p" << D << Rows{{"p", D, "Match", ""}}
                                   << FileStatus::Match << "";
    // There is one row before and one after: the record's path becomes p, its status changes from
    // Deleted to Renamed, and old/q survives only in the returned previousPath.
    QTest::newRow("r deleted elsewhere: Renamed, moved to P")
        << Rows{{"old/q", D, "Deleted", ""}} << "p" << D << Rows{{"p", D, "Renamed", ""}} << FileStatus::Renamed
        << "old/q";
    QTest::newRow("r live elsewhere (a copy): r untouched, P New")
        << Rows{{"q", D, "Changed", ""}} << "p" << D << Rows{{"q", D, "Changed", ""}, {"p", D, "New", ""}}
        << FileStatus::New << "";
    QTest::newRow("r live elsewhere and Match: r untouched, P New")
        << Rows{{"q", D, "Match", ""}} << "p" << D << Rows{{"q", D, "Match", ""}, {"p", D, "New", ""}}
        << FileStatus::New << "";
    QTest::newRow("P copied from another stored file: P Changed, the other untouched")
        << Rows{{"p", A, "Match", ""}, {"q", D, "Match", ""}} << "p" << D
        << Rows{{"p", D, "Changed", A}, {"q", D, "Match", ""}} << FileStatus::Changed << "";
    // The status of q shows that it was already handled in this scan. Having the same digest gives
    // P no claim on that record, and P's own result must not overwrite it.
    QTest::newRow("P copied from a file classified earlier in the same scan: both keep their own status")
        << Rows{{"p", A, "Match", ""}, {"q", D, "Changed", ""}} << "p" << D
        << Rows{{"p", D, "Changed", A}, {"q", D, "Changed", ""}} << FileStatus::Changed << "";
    QTest::newRow("record at P and deleted record elsewhere: P Match, the deletion stays")
        << Rows{{"p", D, "Match", ""}, {"q", D, "Deleted", ""}} << "p" << D
        << Rows{{"p", D, "Match", ""}, {"q", D, "Deleted", ""}} << FileStatus::Match << "";
    QTest::newRow("P stored otherwise, deleted record with D elsewhere: P Changed, the deletion stays")
        << Rows{{"p", A, "Match", ""}, {"q", D, "Deleted", ""}} << "p" << D
        << Rows{{"p", D, "Changed", A}, {"q", D, "Deleted", ""}} << FileStatus::Changed << "";
    // The file name counts before the path: a/q sorts first but is called q, so it is passed over.
    // Of b/p and c/p, which both have the right name, the first by path moves, and only that one.
    QTest::newRow("several deleted candidates: the one with P's file name moves")
        << Rows{{"a/q", D, "Deleted", ""}, {"b/p", D, "Deleted", ""}, {"c/p", D, "Deleted", ""}} << "p" << D
        << Rows{{"a/q", D, "Deleted", ""}, {"p", D, "Renamed", ""}, {"c/p", D, "Deleted", ""}} << FileStatus::Renamed
        << "b/p";
    // Path order decides here, not the order of storing: z/q was stored first, yet m/r is the one
    // that moves.
    QTest::newRow("several deleted candidates, none of P's name: the first by path moves")
        << Rows{{"z/q", D, "Deleted", ""}, {"m/r", D, "Deleted", ""}} << "p" << D
        << Rows{{"z/q", D, "Deleted", ""}, {"p", D, "Renamed", ""}} << FileStatus::Renamed << "m/r";
    QTest::newRow("a longer name ending in P's name is not P's name")
        << Rows{{"a/xp", D, "Deleted", ""}, {"b/q", D, "Deleted", ""}} << "p" << D
        << Rows{{"p", D, "Renamed", ""}, {"b/q", D, "Deleted", ""}} << FileStatus::Renamed << "a/xp";
    QTest::newRow("deleted candidate with another digest is not moved")
        << Rows{{"q", A, "Deleted", ""}} << "p" << D << Rows{{"q", A, "Deleted", ""}, {"p", D, "New", ""}}
        << FileStatus::New << "";
    // The same layout with digest D ends as Renamed. Two files that could not be read share this
    // digest without sharing content, so equality proves nothing here and the deletion must stay.
    QTest::newRow("unread digest never moves a deleted record")
        << Rows{{"q", Z, "Deleted", ""}} << "p" << Z << Rows{{"q", Z, "Deleted", ""}, {"p", Z, "New", ""}}
        << FileStatus::New << "";
    QTest::newRow("unread digest is no copy of another unread file")
        << Rows{{"q", Z, "New", ""}} << "p" << Z << Rows{{"q", Z, "New", ""}, {"p", Z, "New", ""}} << FileStatus::New
        << "";
    // The quote and the semicolon would end a statement if the path were pasted into SQL text. The
    // row must come back with the path unchanged, and the table must still be there to read it
    // from.
    QTest::newRow("path quoted like SQL is stored as text")
        << Rows{} << "it's'; DROP TABLE files;--" << D << Rows{{"it's'; DROP TABLE files;--", D, "New", ""}}
        << FileStatus::New << "";
#if defined(_WIN32) || defined(__APPLE__)
    // On these platforms both spellings are taken as one file. The existing row is updated rather
    // than joined by a second one, it keeps the path P, and previousPath reports that stored
    // spelling.
    QTest::newRow("same path up to case: Renamed, stored spelling kept")
        << Rows{{"P", D, "Match", ""}} << "p" << D << Rows{{"P", D, "Renamed", ""}} << FileStatus::Renamed << "P";
#else
    QTest::newRow("same path up to case is another file here")
        << Rows{{"P", D, "Match", ""}} << "p" << D << Rows{{"P", D, "Match", ""}, {"p", D, "New", ""}}
        << FileStatus::New << "";
#endif
}

void TestClassifier::decisionTable()
{
    QFETCH(Rows, before);
    QFETCH(QString, scanned);
    QFETCH(QString, digest);
    QFETCH(Rows, after);
    QFETCH(FileStatus, result);
    QFETCH(QString, previousPath);

    // Takes the rows by value, so the fetched table stays relative while the rooted copy is used
    // for seeding or comparing.
    const auto rooted = [this](Rows rows) {
        for (Row& r : rows)
            r.path = tree->path(r.path);
        return rows;
    };
    for (const Row& row : rooted(before))
        store(row);
    const Classification outcome = classifyFile(*model, tree->path(scanned).toStdString(), digest.toStdString());
    QCOMPARE(storedRows(), rooted(after));
    QCOMPARE(outcome.status, result);
    // Only Renamed rows name a previous path. For the others the field must be empty, so an empty
    // name is compared as it is and not rooted.
    QCOMPARE(QString::fromStdString(outcome.previousPath),
             previousPath.isEmpty() ? QString() : tree->path(previousPath));
    QVERIFY(!model->writeFailed());
}

// The store allows one row per path: the second insert is refused and reported through
// writeFailed(), and a single row remains. The classifier therefore has to update a record that
// exists at P instead of adding another.
void TestClassifier::storeRefusesASecondRowForAPath()
{
    store({tree->path(QStringLiteral("p")), A, QStringLiteral("Match"), QString()});
    store({tree->path(QStringLiteral("p")), D, QStringLiteral("New"), QString()});
    QVERIFY(model->writeFailed());
    QCOMPARE(storedRows().size(), 1);
}

// A SHA-256 can contradict an equal SHA-1 only when both the record and the file have one. If
// either lacks it, the SHA-1 alone decides, and a value known on just one side is kept or filled
// in. Among deleted records, one with a different SHA-256 is no candidate at all.
void TestClassifier::sha256Decides_data()
{
    QTest::addColumn<Rows>("before");
    QTest::addColumn<QStringList>("vanished"); // relative paths this scan marked Deleted
    QTest::addColumn<QString>("scanned");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<QString>("sha256"); // read with the digest; empty: not known
    QTest::addColumn<Rows>("after");
    QTest::addColumn<FileStatus>("result");
    QTest::addColumn<QString>("previousPath");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QStringList>("stillVanished");

    const QStringList none;
    const QStringList collision{QString::fromLatin1(sha256DiffersNote)};
    // Hash and previous hash are both D here, since the SHA-1 did not change. The stored digests
    // alone would not explain the status Changed, so the note in attributeChanges has to say it.
    QTest::newRow("same SHA-1, other SHA-256: Changed, and said so")
        << Rows{{"p", D, "Match", "", S1}} << none << "p" << D << S2 << Rows{{"p", D, "Changed", D, S2}}
        << FileStatus::Changed << "" << collision << none;
    QTest::newRow("same SHA-1 and SHA-256: Match")
        << Rows{{"p", D, "Match", "", S1}} << none << "p" << D << S1 << Rows{{"p", D, "Match", "", S1}}
        << FileStatus::Match << "" << none << none;
    QTest::newRow("a record without one takes the file's: Match, nothing said")
        << Rows{{"p", D, "New", ""}} << none << "p" << D << S1 << Rows{{"p", D, "Match", "", S1}} << FileStatus::Match
        << "" << none << none;
    QTest::newRow("read without one: the stored one stays, Match")
        << Rows{{"p", D, "Match", "", S1}} << none << "p" << D << "" << Rows{{"p", D, "Match", "", S1}}
        << FileStatus::Match << "" << none << none;
    QTest::newRow("other SHA-1: Changed, the new SHA-256 taken, nothing more said")
        << Rows{{"p", A, "Match", "", S1}} << none << "p" << D << S2 << Rows{{"p", D, "Changed", A, S2}}
        << FileStatus::Changed << "" << none << none;
    // S1 belongs to the content with digest A. Left in place it would be paired with D, and the
    // next scan that did read a SHA-256 would compare against the wrong content.
    QTest::newRow("other SHA-1 read without a SHA-256: the old content's is not kept")
        << Rows{{"p", A, "Match", "", S1}} << none << "p" << D << "" << Rows{{"p", D, "Changed", A}}
        << FileStatus::Changed << "" << none << none;
    QTest::newRow("new file: its SHA-256 stored")
        << Rows{} << none << "p" << D << S1 << Rows{{"p", D, "New", "", S1}} << FileStatus::New << "" << none << none;
    QTest::newRow("deleted record of another SHA-256: not moved, P New")
        << Rows{{"q", D, "Deleted", "", S1}} << none << "p" << D << S2
        << Rows{{"q", D, "Deleted", "", S1}, {"p", D, "New", "", S2}} << FileStatus::New << "" << none << none;
    QTest::newRow("deleted record of the same SHA-256: Renamed")
        << Rows{{"q", D, "Deleted", "", S1}} << none << "p" << D << S1 << Rows{{"p", D, "Renamed", "", S1}}
        << FileStatus::Renamed << "q" << none << none;
    QTest::newRow("deleted record without one: Renamed, takes the file's")
        << Rows{{"q", D, "Deleted", ""}} << none << "p" << D << S1 << Rows{{"p", D, "Renamed", "", S1}}
        << FileStatus::Renamed << "q" << none << none;
    // Both records have P's name and a/p comes first by path, so the name and path rules would
    // pick it. Its S1 contradicts the file's S2, which rules it out before those rules apply.
    QTest::newRow("two deleted of P's name: the one of P's SHA-256 moves, not the first")
        << Rows{{"a/p", D, "Deleted", "", S1}, {"b/p", D, "Deleted", "", S2}} << none << "p" << D << S2
        << Rows{{"a/p", D, "Deleted", "", S1}, {"p", D, "Renamed", "", S2}} << FileStatus::Renamed << "b/p" << none
        << none;
    // This scan's own vanished record of another SHA-256 is passed over and
    // kept for a file of its own content later in the scan.
    QTest::newRow("this scan's vanished record of another SHA-256: passed over, still held")
        << Rows{{"live/q", D, "Deleted", "", S1}, {"old/r", D, "Deleted", "", S2}} << QStringList{"live/q"} << "p" << D
        << S2 << Rows{{"live/q", D, "Deleted", "", S1}, {"p", D, "Renamed", "", S2}} << FileStatus::Renamed << "old/r"
        << none << QStringList{"live/q"};
    QTest::newRow("this scan's vanished record only of another SHA-256: P New")
        << Rows{{"live/q", D, "Deleted", "", S1}} << QStringList{"live/q"} << "p" << D << S2
        << Rows{{"live/q", D, "Deleted", "", S1}, {"p", D, "New", "", S2}} << FileStatus::New << "" << none
        << QStringList{"live/q"};
}

void TestClassifier::sha256Decides()
{
    QFETCH(Rows, before);
    QFETCH(QStringList, vanished);
    QFETCH(QString, scanned);
    QFETCH(QString, digest);
    QFETCH(QString, sha256);
    QFETCH(Rows, after);
    QFETCH(FileStatus, result);
    QFETCH(QString, previousPath);
    QFETCH(QStringList, changes);
    QFETCH(QStringList, stillVanished);
    const auto rooted = [this](Rows rows) {
        for (Row& r : rows)
            r.path = tree->path(r.path);
        return rows;
    };
    // Filled while seeding because the SHA-256 of a vanished path comes from its row. The hints
    // hold only a pointer to this object, so it has to live until classifyFile() has returned.
    VanishedPaths vanishedNow;
    for (const Row& row : rooted(before)) {
        store(row);
        for (const QString& path : vanished) {
            if (row.path == tree->path(path))
                vanishedNow.add(row.hash.toStdString(), row.path.toStdString(), row.sha256.toStdString());
        }
    }
    ClassifyHints hints;
    hints.vanishedNow = &vanishedNow;
    const Classification outcome =
        classifyFile(*model, tree->path(scanned).toStdString(), digest.toStdString(), sha256.toStdString(), hints);
    QCOMPARE(outcome.status, result);
    QCOMPARE(storedRows(), rooted(after));
    QCOMPARE(QString::fromStdString(outcome.previousPath),
             previousPath.isEmpty() ? QString() : tree->path(previousPath));
    QStringList said;
    for (const std::string& line : outcome.attributeChanges)
        said << QString::fromStdString(line);
    QCOMPARE(said, changes);
    // take() doubles as the question whether a path is still held: it returns true and removes the
    // entry. That is why it is asked last, after the classification. D can be fixed here because
    // each vanished row in the table has that digest.
    QStringList held;
    for (const QString& path : vanished) {
        if (vanishedNow.take(D.toStdString(), tree->path(path).toStdString()))
            held << path;
    }
    QCOMPARE(held, stillVanished);
    QVERIFY(!model->writeFailed());
}

// Records marked Deleted by the running scan are tried before older deletions, and only within
// each group do the file name and then the path decide. In the first row old/p has the name of
// new/p, yet live/q moves because it vanished in this scan.
void TestClassifier::vanishedInThisScanMovesFirst_data()
{
    QTest::addColumn<Rows>("before");
    QTest::addColumn<QStringList>("vanished"); // relative paths this scan marked Deleted, with digest D
    QTest::addColumn<QString>("scanned");
    QTest::addColumn<Rows>("after");
    QTest::addColumn<QString>("previousPath");
    QTest::addColumn<QStringList>("stillVanished"); // what the scan still holds afterwards

    // A hard link moved while another name of its file was deleted long ago.
    QTest::newRow("this scan's before an earlier one of P's name")
        << Rows{{"old/p", D, "Deleted", ""}, {"live/q", D, "Deleted", ""}} << QStringList{"live/q"} << "new/p"
        << Rows{{"old/p", D, "Deleted", ""}, {"new/p", D, "Renamed", ""}} << "live/q" << QStringList{"live/q"};
    QTest::newRow("among this scan's, P's name first, then the first by path")
        << Rows{{"a/q", D, "Deleted", ""}, {"c/p", D, "Deleted", ""}, {"b/p", D, "Deleted", ""}}
        << QStringList{"a/q", "c/p", "b/p"} << "p"
        << Rows{{"a/q", D, "Deleted", ""}, {"c/p", D, "Deleted", ""}, {"p", D, "Renamed", ""}} << "b/p"
        << QStringList{"a/q", "b/p", "c/p"};
    // Back at its path (and classified there) since it was marked: passed over and forgotten.
    QTest::newRow("one no longer Deleted: an earlier one moves")
        << Rows{{"q", D, "Match", ""}, {"r", D, "Deleted", ""}} << QStringList{"q"} << "p"
        << Rows{{"q", D, "Match", ""}, {"p", D, "Renamed", ""}} << "r" << QStringList{};
}

void TestClassifier::vanishedInThisScanMovesFirst()
{
    QFETCH(Rows, before);
    QFETCH(QStringList, vanished);
    QFETCH(QString, scanned);
    QFETCH(Rows, after);
    QFETCH(QString, previousPath);
    QFETCH(QStringList, stillVanished);
    const auto rooted = [this](Rows rows) {
        for (Row& r : rows)
            r.path = tree->path(r.path);
        return rows;
    };
    for (const Row& row : rooted(before))
        store(row);
    VanishedPaths vanishedNow;
    // Added without a SHA-256, so these entries cannot be ruled out by one, and the SHA-1 alone
    // links them to the scanned file.
    for (const QString& path : vanished)
        vanishedNow.add(D.toStdString(), tree->path(path).toStdString());
    ClassifyHints hints;
    hints.vanishedNow = &vanishedNow;
    const Classification outcome = classifyFile(*model, tree->path(scanned).toStdString(), D.toStdString(), hints);
    QCOMPARE(outcome.status, FileStatus::Renamed);
    QCOMPARE(QString::fromStdString(outcome.previousPath), tree->path(previousPath));
    QCOMPARE(storedRows(), rooted(after));
    // The classifier forgets only paths found stale; the one that moved is the
    // caller's to take (it supersedes that deletion).
    QStringList held;
    // This fixed list has to contain every path the table uses as vanished; one that is absent
    // here would never be reported as held. It also sets the order of the result: the second data
    // row adds a/q, c/p, b/p but must expect a/q, b/p, c/p.
    for (const QString& path : QStringList{"a/q", "b/p", "c/p", "live/q", "q"}) {
        if (vanishedNow.take(D.toStdString(), tree->path(path).toStdString()))
            held << path;
    }
    QCOMPARE(held, stillVanished);
    QVERIFY(!model->writeFailed());
}

void TestClassifier::changedRecordTakesTheFilesFacts()
{
    const std::string path = tree->path(QStringLiteral("p")).toStdString();
    std::unique_ptr<FileInfo> first(createFileInfo(path, FileSystemLookup::Skip));
    first->setStatus("Match");
    first->setFileHash(A.toStdString());
    // The stored times are from 2001 and the facts below from 2020, so the time checks at the end
    // pass only if the classifier replaced the old values along with the digest.
    first->setValues({path, A.toStdString(), "Match", "r--", "", "1 January 2001 00:00:00", "1 January 2001 00:00:00",
                      "1 January 2001 00:00:00"});
    model->addFile(*first, A.toStdString());

    FileFacts facts;
    facts.known = true;
    facts.mode = 0100644;
    facts.uid = 0;
    facts.gid = 0;
    facts.modified = 1592222400; // 2020-06-15T12:00:00Z
    facts.accessed = 1592222460;
    facts.created = 1592222520;
    ClassifyHints hints;
    hints.facts = &facts;
    const Classification outcome = classifyFile(*model, path, D.toStdString(), hints);
    QCOMPARE(outcome.status, FileStatus::Changed);
    QCOMPARE(QString::fromStdString(outcome.previousHash), A);
    QCOMPARE(storedRows(), (Rows{{tree->path(QStringLiteral("p")), D, "Changed", A}}));
    const std::unique_ptr<FileInfo> stored(model->findFileByPath(path));
    QVERIFY(stored);
    QCOMPARE(stored->getValue("LastUpdateTime"), formatFileTime(facts.modified));
    QCOMPARE(stored->getValue("LastAccessTime"), formatFileTime(facts.accessed));
    QCOMPARE(stored->getValue("CreateTime"), formatFileTime(facts.created));
    QCOMPARE(stored->getValue("Permissions"), permissionText(facts));
}

// Attributes are compared only if the stored row has known ones. A content change outranks them:
// the status is then Changed, not Altered, and differing attributes are merely named beside it.
void TestClassifier::attributeTable_data()
{
    QTest::addColumn<bool>("storedKnown"); // false: a row stored before attributes were kept
    QTest::addColumn<QString>("digest");   // the file's digest now; A is stored
    QTest::addColumn<FileFacts>("now");    // the stored attributes are rootProgram()'s
    QTest::addColumn<FileStatus>("result");
    QTest::addColumn<QStringList>("changes");

    const FileFacts same = rootProgram();
    // 0104755 is a regular file (0100000) with the setuid bit (04000) and permissions 0755. Only
    // that one bit differs from the stored mode, hence "0755 -> 4755".
    const FileFacts setuid = rootProgramWith([](FileFacts& f) { f.mode = 0104755; });
    QTest::newRow("same content, same attributes: Match") << true << A << same << FileStatus::Match << QStringList{};
    QTest::newRow("same content, attributes differ: Altered")
        << true << A << setuid << FileStatus::Altered << QStringList{"mode 0755 -> 4755 (setuid added)"};
    QTest::newRow("content differs, same attributes: Changed, nothing more")
        << true << D << same << FileStatus::Changed << QStringList{};
    QTest::newRow("content and attributes differ: Changed, naming the attributes")
        << true << D << setuid << FileStatus::Changed << QStringList{"mode 0755 -> 4755 (setuid added)"};
    QTest::newRow("no stored attributes, other attributes now: Match, not reported")
        << false << A << setuid << FileStatus::Match << QStringList{};
    QTest::newRow("no stored attributes, content differs: Changed, no attributes named")
        << false << D << setuid << FileStatus::Changed << QStringList{};

    // Each kind, alone.
    QTest::newRow("mode widened") << true << A << rootProgramWith([](FileFacts& f) { f.mode = 0100777; })
                                  << FileStatus::Altered
                                  << QStringList{"mode 0755 -> 0777 (world-writable, group-writable)"};
    // 03755 is 0755 plus setgid (02000) and sticky (01000). Both are named, in that order.
    QTest::newRow("sticky and setgid") << true << A << rootProgramWith([](FileFacts& f) { f.mode = 0103755; })
                                       << FileStatus::Altered
                                       << QStringList{"mode 0755 -> 3755 (setgid added, sticky added)"};
    QTest::newRow("owner") << true << A << rootProgramWith([](FileFacts& f) {
        f.uid = 65534;
        f.ownerName = "nobody";
    }) << FileStatus::Altered
                           << QStringList{"owner root -> nobody"};
    // Without a name the text falls back to the numeric id, while the stored side still shows its
    // name: "root -> 4242".
    QTest::newRow("group, no name known") << true << A << rootProgramWith([](FileFacts& f) {
        f.gid = 4242;
        f.groupName.clear();
    }) << FileStatus::Altered << QStringList{"group root -> 4242"};
    QTest::newRow("security attribute added") << true << A << rootProgramWith([](FileFacts& f) {
        f.security = describeSecurityAttributes({{"security.SMACK64", "_"}});
    }) << FileStatus::Altered << QStringList{"security.SMACK64 none -> _"};
    // The system's message depends on platform and locale, so the expected text is built from
    // strerror() rather than written out.
    QTest::newRow("security attributes unreadable")
        << true << A << rootProgramWith([](FileFacts& f) { f.security.error = EACCES; }) << FileStatus::Altered
        << QStringList{QStringLiteral("security attributes unreadable (%1)")
                           .arg(QString::fromLocal8Bit(std::strerror(EACCES)))};
    QTest::newRow("link target") << true << A << rootProgramWith([](FileFacts& f) { f.linkTarget = "../etc/twin"; })
                                 << FileStatus::Altered << QStringList{"link target (not a link) -> ../etc/twin"};
    // The changes are reported in a fixed order, mode before owner. The plain 0644 has no remark
    // in brackets because it adds no special or write bit.
    QTest::newRow("owner and mode together, in order") << true << A << rootProgramWith([](FileFacts& f) {
        f.mode = 0100644;
        f.uid = 65534;
        f.ownerName = "nobody";
    }) << FileStatus::Altered << QStringList{"mode 0755 -> 0644", "owner root -> nobody"};

    // What is kept but never compared on its own.
    QTest::newRow("times, size, inode alone: Match") << true << A << rootProgramWith([](FileFacts& f) {
        f.modified += 3600;
        f.accessed += 7200;
        f.modifiedNs += 1;
        f.changedNs += 1;
        f.size = 2000;
        f.inode = 78;
        f.device = 2050;
    }) << FileStatus::Match << QStringList{};
    // Ownership is compared by uid. Two account names can share an id, and renaming an account
    // does not change who owns the file.
    QTest::newRow("the owner's name alone (same id): Match")
        << true << A << rootProgramWith([](FileFacts& f) { f.ownerName = "toor"; }) << FileStatus::Match
        << QStringList{};
    // 0120755 carries the type bits of a symbolic link but the same permissions, 0755. Only the
    // permission and special bits take part in the comparison; becoming a link shows through the
    // link target instead.
    QTest::newRow("the file type bits alone: Match")
        << true << A << rootProgramWith([](FileFacts& f) { f.mode = 0120755; }) << FileStatus::Match << QStringList{};
}

void TestClassifier::attributeTable()
{
    QFETCH(bool, storedKnown);
    QFETCH(QString, digest);
    QFETCH(FileFacts, now);
    QFETCH(FileStatus, result);
    QFETCH(QStringList, changes);

    const std::string path = tree->path(QStringLiteral("p")).toStdString();
    std::unique_ptr<FileInfo> first(createFileInfo(path, rootProgram()));
    first->setStatus("Match");
    // A previous digest from an earlier content change: an attribute change keeps it.
    first->setFileHash(B.toStdString());
    // Setting a second digest pushes the first one into the previous hash, so the record starts
    // with hash A and previous hash B. That gives the later check something to lose.
    first->setFileHash(A.toStdString());
    // Default attributes are not known, which stands for a row from before they were kept. The
    // block below confirms that this survives being written and read back, since the row would
    // otherwise test the wrong case.
    if (!storedKnown)
        first->setAttributes(FileAttributes());
    model->addFile(*first, A.toStdString());
    QVERIFY(!model->writeFailed());
    {
        const std::unique_ptr<FileInfo> stored(model->findFileByPath(path));
        QVERIFY(stored);
        QCOMPARE(stored->attributes().known, storedKnown);
    }

    ClassifyHints hints;
    hints.facts = &now;
    const Classification outcome = classifyFile(*model, path, digest.toStdString(), hints);
    QCOMPARE(outcome.status, result);
    QStringList named;
    for (const std::string& line : outcome.attributeChanges)
        named << QString::fromStdString(line);
    QCOMPARE(named, changes);

    const std::unique_ptr<FileInfo> stored(model->findFileByPath(path));
    QVERIFY(stored);
    QCOMPARE(QString::fromStdString(stored->getStatus()), QString::fromLatin1(statusWord(result)));
    QCOMPARE(QString::fromStdString(stored->getFileHash()), digest);
    // With digest A the content is unchanged and the earlier B must survive, even when the result
    // is Altered. With D the content changed, so A moves into the previous hash and B is dropped.
    QCOMPARE(QString::fromStdString(stored->valueAt(FileInfo::PreviousHashKey)), digest == A ? B : A);
    if (result == FileStatus::Altered || result == FileStatus::Changed) {
        // The record written carries the attributes the file has now, so that
        // the next scan compares with them: an alteration is reported once.
        const FileAttributes expected = fileAttributes(now);
        QVERIFY(stored->attributes().known);
        QCOMPARE(stored->attributes().mode, expected.mode);
        QCOMPARE(stored->attributes().uid, expected.uid);
        QCOMPARE(stored->attributes().gid, expected.gid);
        QCOMPARE(stored->attributes().security, expected.security);
        QCOMPARE(QByteArray::fromStdString(stored->attributes().linkTarget),
                 QByteArray::fromStdString(expected.linkTarget));
        QCOMPARE(stored->stamp().inode, now.inode);
        // The same facts are classified a second time. For the setuid row the first call reports
        // 0755 -> 4755 and stores 4755; the second finds 4755 on both sides and must say Match
        // with nothing named. The row with unreadable security attributes is left out of this
        // check.
        if (now.security.error == 0) {
            const Classification again = classifyFile(*model, path, digest.toStdString(), hints);
            QCOMPARE(again.status, FileStatus::Match);
            QVERIFY(again.attributeChanges.empty());
        }
    }
    QVERIFY(!model->writeFailed());
}

QTEST_GUILESS_MAIN(TestClassifier)
#include "tst_classifier.moc"
