// veska-cli history, on the journal of real scans: a baseline, then a file
// changed, one renamed, one deleted.

#include "journalentries.h"
#include "processrun.h"
#include "digests.h"
#include "rawdatabase.h"
#include "temptree.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

// The contents all differ, so a digest in an expected line belongs to one file in one state. bravo
// is also what the renamed file keeps, so its New, Deleted and Renamed lines carry the same
// digest.
const QByteArray alpha = "alpha\n";
const QByteArray alphaEdited = "alpha, edited\n";
const QByteArray bravo = "bravo\n";
const QByteArray charlie = "charlie\n";
const QByteArray delta = "delta\n";

// The baseline's changes are moved back to this time, so that --since can tell
// them from the later scans' changes.
const QByteArray baselineTime = "2020-01-01T00:00:00Z";

} // namespace

// initTestCase builds one tree and one database with four scans in them, and most tests only read
// that database through history(). Tests that need a missing, old or spoiled database make their
// own TempTree instead, so the shared one stays as the scans and the one UPDATE left it. The _data
// functions give rows as indexes into expected, which therefore must keep its order.
class TestCliHistory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void listsNewestFirst();
    void json();
    void ofOnePath_data();
    void ofOnePath();
    void since_data();
    void since();
    void badUsage_data();
    void badUsage();
    void databaseWithoutJournal_data();
    void databaseWithoutJournal();
    void missingDatabaseIsNotCreated();
    void readFailureGivesNoListing_data();
    void readFailureGivesNoListing();

private:
    // With no argument this gives the scanned directory itself, without a trailing slash; with
    // "a.txt" it gives the path of root/a.txt.
    QString root(const QString& relative = QString()) const
    {
        return tree->path(relative.isEmpty() ? QStringLiteral("root") : QStringLiteral("root/") + relative);
    }
    // Names the shared database before the given arguments, so a test row holds only what it
    // varies. Tests on another database call runCli directly.
    ProcessRun history(const QStringList& arguments, const QString& workingDirectory = QString(),
                       const QProcessEnvironment& environment = QProcessEnvironment()) const
    {
        return runCli(QStringList{QStringLiteral("history"), QStringLiteral("--db"), db} + arguments, workingDirectory,
                      environment);
    }

    // A pointer, so that the tree is made in initTestCase, where its validity can be checked, and
    // goes away in cleanupTestCase.
    std::unique_ptr<TempTree> tree;
    QString db;
    // The lines history prints for the four scans, newest first, without the time.
    QList<QByteArray> expected;
    QDateTime scansStarted;
    QDateTime scansEnded;
};

