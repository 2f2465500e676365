// veska-cli status and details, run as a user runs them, on databases filled
// through the store.

#include "processrun.h"
#include "rawdatabase.h"
#include "temptree.h"
#include "writeprotection.h"

#include "fileinfo/fileinfo.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "store/sqlitedatamodel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

namespace {

// The test data and the expected output come from the same record: fill() stores it and line() or
// a JSON check prints or compares it. The sample rows are brace-initialised by position, so the
// order of the fields here must not change without changing every row.
struct StoredFile
{
    QByteArray path;
    QByteArray hash;
    QByteArray status;
    // Empty when the file has no earlier hash. It still takes up its column in the text listing.
    QByteArray previous;
    // Kept as plain text and compared verbatim with LastUpdateTime, so no date is parsed or
    // converted in these tests.
    QByteArray modified;
};

// Adds each file through the store, as a scan would.
void fill(const QString& database, const QList<StoredFile>& files)
{
    // The store object lives only inside this function, so it is destroyed before a test starts
    // the program on the same database.
    std::unique_ptr<DataModel> store(createDataModel(QFile::encodeName(database).toStdString()));
    // The null test comes first, so canWrite() is not called on a store that could not be created.
    // A failing QVERIFY returns from fill() alone: the test is marked as failed, but its own body
    // goes on.
    QVERIFY(store && store->canWrite());
    for (const StoredFile& f : files) {
        std::unique_ptr<FileInfo> record(createFileInfo(f.path.toStdString()));
        // One slot for each property key, addressed by position below. Slots left alone stay empty
        // strings, which "details" prints as "Not Defined". If the key order changes, these
        // indexes must follow; detailsPrintsEveryKey() checks them by key name.
        std::vector<std::string> values(propertyKeys().size());
        values[0] = f.path.toStdString();
        values[2] = f.status.toStdString();
        values[5] = f.modified.toStdString();
        // The same text for each file. The status listings do not show it, so it proves that
        // "details" prints more than the listed fields.
        values[10] = "internal";
        values[22] = f.previous.toStdString();
        record->setValues(values);
        // The hash travels as a separate argument and not in the values, yet it comes back under
        // the FileHash key.
        store->addFile(*record, f.hash.toStdString());
    }
    // Checked once after the loop, so that an empty file list is covered as well.
    QVERIFY(!store->writeFailed());
}

// No test computes a hash from file content. These two values only have to differ, so that a
// mix-up of FileHash and PreviousHash shows.
const QByteArray hashA = "a9993e364706816aba3e25717850c26c9cd0d89d";
const QByteArray hashB = "84983e441c3bd26ebaae4aa1f95129e5e54670f1";

// Paths chosen so that byte order differs from insertion order, case order and locale order.
const QList<StoredFile> sample = {
    {"/srv/b.txt", hashA, "Match", "", "1 May 2020 10:00:00"},
    {"/srv/\xc3\xa4.txt", hashB, "New", "", "2 May 2020 10:00:00"},
    {"/srv/Z.txt", hashA, "Changed", hashB, "3 May 2020 10:00:00"},
    {"/srv/a it's.exe", hashB, "Renamed", hashA, "4 May 2020 10:00:00"},
    {"/srv/gone", hashA, "Deleted", "", ""},
    {"/srv/odd", hashA, "Unknown", "", ""},
};

// Builds the text line that "status" must print for one file: status, hash, previous hash and
// path, separated by tabs. With no previous hash two tabs stand side by side, as in "New", tab,
// hashB, tab, tab, path. The path comes last and is written as raw bytes.
QByteArray line(const StoredFile& f)
{
    return f.status + '\t' + f.hash + '\t' + f.previous + '\t' + f.path + '\n';
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. init() and cleanup() run around each row too, so each one starts with its
// own directory and must fill its own database.
class TestCliStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void statusListsSortedLines();
    void statusSubset_data();
    void statusSubset();
    void statusBadUsage_data();
    void statusBadUsage();
    void statusJson();
    void statusJsonEscapes();
    void statusJsonEmpty();
    void defaultDatabaseInWorkingDirectory();
    void detailsPrintsEveryKey();
    void detailsExitCodes_data();
    void detailsExitCodes();
    void missingDatabaseIsNotCreated_data();
    void missingDatabaseIsNotCreated();
    void notADatabaseIsRefusedAndUnchanged_data();
    void notADatabaseIsRefusedAndUnchanged();
    void oldDatabaseIsReadAsItIs();
    void writeProtectedDatabaseIsReadable();
    void readFailureGivesNoListing_data();
    void readFailureGivesNoListing();

private:
    // Gives only the name. The file does not exist until a test creates it, usually through
    // fill().
    QString db() const { return tree->path(QStringLiteral("store.db")); }
    // Replaced for each test, so paths taken from it must not be kept from one test to the next.
    std::unique_ptr<TempTree> tree;
};

void TestCliStore::init()
{
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
}

// Runs after the test function has returned, also when it failed or was skipped. Locals such as
// the database connection or the write protection are therefore gone before the tree is destroyed.
void TestCliStore::cleanup()
{
    tree.reset();
}

void TestCliStore::statusListsSortedLines()
{
    // The sample holds six files but five lines are expected: the one with status "Unknown" must
    // not be listed.
    fill(db(), sample);
    const ProcessRun run = runCli({QStringLiteral("status"), QStringLiteral("--db"), db()});
    QCOMPARE(run.exitCode, 0);
    // Byte order: "/srv/Z" < "/srv/a" < "/srv/b" < "/srv/g" < "/srv/\xc3".
    QCOMPARE(run.out, line(sample[2]) + line(sample[3]) + line(sample[0]) + line(sample[4]) + line(sample[1]));
    QCOMPARE(run.err, QByteArray());
}

void TestCliStore::statusSubset_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<QList<int>>("expected"); // indexes into sample, in output order
    QTest::newRow("one word") << QStringLiteral("New") << QList<int>{1};
    // The order of the words has no influence on the output: "Deleted" is named first, yet
    // /srv/b.txt (index 0, "Match") comes before /srv/gone (index 4) because the lines stay sorted
    // by path.
    QTest::newRow("two words") << QStringLiteral("Deleted,Match") << QList<int>{0, 4};
    // Blanks around a word are dropped before it is matched.
    QTest::newRow("blanks around words") << QStringLiteral(" Changed , Renamed ") << QList<int>{2, 3};
    // Naming a status twice must not list its files twice.
    QTest::newRow("repeated word") << QStringLiteral("New,New") << QList<int>{1};
    // The same lines in the same order as without --status.
    QTest::newRow("all five") << QStringLiteral("New,Match,Changed,Renamed,Deleted") << QList<int>{2, 3, 0, 4, 1};
}

