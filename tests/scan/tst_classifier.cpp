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
    void unreadableFilesShareOneDigest();
    void storeLeavesOutNoOpRecords_data();
    void storeLeavesOutNoOpRecords();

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
    QTest::addColumn<QString>("scanned"); // relative name of P; its digest is always D
    QTest::addColumn<Rows>("after");
    QTest::addColumn<FileStatus>("result");

    // Paths below are relative; the test roots them in its temporary tree.
    QTest::newRow("no record has D, P not stored") << Rows{} << "p" << Rows{{"p", D, "New", ""}} << FileStatus::New;
    QTest::newRow("no record has D, P stored: Changed, old hash kept")
        << Rows{{"p", A, "Match", ""}} << "p" << Rows{{"p", D, "Changed", A}} << FileStatus::Changed;
    QTest::newRow("r at P: Match") << Rows{{"p", D, "New", ""}} << "p" << Rows{{"p", D, "Match", ""}}
                                   << FileStatus::Match;
    QTest::newRow("r deleted elsewhere: Renamed, moved to P")
        << Rows{{"old/q", D, "Deleted", ""}} << "p" << Rows{{"p", D, "Renamed", ""}} << FileStatus::Renamed;
    QTest::newRow("r live elsewhere: r Match, copy at P New")
        << Rows{{"q", D, "Changed", ""}} << "p" << Rows{{"q", D, "Match", ""}, {"p", D, "New", ""}} << FileStatus::New;
    QTest::newRow("r live elsewhere and New: r stays New")
        << Rows{{"q", D, "New", ""}} << "p" << Rows{{"q", D, "New", ""}, {"p", D, "New", ""}} << FileStatus::New;
    QTest::newRow("P stored with content another file has: P Changed, no second row")
        << Rows{{"p", A, "Match", ""}, {"q", D, "Match", ""}} << "p"
        << Rows{{"p", D, "Changed", A}, {"q", D, "Match", ""}} << FileStatus::Changed;
    QTest::newRow("record at P and deleted record elsewhere both end at P")
        << Rows{{"p", D, "Match", ""}, {"q", D, "Deleted", ""}} << "p"
        << Rows{{"p", D, "Match", ""}, {"p", D, "Renamed", ""}} << FileStatus::Renamed;
    QTest::newRow("r live elsewhere, Match, alone at its path: left as stored")
        << Rows{{"q", D, "Match", ""}} << "p" << Rows{{"q", D, "Match", ""}, {"p", D, "New", ""}} << FileStatus::New;
    QTest::newRow("r shares its path with a row of other content: r and that row Changed")
        << Rows{{"q", A, "Match", ""}, {"q", D, "Match", ""}} << "p"
        << Rows{{"q", D, "Changed", D}, {"q", D, "Changed", D}, {"p", D, "New", ""}} << FileStatus::New;
    QTest::newRow("path quoted like SQL is stored as text")
        << Rows{} << "it's'; DROP TABLE files;--" << Rows{{"it's'; DROP TABLE files;--", D, "New", ""}}
        << FileStatus::New;
#if defined(_WIN32) || defined(__APPLE__)
    QTest::newRow("same path up to case: Renamed, stored spelling kept")
        << Rows{{"P", D, "Match", ""}} << "p" << Rows{{"P", D, "Renamed", ""}} << FileStatus::Renamed;
#else
    QTest::newRow("same path up to case is another file here")
        << Rows{{"P", D, "Match", ""}} << "p" << Rows{{"P", D, "Match", ""}, {"p", D, "New", ""}} << FileStatus::New;
#endif
}

void TestClassifier::decisionTable()
{
    QFETCH(Rows, before);
    QFETCH(QString, scanned);
    QFETCH(Rows, after);
    QFETCH(FileStatus, result);

    const auto rooted = [this](Rows rows) {
        for (Row& r : rows)
            r.path = tree->path(r.path);
        return rows;
    };
    for (const Row& row : rooted(before))
        store(row);
    const FileStatus status = classifyFile(*model, tree->path(scanned).toStdString(), D.toStdString());
    QCOMPARE(storedRows(), rooted(after));
    QCOMPARE(status, result);
    QVERIFY(!model->writeFailed());
}

void TestClassifier::unreadableFilesShareOneDigest()
{
    const std::string zero(40, '0');
    classifyFile(*model, tree->path(QStringLiteral("a")).toStdString(), zero);
    const FileStatus second = classifyFile(*model, tree->path(QStringLiteral("b")).toStdString(), zero);
    // The second unreadable file is a "copy" of the first: the first is New and stays so.
    QCOMPARE(second, FileStatus::New);
    const Rows rows = storedRows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].status, QStringLiteral("New"));
    QCOMPARE(rows[1].hash, QString::fromStdString(zero));
}

void TestClassifier::storeLeavesOutNoOpRecords_data()
{
    QTest::addColumn<Rows>("before");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<QStringList>("examined"); // paths answered, in order
    QTest::addColumn<bool>("anyStored");

    QTest::newRow("nothing has the digest") << Rows{{"q", A, "Match", ""}} << false << QStringList{} << false;
    QTest::newRow("Match and New elsewhere, alone: left out")
        << Rows{{"q", D, "Match", ""}, {"r", D, "New", ""}} << false << QStringList{} << true;
    QTest::newRow("record at P kept") << Rows{{"p", D, "Match", ""}} << false << QStringList{"p"} << true;
    QTest::newRow("other statuses kept, in stored order")
        << Rows{{"c", D, "Changed", ""}, {"m", D, "Match", ""}, {"d", D, "Deleted", ""}, {"n", D, "Renamed", ""}}
        << false << QStringList{"c", "d", "n"} << true;
    QTest::newRow("a path with two rows is kept")
        << Rows{{"q", A, "Match", ""}, {"q", D, "Match", ""}} << false << QStringList{"q"} << true;
    QTest::newRow("same path up to case kept where names ignore case")
        << Rows{{"P", D, "Match", ""}} << true << QStringList{"P"} << true;
    QTest::newRow("same path up to case left out where they do not")
        << Rows{{"P", D, "Match", ""}} << false << QStringList{} << true;
}

void TestClassifier::storeLeavesOutNoOpRecords()
{
    QFETCH(Rows, before);
    QFETCH(bool, caseInsensitive);
    QFETCH(QStringList, examined);
    QFETCH(bool, anyStored);
    for (Row row : before) {
        row.path = tree->path(row.path);
        store(row);
    }
    bool stored = !anyStored;
    QStringList paths;
    for (FileInfo* record : model->findFilesToClassify(D.toStdString(), tree->path(QStringLiteral("p")).toStdString(),
                                                       caseInsensitive, stored)) {
        paths.append(QString::fromStdString(record->getFilePath()).mid(tree->path().size() + 1));
        delete record;
    }
    QCOMPARE(paths, examined);
    QCOMPARE(stored, anyStored);
}

QTEST_GUILESS_MAIN(TestClassifier)
#include "tst_classifier.moc"