// A failed check here makes Qt Test skip the test functions, so none of them runs on a half-built
// journal. One thing changes between two scans, which gives each scan an exit code for a single
// kind of change.
void TestCliHistory::initTestCase()
{
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    db = tree->path(QStringLiteral("history.db"));
    QVERIFY(!tree->writeFile(QStringLiteral("root/a.txt"), alpha).isEmpty());
    QVERIFY(!tree->writeFile(QStringLiteral("root/b.txt"), bravo).isEmpty());
    QVERIFY(!tree->writeFile(QStringLiteral("root/c.txt"), charlie).isEmpty());
    QVERIFY(!tree->writeFile(QStringLiteral("root/sub/d.txt"), delta).isEmpty());

    // The journal's times have whole seconds, so the window is widened by one at both ends. A
    // change made at 12:00:05.7 is listed as 12:00:05, which would lie before a start taken at
    // 12:00:05.4; with the second taken off, the window opens at 12:00:04.4 and holds it.
    scansStarted = QDateTime::currentDateTimeUtc().addSecs(-1);
    const auto scan = [this] { return runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, root()}); };
    QCOMPARE(scan().exitCode, 1); // New
    QVERIFY(!tree->writeFile(QStringLiteral("root/a.txt"), alphaEdited).isEmpty());
    QCOMPARE(scan().exitCode, 4); // Changed
    // The content stays bravo, so the new path has the digest that the old path had. Editing the
    // file as well would take away what links the two.
    QVERIFY(QFile::rename(root(QStringLiteral("b.txt")), root(QStringLiteral("b-renamed.txt"))));
    QCOMPARE(scan().exitCode, 8); // Renamed, counted once (the old path's Deleted entry is superseded)
    QVERIFY(tree->remove(QStringLiteral("root/c.txt")));
    QCOMPARE(scan().exitCode, 2); // Deleted
    scansEnded = QDateTime::currentDateTimeUtc().addSecs(1);
    {
        // The inner block destroys raw before a test starts the program on the same file. Only
        // rows of scan 1 are moved, so the other three scans keep their real times for the check
        // against the window.
        RawDatabase raw(db);
        QCOMPARE(raw.exec("UPDATE historys SET datetime = '" + baselineTime.toStdString() + "' WHERE scan_id = 1;"),
                 SQLITE_OK);
    }

    // Builds the six fields that follow the time. An empty field keeps its tab, so a deletion
    // reads "Deleted", digest, nothing, path, nothing, nothing, and with the time in front a line
    // has seven fields whatever its action.
    const auto line = [](const char* action, const QByteArray& digest, const QByteArray& previous, const QString& path,
                         const QString& previousPath, const QByteArray& detail = QByteArray()) {
        return QByteArray(action) + '\t' + digest + '\t' + previous + '\t' + QFile::encodeName(path) + '\t' +
               QFile::encodeName(previousPath) + '\t' + detail;
    };
    // Indexes 0 to 3 are the scans after the baseline, from the fourth back to the second. The
    // third scan gives two lines: the Renamed entry at 1 stands above the Deleted entry at 2 that
    // it supersedes.
    expected = {line("Deleted", sha1Hex(charlie), "", root(QStringLiteral("c.txt")), QString()),
                line("Renamed", sha1Hex(bravo), "", root(QStringLiteral("b-renamed.txt")),
                     root(QStringLiteral("b.txt")), "supersedes the Deleted entry of this scan"),
                line("Deleted", sha1Hex(bravo), "", root(QStringLiteral("b.txt")), QString()),
                line("Changed", sha1Hex(alphaEdited), sha1Hex(alpha), root(QStringLiteral("a.txt")), QString())};
    // The baseline's four come in the order of the walk, which is not fixed; by path here.
    const QList<QByteArray> baseline = {line("New", sha1Hex(alpha), "", root(QStringLiteral("a.txt")), QString()),
                                        line("New", sha1Hex(bravo), "", root(QStringLiteral("b.txt")), QString()),
                                        line("New", sha1Hex(charlie), "", root(QStringLiteral("c.txt")), QString()),
                                        line("New", sha1Hex(delta), "", root(QStringLiteral("sub/d.txt")), QString())};
    // The baseline takes indexes 4 to 7. Its paths must stand here in byte order, a.txt, b.txt,
    // c.txt, sub/d.txt, because withoutTimes sorts the program's lines that way before they are
    // compared.
    expected += baseline;
}

void TestCliHistory::cleanupTestCase()
{
    tree.reset();
}

// The output lines without their time; the baseline's (from the fifth on) sorted by path.
static QList<QByteArray> withoutTimes(const QByteArray& out)
{
    // Output that ends in a newline splits into its lines and one empty piece, which is dropped
    // below. Empty output splits into a single empty piece, so it becomes an empty list and equals
    // an expected list with no lines.
    QList<QByteArray> lines = out.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Cuts up to and including the first tab. In a line without a tab indexOf gives -1, so mid(0)
    // keeps it whole and the comparison shows it as it was printed.
    for (QByteArray& line : lines)
        line = line.mid(line.indexOf('\t') + 1);
    // With the time gone, field 3 is the path, and a line sorted here must have at least four
    // fields. A listing of four lines or fewer is left in the order printed, which suits the
    // filtered listings: with --since after the baseline exactly the four later lines remain. A
    // filter that gave more than four lines without the whole later part would be sorted from the
    // wrong place.
    if (lines.size() > 4)
        std::sort(lines.begin() + 4, lines.end(),
                  [](const QByteArray& a, const QByteArray& b) { return a.split('\t').at(3) < b.split('\t').at(3); });
    return lines;
}