void TestCliStore::statusSubset()
{
    QFETCH(QString, words);
    QFETCH(QList<int>, expected);
    fill(db(), sample);
    const ProcessRun run =
        runCli({QStringLiteral("status"), QStringLiteral("--db"), db(), QStringLiteral("--status"), words});
    QCOMPARE(run.exitCode, 0);
    QByteArray lines;
    for (int i : expected)
        lines += line(sample[i]);
    QCOMPARE(run.out, lines);
}

void TestCliStore::statusBadUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown word") << QStringList{QStringLiteral("--status"), QStringLiteral("Gone")};
    // The words are case-sensitive: "New" is known, "new" is not.
    QTest::newRow("word in lower case") << QStringList{QStringLiteral("--status"), QStringLiteral("new")};
    // One bad word refuses the whole list, so the files of the good word are not printed either.
    QTest::newRow("one bad word among good") << QStringList{QStringLiteral("--status"), QStringLiteral("New,Odd")};
    QTest::newRow("empty words") << QStringList{QStringLiteral("--status"), QString()};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--colour")};
    QTest::newRow("positional argument") << QStringList{QStringLiteral("extra")};
}

void TestCliStore::statusBadUsage()
{
    QFETCH(QStringList, arguments);
    // The database is a good one, so only the arguments can be the cause of the failure.
    fill(db(), sample);
    const ProcessRun run = runCli(QStringList{QStringLiteral("status"), QStringLiteral("--db"), db()} + arguments);
    // 16 stands for wrong usage. It differs from 17, used when the database cannot be read, and
    // from 1, used by "details" for a path that is not stored.
    QCOMPARE(run.exitCode, 16);
    QCOMPARE(run.out, QByteArray());
    QVERIFY(!run.err.isEmpty());
}

