#include "fileinfo/fileinfo.h"
#include "scan/classifier.h"
#include "store/datamodel.h"
#include "temptree.h"

#include <QtTest>

#include <sqlite3.h>

#include <memory>

namespace {

// One stored row as the tests see it: path, digest, status, previous digest.
struct Row
{
    QString path;
    QString hash;
    QString status;
    QString previous;
    bool operator==(const Row& o) const
    {
        return path == o.path && hash == o.hash && status == o.status && previous == o.previous;
    }
};
using Rows = QList<Row>;

char* toString(const Row& r)
{
    return qstrdup(QStringLiteral("(%1 %2 %3 prev=%4)").arg(r.path, r.hash, r.status, r.previous).toUtf8().constData());
}

const QString A = QString(40, QLatin1Char('a'));
const QString B = QString(40, QLatin1Char('b'));
const QString D = QString(40, QLatin1Char('d'));
const QString Z = QString(40, QLatin1Char('0'));

} // namespace

Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(FileStatus)

class TestClassifier : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void decisionTable_data();
    void decisionTable();
    void storeRefusesASecondRowForAPath();

private:
    void store(const Row& row);
    Rows storedRows() const;

    std::unique_ptr<TempTree> tree;
    std::unique_ptr<DataModel> model;
    QString dbPath;
};

void TestClassifier::init()
{
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    dbPath = tree->path(QStringLiteral("classify.db"));
    model.reset(createDataModel(dbPath.toStdString()));
    QVERIFY(model && model->isOpen());
    setDiagnosticStream(nullptr);
}

void TestClassifier::cleanup()
{
    model.reset();
    tree.reset();
    setDiagnosticStream(stdout);
}

void TestClassifier::store(const Row& row)
{
    std::unique_ptr<FileInfo> record(createFileInfo(row.path.toStdString()));
    record->setStatus(row.status.toStdString());
    record->setFileHash(row.hash.toStdString());
    model->addFile(record.get(), row.hash.toStdString());
}

Rows TestClassifier::storedRows() const
{
    Rows rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return rows;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT FilePath, h.hash, Status, PreviousHash FROM files f JOIN hashes h ON f.FileHash = h.id "
                       "ORDER BY f.id",
                       -1, &st, nullptr);
    auto text = [st](int c) { return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c))); };
    while (sqlite3_step(st) == SQLITE_ROW)
        rows.append({text(0), text(1), text(2), text(3)});
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

void TestClassifier::decisionTable_data()
{
    QTest::addColumn<Rows>("before");
    QTest::addColumn<QString>("scanned"); // relative name of P
    QTest::addColumn<QString>("digest");  // the digest P was read with
    QTest::addColumn<Rows>("after");
    QTest::addColumn<FileStatus>("result");
    QTest::addColumn<QString>("previousPath"); // relative; Renamed only

    // Paths below are relative; the test roots them in its temporary tree.
    QTest::newRow("no record has D, P not stored") << Rows{} << "p" << D << Rows{{"p", D, "New", ""}} << FileStatus::New
                                                   << "";
    QTest::newRow("P stored with another digest: Changed, old hash kept")
        << Rows{{"p", A, "Match", ""}} << "p" << D << Rows{{"p", D, "Changed", A}} << FileStatus::Changed << "";
    QTest::newRow("r at P: Match") << Rows{{"p", D, "New", ""}} << "p" << D << Rows{{"p", D, "Match", ""}}
                                   << FileStatus::Match << "";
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
    QTest::newRow("P copied from a file classified earlier in the same scan: both keep their own status")
        << Rows{{"p", A, "Match", ""}, {"q", D, "Changed", ""}} << "p" << D
        << Rows{{"p", D, "Changed", A}, {"q", D, "Changed", ""}} << FileStatus::Changed << "";
    QTest::newRow("record at P and deleted record elsewhere: P Match, the deletion stays")
        << Rows{{"p", D, "Match", ""}, {"q", D, "Deleted", ""}} << "p" << D
        << Rows{{"p", D, "Match", ""}, {"q", D, "Deleted", ""}} << FileStatus::Match << "";
    QTest::newRow("P stored otherwise, deleted record with D elsewhere: P Changed, the deletion stays")
        << Rows{{"p", A, "Match", ""}, {"q", D, "Deleted", ""}} << "p" << D
        << Rows{{"p", D, "Changed", A}, {"q", D, "Deleted", ""}} << FileStatus::Changed << "";
    QTest::newRow("several deleted candidates: the one with P's file name moves")
        << Rows{{"a/q", D, "Deleted", ""}, {"b/p", D, "Deleted", ""}, {"c/p", D, "Deleted", ""}} << "p" << D
        << Rows{{"a/q", D, "Deleted", ""}, {"p", D, "Renamed", ""}, {"c/p", D, "Deleted", ""}} << FileStatus::Renamed
        << "b/p";
    QTest::newRow("several deleted candidates, none of P's name: the first by path moves")
        << Rows{{"z/q", D, "Deleted", ""}, {"m/r", D, "Deleted", ""}} << "p" << D
        << Rows{{"z/q", D, "Deleted", ""}, {"p", D, "Renamed", ""}} << FileStatus::Renamed << "m/r";
    QTest::newRow("a longer name ending in P's name is not P's name")
        << Rows{{"a/xp", D, "Deleted", ""}, {"b/q", D, "Deleted", ""}} << "p" << D
        << Rows{{"p", D, "Renamed", ""}, {"b/q", D, "Deleted", ""}} << FileStatus::Renamed << "a/xp";
    QTest::newRow("deleted candidate with another digest is not moved")
        << Rows{{"q", A, "Deleted", ""}} << "p" << D << Rows{{"q", A, "Deleted", ""}, {"p", D, "New", ""}}
        << FileStatus::New << "";
    QTest::newRow("unread digest never moves a deleted record")
        << Rows{{"q", Z, "Deleted", ""}} << "p" << Z << Rows{{"q", Z, "Deleted", ""}, {"p", Z, "New", ""}}
        << FileStatus::New << "";
    QTest::newRow("unread digest is no copy of another unread file")
        << Rows{{"q", Z, "New", ""}} << "p" << Z << Rows{{"q", Z, "New", ""}, {"p", Z, "New", ""}} << FileStatus::New
        << "";
    QTest::newRow("path quoted like SQL is stored as text")
        << Rows{} << "it's'; DROP TABLE files;--" << D << Rows{{"it's'; DROP TABLE files;--", D, "New", ""}}
        << FileStatus::New << "";
#if defined(_WIN32) || defined(__APPLE__)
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
    QCOMPARE(QString::fromStdString(outcome.previousPath), previousPath.isEmpty() ? QString() : tree->path(previousPath));
    QVERIFY(!model->writeFailed());
}

void TestClassifier::storeRefusesASecondRowForAPath()
{
    store({tree->path(QStringLiteral("p")), A, QStringLiteral("Match"), QString()});
    store({tree->path(QStringLiteral("p")), D, QStringLiteral("New"), QString()});
    QVERIFY(model->writeFailed());
    QCOMPARE(storedRows().size(), 1);
}

QTEST_GUILESS_MAIN(TestClassifier)
#include "tst_classifier.moc"