// Compares the content first with the times cut off, then goes over the raw lines again for the
// times alone.
void TestCliHistory::listsNewestFirst()
{
    const ProcessRun run = history({});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(withoutTimes(run.out), expected);
    const QList<QByteArray> lines = run.out.split('\n');
    QCOMPARE(lines.size(), 9); // eight lines and the end
    for (int i = 0; i < 8; ++i) {
        const QByteArray time = lines[i].left(lines[i].indexOf('\t'));
        if (i >= 4) {
            QCOMPARE(time, baselineTime);
            continue;
        }
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(time), Qt::ISODate);
        // The form is checked apart from the parsing, because Qt::ISODate also reads other forms,
        // such as one with an offset. The fixed width matters below too: it makes the order of the
        // bytes the order of the times. Equal times are allowed there, since two scans can fall
        // within one second.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                     .match(QString::fromLatin1(time))
                     .hasMatch(),
                 time.constData());
        QVERIFY2(when >= scansStarted && when <= scansEnded, time.constData());
        // Newest first: a line's time is never after the one above it.
        if (i > 0)
            QVERIFY(time <= lines[i - 1].left(lines[i - 1].indexOf('\t')));
    }
}

// Checks the JSON against the text listing of a second run, so both forms must give the same
// entries in the same order, the baseline's included; nothing is sorted here.
void TestCliHistory::json()
{
    const ProcessRun run = history({QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    QJsonParseError error;
    // If the output does not parse, or is no array, array() is empty; the error and the size are
    // checked before an element is read.
    const QJsonArray array = QJsonDocument::fromJson(run.out, &error).array();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(array.size(), 8);
    // The same entries as the text, field by field, and the scan that recorded each.
    const ProcessRun text = history({});
    const QList<QByteArray> lines = text.out.split('\n');
    // The scan numbers in the order of expected: the deletion in scan 4, the two entries of the
    // rename in scan 3, the edit in scan 2 and the baseline's four in scan 1.
    const int scans[] = {4, 3, 3, 2, 1, 1, 1, 1};
    for (int i = 0; i < 8; ++i) {
        const QJsonObject object = array[i].toObject();
        // Nine keys are the seven fields of a text line and two that the text does not show,
        // Changes and Scan.
        QCOMPARE(object.size(), 9);
        // No attribute changed in these scans.
        QCOMPARE(object.value(QStringLiteral("Changes")).toArray(), QJsonArray());
        const QList<QByteArray> fields = lines[i].split('\t');
        QCOMPARE(fields.size(), 7);
        // These stand in the order of the text's columns, so that keys[f] goes with fields[f]. The
        // JSON itself has another order, checked further down.
        const char* const keys[] = {"Time", "Action", "FileHash", "PreviousHash", "FilePath", "OldPath", "Detail"};
        for (int f = 0; f < 7; ++f)
            QCOMPARE(object.value(QLatin1String(keys[f])).toString().toUtf8(), fields[f]);
        // toInt gives 0 for a missing or non-numeric value, and no scan here has the number 0, so
        // such a value fails.
        QCOMPARE(object.value(QStringLiteral("Scan")).toInt(), scans[i]);
    }
    // Keys in their documented order (QJsonObject sorts them): one object a line.
    int objects = 0;
    // Goes over the raw bytes, as the parsed objects have lost the order. Lines that hold only the
    // array's brackets are passed over.
    for (const QByteArray& line : run.out.split('\n')) {
        if (!line.trimmed().startsWith('{'))
            continue;
        ++objects;
        qsizetype last = -1;
        for (const char* key : {"\"Time\"", "\"Action\"", "\"FilePath\"", "\"OldPath\"", "\"FileHash\"",
                                "\"PreviousHash\"", "\"Detail\"", "\"Changes\"", "\"Scan\""}) {
            // A key must stand further right than the one before it. A missing key gives -1, which
            // is not greater than last even for the first key, as last starts at -1.
            const qsizetype at = line.indexOf(key);
            QVERIFY2(at > last, line.constData());
            last = at;
        }
    }
    // Without this count the loop would also pass on output in which no line starts with a brace.
    QCOMPARE(objects, 8);
}

void TestCliHistory::ofOnePath_data()
{
    QTest::addColumn<QString>("path");             // as typed; "TREE/" stands for the tree's absolute path
    QTest::addColumn<QString>("workingDirectory"); // relative to the tree
    QTest::addColumn<QList<int>>("lines");         // indexes into expected; the baseline's: a 4, b 5, c 6, d 7
    // For b.txt the rows pick the Renamed line, where it is the old path, then its Deleted line
    // and its New line from the baseline: 1, 2 and 5.
    QTest::newRow("absolute path of a file renamed away: as path and as old path")
        << QStringLiteral("TREE/root/b.txt") << QString() << QList<int>{1, 2, 5};
    // The listing is not carried back over the rename: the New entry of b.txt, index 5, is left
    // out, because neither of its paths is the new one.
    QTest::newRow("absolute new path of a renamed file")
        << QStringLiteral("TREE/root/b-renamed.txt") << QString() << QList<int>{1};
    QTest::newRow("absolute path of a changed file")
        << QStringLiteral("TREE/root/a.txt") << QString() << QList<int>{3, 4};
    QTest::newRow("relative path in the working directory")
        << QStringLiteral("b.txt") << QStringLiteral("root") << QList<int>{1, 2, 5};
    QTest::newRow("relative path with a directory")
        << QStringLiteral("sub/d.txt") << QStringLiteral("root") << QList<int>{7};
    // From root/sub, ../c.txt is root/c.txt. That file is gone from the disk by now, so the path
    // has to be resolved without the file being there.
    QTest::newRow("relative path through ..")
        << QStringLiteral("../c.txt") << QStringLiteral("root/sub") << QList<int>{0, 6};
    // A path the journal does not know is no error: the listing is empty and the exit code is
    // still 0.
    QTest::newRow("a path never scanned") << QStringLiteral("TREE/root/none.txt") << QString() << QList<int>{};
    // Run in the tree's top directory this means TREE/a.txt and not TREE/root/a.txt, so a match on
    // the file name alone would fail the row.
    QTest::newRow("a relative path, nothing there in the working directory")
        << QStringLiteral("a.txt") << QString() << QList<int>{};
}

void TestCliHistory::ofOnePath()
{
    QFETCH(QString, path);
    QFETCH(QString, workingDirectory);
    QFETCH(QList<int>, lines);
    // "TREE/" has five characters, so "TREE/root/b.txt" becomes the tree's path of root/b.txt.
    // Other paths reach the program as typed.
    if (path.startsWith(QLatin1String("TREE/")))
        path = tree->path(path.mid(5));
    for (const bool asJson : {false, true}) {
        const ProcessRun run = history(asJson ? QStringList{QStringLiteral("--json"), path} : QStringList{path},
                                       tree->path(workingDirectory));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        // For JSON the number of entries is enough here, since json() compares the fields of the
        // two forms.
        if (asJson) {
            QCOMPARE(QJsonDocument::fromJson(run.out).array().size(), lines.size());
            continue;
        }
        QList<QByteArray> want;
        for (int i : lines)
            want << expected[i];
        QCOMPARE(withoutTimes(run.out), want);
    }
}

void TestCliHistory::since_data()
{
    QTest::addColumn<QStringList>("arguments");
    // In a POSIX TZ value the offset is what is added to local time to get UTC, so "UTC-3" is
    // three hours ahead of UTC, not behind it.
    QTest::addColumn<QByteArray>("timeZone"); // TZ of the run; empty: UTC
    QTest::addColumn<QList<int>>("lines");    // indexes into expected, newest first
    const QList<int> all = {0, 1, 2, 3, 4, 5, 6, 7};
    const QList<int> later = {0, 1, 2, 3};
    QTest::newRow("in the future: nothing")
        << QStringList{QStringLiteral("--since"), QStringLiteral("2999-01-01")} << QByteArray() << QList<int>{};
    QTest::newRow("in the future, with a zone")
        << QStringList{QStringLiteral("--since"), QStringLiteral("2999-01-01T00:00:00+02:00")} << QByteArray()
        << QList<int>{};
    QTest::newRow("long past, a date: everything")
        << QStringList{QStringLiteral("--since"), QStringLiteral("2000-01-01")} << QByteArray() << all;
    QTest::newRow("long past, a blank between date and time")
        << QStringList{QStringLiteral("--since"), QStringLiteral("2000-01-01 08:00")} << QByteArray() << all;
    // The bound is inclusive: an entry made at the very time given is listed. The next row moves
    // the bound by one second and loses the baseline.
    QTest::newRow("the baseline's own time includes it")
        << QStringList{QStringLiteral("--since"), QString::fromLatin1(baselineTime)} << QByteArray() << all;
    QTest::newRow("a second after the baseline")
        << QStringList{QStringLiteral("--since"), QStringLiteral("2020-01-01T00:00:01Z")} << QByteArray() << later;
    // 02:00 where the clock is three hours ahead of UTC is 23:00 UTC the day before.
    QTest::newRow("a time without a zone is local time")
        << QStringList{QStringLiteral("--since"), QStringLiteral("2020-01-01T02:00:00")} << QByteArray("UTC-3") << all;
    // 02:00 UTC is two hours after the baseline's 00:00, so the four New entries drop out,
    // although the argument is the same as in the row above.
    QTest::newRow("the same time read in UTC")
        << QStringList{QStringLiteral("--since"), QStringLiteral("2020-01-01T02:00:00")} << QByteArray("UTC") << later;
    // The baseline's changes lie in the past; the later ones were made by this run.
    QTest::newRow("yesterday") << QStringList{QStringLiteral("--since"), QStringLiteral("yesterday")} << QByteArray()
                               << later;
    // Yesterday's weekday, so that a run across midnight still finds today's changes.
    const QString weekday = QLocale::c().dayName(QDate::currentDate().addDays(-1).dayOfWeek()).toUpper();
    // The C locale gives the English name whatever the locale of the machine, and upper case tests
    // the "any case": on a Wednesday the argument is TUESDAY.
    QTest::newRow("a weekday, in any case") << QStringList{QStringLiteral("--since"), weekday} << QByteArray() << later;
    // Both filters apply together. The path alone would give 1, 2 and 5, and the time then takes
    // away 5, the baseline's entry. "PATH " is replaced in since().
    QTest::newRow("a time and a path") << QStringList{QStringLiteral("--since"), QStringLiteral("2021-06-01"),
                                                      QStringLiteral("PATH b.txt")}
                                       << QByteArray() << QList<int>{1, 2};
}

void TestCliHistory::since()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, timeZone);
    QFETCH(QList<int>, lines);
    for (QString& argument : arguments) {
        if (argument.startsWith(QLatin1String("PATH ")))
            argument = root(argument.mid(5));
    }
    // The run keeps the environment of the tests and differs in TZ alone. TZ is set in every row,
    // so that a time without a zone does not depend on the machine's own zone.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"),
                       timeZone.isEmpty() ? QStringLiteral("UTC") : QString::fromLatin1(timeZone));
    const ProcessRun run = history(arguments, QString(), environment);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    QList<QByteArray> want;
    for (int i : lines)
        want << expected[i];
    QCOMPARE(withoutTimes(run.out), want);
}