void TestCliStore::statusJson()
{
    fill(db(), sample);
    const ProcessRun run = runCli({QStringLiteral("status"), QStringLiteral("--db"), db(), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(document.isArray());
    const QJsonArray array = document.array();
    // Indexes into sample in byte order of the paths, the same order as in the text listing.
    const int order[] = {2, 3, 0, 4, 1};
    QCOMPARE(array.size(), 5);
    for (int i = 0; i < 5; ++i) {
        const StoredFile& f = sample[order[i]];
        const QJsonObject object = array[i].toObject();
        // The exact number of keys, so that an added key fails the test as well as a lost one.
        QCOMPARE(object.size(), 6);
        // The sample holds UTF-8 bytes while JSON strings are decoded to QString, so both sides
        // must be brought to the same form for the path with a non-ASCII letter.
        QCOMPARE(object.value(QStringLiteral("FilePath")).toString(), QString::fromUtf8(f.path));
        QCOMPARE(object.value(QStringLiteral("FileHash")).toString(), QString::fromUtf8(f.hash));
        QCOMPARE(object.value(QStringLiteral("Status")).toString(), QString::fromUtf8(f.status));
        QCOMPARE(object.value(QStringLiteral("LastUpdateTime")).toString(), QString::fromUtf8(f.modified));
        QCOMPARE(object.value(QStringLiteral("PreviousHash")).toString(), QString::fromUtf8(f.previous));
        // Stored without a SHA-256.
        QCOMPARE(object.value(QStringLiteral("Sha256")).toString(), QString());
    }
    // QJsonObject sorts its keys, so the order is checked in the raw text (one object a line).
    int objects = 0;
    // Lines that hold only the array brackets do not start with a brace and are skipped. Two
    // objects on one line would be counted once, and the final count of five would fail.
    for (const QByteArray& text : run.out.split('\n')) {
        if (!text.trimmed().startsWith('{'))
            continue;
        ++objects;
        // Starting at -1 lets a key at position 0 pass and still catches a missing one: indexOf()
        // then returns -1, which is not greater than the last position.
        qsizetype last = -1;
        for (const char* key :
             {"\"FilePath\"", "\"FileHash\"", "\"Status\"", "\"LastUpdateTime\"", "\"PreviousHash\"", "\"Sha256\""}) {
            const qsizetype at = text.indexOf(key);
            QVERIFY2(at > last, text.constData());
            last = at;
        }
    }
    QCOMPARE(objects, 5);
}

void TestCliStore::statusJsonEscapes()
{
    // Covers a double quote, a backslash, a newline, a tab, a control character, a two-byte UTF-8
    // letter and single quotes. The literal is split after \x01 because a hex escape takes in all
    // hex digits that follow: the "c" of "ctl" would turn it into \x1c.
    const QByteArray awkward = "/srv/q\"uote\\back\nnew\ttab\x01"
                               "ctl \xc3\xa4 'single'";
    fill(db(), {{awkward, hashA, "New", "", "5 May 2020 10:00:00"}});
    const ProcessRun run = runCli({QStringLiteral("status"), QStringLiteral("--db"), db(), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(document.array().size(), 1);
    // Compares the parsed value, not the raw text, so any valid JSON escape is accepted as long as
    // the path survives the round trip.
    QCOMPARE(document.array()[0].toObject().value(QStringLiteral("FilePath")).toString(), QString::fromUtf8(awkward));
}

void TestCliStore::statusJsonEmpty()
{
    // Creates a database without files. That is a valid state with exit code 0, unlike a missing
    // database, which gives 17.
    fill(db(), {});
    const ProcessRun run = runCli({QStringLiteral("status"), QStringLiteral("--db"), db(), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    const QJsonDocument document = QJsonDocument::fromJson(run.out);
    // Needed beside the next check: a document that failed to parse also returns an empty array
    // from array().
    QVERIFY(document.isArray());
    QVERIFY(document.array().isEmpty());
    const ProcessRun text = runCli({QStringLiteral("status"), QStringLiteral("--db"), db()});
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(text.out, QByteArray());
}

void TestCliStore::defaultDatabaseInWorkingDirectory()
{
    fill(tree->path(QStringLiteral("veska.db")), {sample[0]});
    // Without --db the name is looked up in the working directory, which the second argument sets
    // for the child process.
    const ProcessRun run = runCli({QStringLiteral("status")}, tree->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, line(sample[0]));
}

void TestCliStore::detailsPrintsEveryKey()
{
    fill(db(), sample);
    const ProcessRun run =
        runCli({QStringLiteral("details"), QStringLiteral("--db"), db(), QStringLiteral("/srv/Z.txt")});
    QCOMPARE(run.exitCode, 0);
    QByteArray expected;
    // Walks the keys in their own order, so the expected text also fixes the order of the printed
    // lines.
    for (const std::string& key : propertyKeys()) {
        QByteArray value = "Not Defined";
        if (key == "FilePath")
            value = "/srv/Z.txt";
        else if (key == "FileHash")
            value = hashA;
        else if (key == "Status")
            value = "Changed";
        else if (key == "LastUpdateTime")
            value = "3 May 2020 10:00:00";
        else if (key == "InternalName")
            value = "internal";
        else if (key == "PreviousHash")
            value = hashB;
        expected += QByteArray::fromStdString(key) + ": " + value + '\n';
    }
    // Then what the record keeps beside the 24: none for a record stored without it.
    for (const char* key : {"SHA-256", "Mode", "Owner", "Group", "Security", "Link target", "Size", "Inode", "Device",
                            "Modified (ns)", "Changed (ns)"})
        expected += QByteArray(key) + ": Not Defined\n";
    QCOMPARE(run.out, expected);
    // The expected text is built from propertyKeys() and would follow a change there unnoticed.
    // The fixed total of 35 lines does not.
    QCOMPARE(run.out.count('\n'), 24 + 11);
}

void TestCliStore::detailsExitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // The apostrophe would end a quoted SQL string if the path were pasted into a statement as it
    // is.
    QTest::newRow("stored path with quote and non-ASCII") << QStringList{QString::fromUtf8("/srv/a it's.exe")} << 0;
    QTest::newRow("stored non-ASCII path") << QStringList{QString::fromUtf8("/srv/\xc3\xa4.txt")} << 0;
    QTest::newRow("path not stored") << QStringList{QStringLiteral("/srv/none")} << 1;
    // /srv/Z.txt is stored, so this row passes only if paths are compared with their case.
    QTest::newRow("path differing in case") << QStringList{QStringLiteral("/srv/z.txt")} << 1;
    QTest::newRow("no path") << QStringList{} << 16;
    QTest::newRow("two paths") << QStringList{QStringLiteral("/srv/b.txt"), QStringLiteral("/srv/gone")} << 16;
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--fast"), QStringLiteral("/srv/b.txt")} << 16;
}

void TestCliStore::detailsExitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    fill(db(), sample);
    const ProcessRun run = runCli(QStringList{QStringLiteral("details"), QStringLiteral("--db"), db()} + arguments);
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0) {
        // Rows that expect 0 hold exactly one argument, the path. front() must stay inside this
        // branch, because the "no path" row has an empty list.
        QVERIFY(run.out.startsWith("FilePath: " + arguments.front().toUtf8() + '\n'));
        QCOMPARE(run.out.count('\n'), 24 + 11);
    } else {
        QCOMPARE(run.out, QByteArray());
        QVERIFY(!run.err.isEmpty());
    }
}

void TestCliStore::missingDatabaseIsNotCreated_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("status") << QStringList{QStringLiteral("status")};
    QTest::newRow("status --json") << QStringList{QStringLiteral("status"), QStringLiteral("--json")};
    QTest::newRow("details") << QStringList{QStringLiteral("details"), QStringLiteral("/srv/b.txt")};
}

void TestCliStore::missingDatabaseIsNotCreated()
{
    QFETCH(QStringList, arguments);
    const QString missing = tree->path(QStringLiteral("missing.db"));
    // The --db option comes after the path in the "details" row, so options must also be accepted
    // behind a positional argument.
    const ProcessRun run = runCli(arguments + QStringList{QStringLiteral("--db"), missing});
    QCOMPARE(run.exitCode, 17);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains("no such database: " + QFile::encodeName(missing)), run.err.constData());
    // SQLite can create a file merely by opening it, so a mistyped name could leave an empty
    // database behind.
    QVERIFY(!QFile::exists(missing));

    // Nor the default name in the working directory.
    const ProcessRun byDefault = runCli(arguments, tree->path());
    QCOMPARE(byDefault.exitCode, 17);
    // The default is reported by its bare name, not as a full path.
    QVERIFY(byDefault.err.contains("no such database: veska.db"));
    QVERIFY(!QFile::exists(tree->path(QStringLiteral("veska.db"))));
}

void TestCliStore::notADatabaseIsRefusedAndUnchanged_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("reason"); // part of the message
    // Another program's SQLite database, as bytes.
    QByteArray foreign;
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("other.db"));
        {
            // The directory is new, so this connection has to create the file. The inner block
            // ends it before the bytes are read below.
            RawDatabase raw(path, true);
            QCOMPARE(raw.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep');"), SQLITE_OK);
        }
        // Only the bytes are kept, so the temporary directory may go away before the rows are
        // used.
        foreign = FileSnapshot::of(path).bytes;
        // Makes sure that the row really tests an SQLite file and not bytes that are refused for
        // another reason.
        QVERIFY(foreign.startsWith("SQLite format 3"));
    }
    // The reason differs by content: SQLite takes an empty file for a valid database without
    // tables, so it is refused for the missing files table and not as "not a database".
    const struct
    {
        const char* name;
        QByteArray content;
        QByteArray reason;
    } files[] = {{"words", "not a database, just some words\n", "not a database"},
                 {"an empty file", QByteArray(), "no files table"},
                 {"another program's database", foreign, "no files table"}};
    const struct
    {
        const char* name;
        QStringList arguments;
    } commands[] = {{"status", {QStringLiteral("status")}},
                    {"status --json", {QStringLiteral("status"), QStringLiteral("--json")}},
                    {"details", {QStringLiteral("details"), QStringLiteral("/srv/b.txt")}},
                    {"history", {QStringLiteral("history")}}};
    // Pairs each of the four commands with each of the three contents, which gives twelve rows.
    for (const auto& command : commands) {
        for (const auto& file : files)
            QTest::addRow("%s on %s", command.name, file.name) << command.arguments << file.content << file.reason;
    }
}

void TestCliStore::notADatabaseIsRefusedAndUnchanged()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, reason);
    const QString path = tree->writeFile(QStringLiteral("words.db"), content);
    QVERIFY(!path.isEmpty());
    // Taken after the file is written and before the program runs, so any difference found later
    // comes from the run.
    const FileSnapshot before = FileSnapshot::of(path);
    const ProcessRun run = runCli(arguments + QStringList{QStringLiteral("--db"), path});
    QCOMPARE(run.exitCode, 17);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains(QFile::encodeName(path)), run.err.constData());
    QVERIFY2(run.err.contains(reason), run.err.constData());
    // Not even a schema written into the empty file.
    QCOMPARE(FileSnapshot::of(path), before);
    // Compares with the row's own content, which also shows that the file held what was meant from
    // the start.
    QCOMPARE(FileSnapshot::of(path).bytes.size(), content.size());
    // Journal files or other leftovers beside the database would appear in this list.
    QCOMPARE(QDir(tree->path()).entryList(QDir::Files), QStringList{QStringLiteral("words.db")});
}

void TestCliStore::oldDatabaseIsReadAsItIs()
{
    // A version 2 database as the schema script leaves it, with one file. A
    // listing does not upgrade it: the columns it lacks read as empty.
    QVERIFY(createOldDatabase(db(), 2));
    {
        // A scope of its own, so that this connection is gone before the snapshot is taken and
        // cannot change the file afterwards.
        RawDatabase raw(db());
        // The files row refers to its hash by number and not by text, so the hashes row is
        // inserted first. The listing below must print the hash itself.
        QCOMPARE(raw.exec("INSERT INTO hashes (hash) VALUES ('" + hashA.toStdString() +
                          "');"
                          "INSERT INTO files (FilePath, FileHash, Status, FileDescription) VALUES ('/old', 1, 'Match',"
                          " 'described');"),
                 SQLITE_OK);
    }
    const FileSnapshot before = FileSnapshot::of(db());
    const ProcessRun run = runCli({QStringLiteral("status"), QStringLiteral("--db"), db()});
    QCOMPARE(run.exitCode, 0);
    // The old row has no previous hash, so the third column is empty and two tabs meet.
    QCOMPARE(run.out, "Match\t" + hashA + "\t\t/old\n");
    const ProcessRun json = runCli({QStringLiteral("status"), QStringLiteral("--db"), db(), QStringLiteral("--json")});
    QCOMPARE(json.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(json.out).array().size(), 1);
    const ProcessRun details =
        runCli({QStringLiteral("details"), QStringLiteral("--db"), db(), QStringLiteral("/old")});
    QCOMPARE(details.exitCode, 0);
    QCOMPARE(details.out.count('\n'), 24 + 11);
    // The leading newline ties the key to the start of a line, so the text cannot match inside
    // another value.
    QVERIFY(details.out.contains("\nFileDescription: described\n"));
    QVERIFY(details.out.contains("\nVirusTotal: Not Defined\n"));
    QVERIFY(details.out.endsWith(
        "\nSHA-256: Not Defined\nMode: Not Defined\nOwner: Not Defined\nGroup: Not Defined\nSecurity: Not Defined\n"
        "Link target: Not Defined\nSize: Not Defined\nInode: Not Defined\nDevice: Not Defined\n"
        "Modified (ns): Not Defined\nChanged (ns): Not Defined\n"));

    // One comparison covers the three runs above. It comes before this test opens the database
    // again, so that only the program can have caused a difference.
    QCOMPARE(FileSnapshot::of(db()), before);
    QCOMPARE(QDir(tree->path()).entryList(QDir::Files), QStringList{QStringLiteral("store.db")});
    RawDatabase raw(db());
    // Still 2, and below still no VirusTotal column: the "Not Defined" printed for that key was
    // supplied on reading and not by adding the column.
    QCOMPARE(raw.column("SELECT version FROM version;"), std::vector<std::string>{"2"});
    QCOMPARE(raw.count("SELECT count(*) FROM pragma_table_info('files') WHERE name = 'VirusTotal';"), 0);
}