void TestCliHistory::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    // The messages are fragments that standard error must contain. Where the fragment is just an
    // option's name, the rest of the wording is left open.
    QTest::newRow("a word it does not know")
        << QStringList{QStringLiteral("--since"), QStringLiteral("someday")} << QByteArray("not a time: someday");
    QTest::newRow("a month 13") << QStringList{QStringLiteral("--since"), QStringLiteral("2020-13-01")}
                                << QByteArray("not a time: 2020-13-01");
    QTest::newRow("an hour 25") << QStringList{QStringLiteral("--since"), QStringLiteral("2020-01-01T25:00")}
                                << QByteArray("not a time");
    QTest::newRow("a date and trailing words")
        << QStringList{QStringLiteral("--since"), QStringLiteral("2020-01-01xyz")} << QByteArray("not a time");
    // An option with an empty value is a different case from one without a value, the next row:
    // here a value was given and it is not a time.
    QTest::newRow("an empty time") << QStringList{QStringLiteral("--since"), QString()} << QByteArray("not a time");
    QTest::newRow("--since without a value") << QStringList{QStringLiteral("--since")} << QByteArray("since");
    QTest::newRow("two paths") << QStringList{QStringLiteral("/a"), QStringLiteral("/b")}
                               << QByteArray("at most one PATH");
    QTest::newRow("an unknown option") << QStringList{QStringLiteral("--until"), QStringLiteral("2020-01-01")}
                                       << QByteArray("until");
}

// Uses the shared, readable database, so that the refusal can come only from the arguments.
void TestCliHistory::badUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    const ProcessRun run = history(arguments);
    QCOMPARE(run.exitCode, 16);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains(message), run.err.constData());
}

void TestCliHistory::databaseWithoutJournal_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("text") << QStringList{} << QByteArray();
    // JSON output stays a valid document when there is nothing to list, while the text form prints
    // nothing at all.
    QTest::newRow("json") << QStringList{QStringLiteral("--json")} << QByteArray("[]\n");
    QTest::newRow("a path and a time") << QStringList{QStringLiteral("--since"), QStringLiteral("2000-01-01"),
                                                      QStringLiteral("/old")}
                                       << QByteArray();
}

void TestCliHistory::databaseWithoutJournal()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, out);
    TempTree own;
    const QString old = own.path(QStringLiteral("v3.db"));
    QVERIFY(createOldDatabase(old, 3));
    {
        // A file is entered so that the database is not empty; what it lacks is the journal. The
        // block ends before the snapshot is taken, so this write is part of the state to be kept.
        RawDatabase raw(old);
        QCOMPARE(raw.exec("INSERT INTO hashes (hash) VALUES ('" + sha1Hex(alpha).toStdString() +
                          "'); INSERT INTO files (FilePath, FileHash, Status) VALUES ('/old', 1, 'New');"),
                 SQLITE_OK);
    }
    const FileSnapshot before = FileSnapshot::of(old);
    const ProcessRun run =
        runCli(QStringList{QStringLiteral("history"), QStringLiteral("--db"), old} + arguments, own.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, out);
    // The exit code is 0 and standard output holds a normal empty result, so the notice on
    // standard error is what tells this from a journal without entries.
    QVERIFY2(run.err.contains("no journal"), run.err.constData());
    // Read as it is: not upgraded to give it a journal.
    QCOMPARE(FileSnapshot::of(old), before);
    // The run had this directory as its working directory, so the list also shows that no other
    // database and no SQLite side file was left in it.
    QCOMPARE(QDir(own.path()).entryList(QDir::Files), QStringList{QStringLiteral("v3.db")});
}