void TestCliStore::writeProtectedDatabaseIsReadable()
{
    fill(db(), sample);
    QFile file(db());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // The protection belongs to this object and has to last until the end of the test, so it must
    // not be made a temporary. It is set after fill(), which needs to write.
    WriteProtection protection(db());
    // Permission bits alone do not stop root, so the test is skipped when no protection could be
    // put in place.
    if (!protection.isActive())
        QSKIP("cannot make the database file write-protected here (root without chattr +i)");

    const ProcessRun status = runCli({QStringLiteral("status"), QStringLiteral("--db"), db()});
    QCOMPARE(status.exitCode, 0);
    // Five lines for six stored files, as the "Unknown" one is left out.
    QCOMPARE(status.out.count('\n'), 5);
    const ProcessRun details =
        runCli({QStringLiteral("details"), QStringLiteral("--db"), db(), QStringLiteral("/srv/b.txt")});
    QCOMPARE(details.exitCode, 0);
    QCOMPARE(details.out.count('\n'), 24 + 11);
    // The same QFile can be opened again because it was closed after the first reading.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestCliStore::readFailureGivesNoListing_data()
{
    // The real path is known only once the database has been built and spoiled, which happens
    // after the rows are set up.
    QTest::addColumn<QStringList>("arguments"); // "PATH" stands for a path stored on a spoiled page
    QTest::newRow("status") << QStringList{QStringLiteral("status")};
    QTest::newRow("status --json") << QStringList{QStringLiteral("status"), QStringLiteral("--json")};
    QTest::newRow("status of one word") << QStringList{QStringLiteral("status"), QStringLiteral("--status"),
                                                       QStringLiteral("Match")};
    QTest::newRow("details of a path on a spoiled page")
        << QStringList{QStringLiteral("details"), QStringLiteral("PATH")};
}

void TestCliStore::readFailureGivesNoListing()
{
    QFETCH(QStringList, arguments);
    // Enough files that the tables span many pages; one page in the middle of
    // each is spoiled, so a listing fails after it has read part of them.
    QVERIFY(createLargeDatabase(db(), 3000, {hashA.toStdString(), hashB.toStdString()}));
    // Works on the database just built and returns the pages concerned. An empty result means that
    // they could not be found, which is a reason to skip and not a failure.
    const std::vector<QByteArray> pages = spoilLeafPages(db(), "files");
    if (pages.empty())
        QSKIP("cannot find the pages of the files table (this SQLite lacks the dbstat table)");
    // Takes the path from a page that was spoiled, so that "details" has to read the damaged part.
    // The pattern matches paths such as /data/dir-07/file-00123.bin.
    const QString path =
        textOfMiddleCell(pages.front(), QRegularExpression(QStringLiteral("/data/dir-\\d\\d/file-\\d{5}\\.bin")));
    QVERIFY(!path.isEmpty());
    // The anchors replace only an argument that is exactly "PATH", so the rows without the
    // placeholder stay as they are.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^PATH$")), path);
    // Taken after the spoiling, so that the last check measures only what the program does to the
    // file.
    const FileSnapshot before = FileSnapshot::of(db());

    const ProcessRun run = runCli(arguments + QStringList{QStringLiteral("--db"), db()});
    QCOMPARE(run.exitCode, 17);
    // Even the lines read before the bad page must not appear: a listing cut short could be
    // mistaken for a complete one.
    QCOMPARE(run.out, QByteArray());
    // SQLite's own reason.
    QVERIFY2(run.err.contains("database disk image is malformed"), run.err.constData());
    QCOMPARE(FileSnapshot::of(db()), before);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliStore)
#include "tst_clistore.moc"