void TestCliHistory::missingDatabaseIsNotCreated()
{
    TempTree own;
    const QString missing = own.path(QStringLiteral("missing.db"));
    const ProcessRun run = runCli({QStringLiteral("history"), QStringLiteral("--db"), missing});
    QCOMPARE(run.exitCode, 17);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains("no such database: " + QFile::encodeName(missing)), run.err.constData());
    QVERIFY(!QFile::exists(missing));
    // Without --db the program falls back on a database in the working directory, which is an
    // empty tree here. That default must not be created by a read either.
    const ProcessRun byDefault = runCli({QStringLiteral("history")}, own.path());
    QCOMPARE(byDefault.exitCode, 17);
    QVERIFY(!QFile::exists(own.path(QStringLiteral("veska.db"))));
}

void TestCliHistory::readFailureGivesNoListing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("text") << QStringList{};
    QTest::newRow("json") << QStringList{QStringLiteral("--json")};
    QTest::newRow("since a time") << QStringList{QStringLiteral("--since"), QStringLiteral("2000-01-01")};
}

// A listing cut short could be taken for the whole one, so a failure while reading must leave
// standard output empty, also in JSON.
void TestCliHistory::readFailureGivesNoListing()
{
    QFETCH(QStringList, arguments);
    // A journal long enough to span many pages; one in the middle is spoiled.
    TempTree own;
    const QString spoilt = own.path(QStringLiteral("journal.db"));
    {
        SQLiteDataModel store(QFile::encodeName(spoilt).toStdString());
        // One transaction for all 3000 entries spares a commit for each.
        QVERIFY(store.beginTransaction());
        const std::int64_t scan = store.beginScan("/data", "");
        for (int i = 0; i < 3000; ++i)
            store.recordChange(scan,
                               journalEntry("New", largeDatabasePath(i).toStdString(), sha1Of(QByteArray::number(i))));
        QVERIFY(store.commitTransaction());
        // The result of a single recordChange is not looked at in the loop, so a failed write is
        // asked for once at the end. The block then destroys the store before the file is spoiled.
        QVERIFY2(!store.writeFailed(), store.errorMessage().c_str());
    }
    // If no page could be found nothing was spoiled, and the run below would succeed; the test is
    // skipped rather than failed.
    if (spoilLeafPages(spoilt, "historys").empty())
        QSKIP("cannot find the pages of the historys table (this SQLite lacks the dbstat table)");
    // Taken after the spoiling, so that the comparison at the end shows what the run itself did to
    // the file.
    const FileSnapshot before = FileSnapshot::of(spoilt);
    const ProcessRun run = runCli(QStringList{QStringLiteral("history"), QStringLiteral("--db"), spoilt} + arguments);
    QCOMPARE(run.exitCode, 17);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains("database disk image is malformed"), run.err.constData());
    QCOMPARE(FileSnapshot::of(spoilt), before);
}

// Runs the tests without a GUI application, so no display is needed. The class is declared in a
// .cpp file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestCliHistory)
#include "tst_clihistory.moc"
