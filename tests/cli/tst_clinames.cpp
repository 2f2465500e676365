// File names are bytes: veska-cli shows every name in one reversible escape
// form, so that no name forges a line, adds a column or drives the terminal,
// and takes any name the shell can pass, byte for byte, to the file system and
// the store.

#include "journalentries.h"
#include "processrun.h"
#include "rawnames.h"
#include "temptree.h"

#include "cli/common.h"
#include "fileinfo/fileinfo.h"
#include "fileinfo/recorddetails.h"
#include "store/datamodel.h"
#include "store/storefactory.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// New entries carry this digest and Renamed entries carry hashB, so a journal row paired with the
// wrong digest fails its comparison.
const QByteArray hashA = "a9993e364706816aba3e25717850c26c9cd0d89d";
const QByteArray hashB = "84983e441c3bd26ebaae4aa1f95129e5e54670f1";

// Names that a tree may hold, each with the exact text veska-cli shows for it.
struct NameCase
{
    const char* row;
    // Built from a plain literal, which ends at the first NUL, so the table can't hold a name with
    // a NUL; escapeForm_data adds that case with an explicit length.
    QByteArray name;
    // Equal to name when nothing needs escaping. The tests derive the expected mark from that: a
    // line is marked exactly when shown differs from name.
    QByteArray shown;
};

// The rows serve as file names on disk as well as text, so a new row must hold no slash and no
// NUL. It must also sort before "~plain", because the status test expects its line first.
const QList<NameCase>& awkwardNames()
{
    // The C1 row splits its literal because a hex escape in C++ takes in all the hex digits that
    // follow: written in one piece, \x9b31 would be read as a single oversized value.
    static const QList<NameCase> names = {
        {"forged status row", "evil\nDeleted\t0000000000000000000000000000000000000000\t\tFAKE-ROW",
         "evil\\nDeleted\\t0000000000000000000000000000000000000000\\t\\tFAKE-ROW"},
        {"terminal title set by ESC ] 0 ; BEL", "e\x1b]0;title\x07x", "e\\x1b]0;title\\x07x"},
        {"C1 control CSI encoded in UTF-8",
         "c1-\xc2\x9b"
         "31m",
         "c1-\\xc2\\x9b31m"},
        {"latin-1 bytes", "latin1-\xff\xfe.txt", "latin1-\\xff\\xfe.txt"},
        {"backslash", "back\\slash", "back\\\\slash"},
        {"carriage return", "cr\rname", "cr\\rname"},
        {"delete", "del\x7f", "del\\x7f"},
        {"surrogate encoded in UTF-8", "sur-\xed\xa0\x80", "sur-\\xed\\xa0\\x80"},
        {"sequence cut at the end", "cut-\xe2\x82", "cut-\\xe2\\x82"},
        {"printable UTF-8 passes", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0nbsp",
         "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0nbsp"},
    };
    return names;
}

void addNameRows()
{
    // The columns must exist before any row is added. escapeForm_data relies on them too, adding
    // further rows of its own after this call.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("shown");
    for (const NameCase& c : awkwardNames())
        QTest::newRow(c.row) << c.name << c.shown;
}

QByteArray unescaped(const QByteArray& text)
{
    // A refused text becomes a readable marker that equals no name used here, so the calling
    // comparison fails with a clear message instead of reading an empty optional.
    const std::optional<std::string> bytes = unescapePath(text.toStdString());
    return bytes ? QByteArray::fromStdString(*bytes) : QByteArray("<not of the escape form>");
}

// Why output is unsafe for a terminal or a line-based reader: a control byte
// other than the tab and the line feed that separate fields and lines, a C1
// control, or bytes that are not UTF-8. Empty when it is safe. Judged by Qt's
// decoder, not by the code under test.
QByteArray unsafeBytes(const QByteArray& out)
{
    const QString text = QString::fromUtf8(out);
    // Qt decodes a malformed sequence to U+FFFD, which encodes to other bytes: 0xff comes back as
    // ef bf bd. A changed round trip therefore reveals invalid UTF-8.
    if (text.toUtf8() != out)
        return "not valid UTF-8";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The second range covers delete and the C1 controls: c2 9b decodes to U+009B and is
        // refused, while c2 a0 is U+00A0 and passes. Characters beyond U+FFFF arrive as surrogate
        // units, far above both ranges.
        if ((u < 0x20 && u != '\t' && u != '\n') || (u >= 0x7f && u < 0xa0))
            return "control character U+" + QByteArray::number(u, 16);
    }
    return QByteArray();
}

// One line of text output: whether it starts with the backslash that marks an
// escaped name, and its tab-separated fields after that mark.
struct OutputLine
{
    bool marked = false;
    // Still in the escape form, so callers compare them with shown text or pass them through
    // unescaped().
    QList<QByteArray> fields;
};

QList<OutputLine> outputLines(const QByteArray& out)
{
    QList<OutputLine> lines;
    // Splitting on raw line feeds and tabs works only because those bytes inside a name are
    // printed as escapes; a raw one would add a line or a field, which the size checks then catch.
    QList<QByteArray> texts = out.split('\n');
    // Output that ends in a line feed splits into one empty piece too many. Without this step
    // "a\n" would count as two lines, and empty output as one.
    if (!texts.isEmpty() && texts.back().isEmpty())
        texts.removeLast();
    // Taken by value because the mark is cut off below.
    for (QByteArray text : texts) {
        OutputLine line;
        // Only the first backslash is the mark; those further on belong to escapes. "\New<tab>..."
        // gives marked = true and a first field of "New".
        line.marked = text.startsWith('\\');
        if (line.marked)
            text.remove(0, 1);
        line.fields = text.split('\t');
        lines.append(line);
    }
    return lines;
}

bool writeRawFile(const QByteArray& path, const QByteArray& content)
{
    // Opened through the system call so that the name reaches the kernel byte for byte, with no
    // QString conversion that could alter bytes that are not UTF-8.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as a failure, since the content must be complete for its digest to be
    // compared.
    const bool written = ::write(fd, content.constData(), static_cast<std::size_t>(content.size())) == content.size();
    // close stands first in the condition so that the descriptor is released even when the write
    // failed.
    return ::close(fd) == 0 && written;
}

// The names in a directory, as the system gives them.
QSet<QByteArray> entriesOf(const QByteArray& directory)
{
    QSet<QByteArray> names;
    // A directory that cannot be opened yields an empty set, which the callers' comparisons report
    // as a mismatch.
    if (DIR* handle = ::opendir(directory.constData())) {
        while (const dirent* entry = ::readdir(handle)) {
            // Copied at once, because the next readdir may overwrite the entry.
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(handle);
    }
    return names;
}

// Stores each path as a scan would, and journals it: each New, then each path
// renamed to path + "-renamed", so that a journal row holds it as the old path.
void fillStore(const QByteArray& database, const QList<QByteArray>& paths, bool journal = false)
{
    // The store is closed when this function returns, before the test starts veska-cli on the same
    // file. A failing QVERIFY in here leaves only this helper: the failure is recorded, but the
    // calling test runs on.
    std::unique_ptr<DataModel> store(createDataModel(database.toStdString()));
    QVERIFY(store && store->canWrite());
    for (const QByteArray& path : paths) {
        std::unique_ptr<FileInfo> record(createFileInfo(path.toStdString(), FileSystemLookup::Skip));
        // Values go by position in the order of propertyKeys(), so the vector needs one slot for
        // each key: 0 is the path, 2 the status word and 5 a time. The remaining slots stay empty.
        std::vector<std::string> values(propertyKeys().size());
        values[0] = path.toStdString();
        values[2] = "New";
        values[5] = "5 May 2020 10:00:00";
        record->setValues(values);
        store->addFile(*record, hashA.toStdString());
    }
    if (journal) {
        // The changes belong to this scan id, so they are recorded between beginScan and endScan.
        const std::int64_t scan = store->beginScan("/srv", "");
        QVERIFY(scan > 0);
        // Two rows for each path, New before Renamed. Since history lists the newest first, a
        // reader finds the Renamed row on top.
        for (const QByteArray& path : paths) {
            store->recordChange(scan, journalEntry("New", path.toStdString(), hashA.toStdString()));
            store->recordChange(scan, journalEntry("Renamed", path.toStdString() + "-renamed", hashB.toStdString(),
                                                   path.toStdString()));
        }
        store->endScan(scan, scanEnded(ScanState::Completed));
    }
    // Asked once after the whole fill, because the calls above are not checked one by one; without
    // it a lost row would look like a fault in the output.
    QVERIFY(!store->writeFailed());
}

} // namespace

// The first group of tests calls the conversion functions in this process; the second runs
// veska-cli on a prepared database or directory and reads its output. Each test function and each
// data row gets a fresh directory from init(), so none depends on what another left behind.
class TestCliNames : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // The escape form itself.
    void escapeForm_data();
    void escapeForm();
    void everyByteAndPairRoundTrips();
    void malformedEscapesRefused_data();
    void malformedEscapesRefused();
    void escapedTextShownOnce_data();
    void escapedTextShownOnce();
    void argumentsKeepTheirBytes();

    // The escape form in what veska-cli prints.
    void statusShowsEachNameOnOneMarkedLine_data();
    void statusShowsEachNameOnOneMarkedLine();
    void everyStoredNameRoundTrips();
    void detailsAndHistoryTakeNameBytes_data();
    void detailsAndHistoryTakeNameBytes();
    void relativePathInBytesIsMadeAbsolute();
    void hashNamesTheFileByItsBytes_data();
    void hashNamesTheFileByItsBytes();
    void databaseNamedInBytes();
    void scanRootNamedInBytes();

private:
    // Joins bytes, not QStrings, so a name that is not UTF-8 survives. An empty argument gives the
    // directory itself with no slash at its end.
    QByteArray native(const QByteArray& relative = QByteArray()) const
    {
        const QByteArray root = QFile::encodeName(tree->path());
        return relative.isEmpty() ? root : root + '/' + relative;
    }
    // Plain ASCII below the root, so it can be passed as a QString. No file exists there until
    // fillStore or a scan creates it.
    QString db() const { return tree->path(QStringLiteral("names.db")); }

    // Held by pointer so that it can be replaced for each data row; it is null between cleanup()
    // and the next init().
    std::unique_ptr<TempTree> tree;
};

void TestCliNames::init()
{
    tree = std::make_unique<TempTree>();
    // When this fails, Qt Test skips the test function, so the tests need not check the tree
    // themselves.
    QVERIFY(tree->isValid());
}

void TestCliNames::cleanup()
{
    // Has to come before the reset, as native() reads the path from the tree.
    removeContents(native());
    tree.reset();
}

void TestCliNames::escapeForm_data()
{
    addNameRows();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("plain ASCII") << QByteArray("/srv/a b,c;d.txt") << QByteArray("/srv/a b,c;d.txt");
    // The length is given because the constructor would otherwise stop at the NUL and test only
    // "a".
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
    QTest::newRow("tab alone") << QByteArray("\t") << QByteArray("\\t");
    QTest::newRow("first and last C1 control") << QByteArray("\xc2\x80\xc2\x9f") << QByteArray("\\xc2\\x80\\xc2\\x9f");
    QTest::newRow("lone continuation byte") << QByteArray("\x80") << QByteArray("\\x80");
    // A decoder that accepted overlong forms would read c0 af as 0x2f, a slash. Both bytes have to
    // be shown as escapes.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\\xc0\\xaf");
    // These bytes would give U+110000, one past the end of Unicode. The next row, f4 8f bf bf, is
    // U+10FFFF itself and passes unchanged, so the two rows pin the limit from both sides.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QByteArray("\\xf4\\x90\\x80\\x80");
    QTest::newRow("last code point") << QByteArray("\xf4\x8f\xbf\xbf") << QByteArray("\xf4\x8f\xbf\xbf");
    // e2 announces three bytes, but c3 cannot continue it. Only e2 is escaped, and decoding starts
    // again at c3, so the valid pair c3 a4 stays readable.
    QTest::newRow("lead byte before a valid sequence") << QByteArray("\xe2\xc3\xa4") << QByteArray("\\xe2\xc3\xa4");
    // The name is four characters: a backslash, x, 4 and 1. Doubling the backslash keeps it from
    // being read back as the single letter A.
    QTest::newRow("text that looks escaped") << QByteArray("\\x41") << QByteArray("\\\\x41");
}

void TestCliNames::escapeForm()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    bool escaped = false;
    QCOMPARE(QByteArray::fromStdString(displayPath(name.toStdString(), &escaped)), shown);
    QCOMPARE(escaped, shown != name);
    // The form must be reversible: no two names may share one shown text, or a name copied from
    // the output could lead to another file.
    QCOMPARE(unescaped(shown), name);
    // The flag gathers the names of a line: a later plain name keeps it set.
    displayPath("plain", &escaped);
    QCOMPARE(escaped, shown != name);
}

// Change lines and security text are stored in the escape form already:
// shown as they are, never escaped twice, unless raw bytes in them say that
// something else wrote them.
void TestCliNames::escapedTextShownOnce_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<bool>("marked"); // the line starts with the mark of an escaped form
    QTest::newRow("plain") << QByteArray("mode 0644 -> 4755 (setuid added)")
                           << QByteArray("mode 0644 -> 4755 (setuid added)") << false;
    // Passes unchanged yet is marked, because a reader must know that the backslashes in it are
    // escapes.
    QTest::newRow("an escaped line feed stays one escape")
        << QByteArray("link target a\\nb -> c\\x1b") << QByteArray("link target a\\nb -> c\\x1b") << true;
    // One raw ESC puts the whole text in doubt, so its backslashes count as ordinary characters
    // too: the \t at the end comes out with its backslash doubled.
    QTest::newRow("a raw control byte: all of it escaped")
        << QByteArray("owner a\x1b[2Jb -> c\\t") << QByteArray("owner a\\x1b[2Jb -> c\\\\t") << true;
    QTest::newRow("raw line feed") << QByteArray("a\nb") << QByteArray("a\\nb") << true;
    // The hyphen keeps the b out of the hex escape, which would otherwise be read as \xffb; the C1
    // row below uses it the same way.
    QTest::newRow("not UTF-8") << QByteArray("a\xff-b") << QByteArray("a\\xff-b") << true;
    QTest::newRow("C1 control") << QByteArray("a\xc2\x9b-b") << QByteArray("a\\xc2\\x9b-b") << true;
    QTest::newRow("printable UTF-8 passes") << QByteArray("caf\xc3\xa9") << QByteArray("caf\xc3\xa9") << false;
}

void TestCliNames::escapedTextShownOnce()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    QFETCH(bool, marked);
    bool escaped = false;
    QCOMPARE(QByteArray::fromStdString(displayEscapedText(text.toStdString(), &escaped)), shown);
    // Compared with a column of its own and not with shown != text, since an already escaped text
    // is marked although it does not change.
    QCOMPARE(escaped, marked);
}

void TestCliNames::everyByteAndPairRoundTrips()
{
    // Each byte alone and every pair of bytes 0x01-0xFF, between ordinary
    // letters: every way a byte can stand next to another.
    for (int first = 1; first < 256; ++first) {
        // Zero stands for "no second byte", so each first byte is also tried alone: 255 * 256 =
        // 65280 names.
        for (int second = 0; second < 256; ++second) {
            QByteArray name = "a";
            name += static_cast<char>(first);
            if (second != 0)
                name += static_cast<char>(second);
            // The closing letter makes a lead byte meet something that cannot continue it, a
            // different case from a sequence cut at the end of the name.
            name += 'z';
            bool escaped = false;
            const QByteArray shown = QByteArray::fromStdString(displayPath(name.toStdString(), &escaped));
            const QByteArray unsafe = unsafeBytes(shown);
            // unsafeBytes lets tabs and line feeds pass because whole outputs contain them as
            // separators. In a single name they are errors, so they are looked for separately.
            if (!unsafe.isEmpty() || shown.contains('\t') || shown.contains('\n'))
                QFAIL(qPrintable("unsafe display of " + name.toHex() + ": " + shown.toHex() + " " + unsafe));
            if (unescaped(shown) != name)
                QFAIL(qPrintable("no round trip for " + name.toHex() + ": " + shown));
            // The flag has to agree with the text both ways: a missing mark would leave escapes
            // unread, and a needless one would have a plain name decoded.
            if (escaped != (shown != name))
                QFAIL(qPrintable("wrong mark for " + name.toHex()));
        }
    }
    // And all of them in one name.
    QByteArray all;
    for (int byte = 1; byte < 256; ++byte)
        all += static_cast<char>(byte);
    QCOMPARE(unescaped(QByteArray::fromStdString(displayPath(all.toStdString()))), all);
}

void TestCliNames::malformedEscapesRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("lone backslash at the end") << QByteArray("name\\");
    QTest::newRow("unknown escape") << QByteArray("a\\qb");
    // \x takes exactly two hex digits. A single digit is refused, not read as the byte 0x04, so a
    // damaged text cannot name some other file.
    QTest::newRow("\\x with one digit at the end") << QByteArray("a\\x4");
    QTest::newRow("\\x with a digit that is not hex") << QByteArray("a\\x4g");
    QTest::newRow("\\x alone") << QByteArray("\\x");
}

void TestCliNames::malformedEscapesRefused()
{
    QFETCH(QByteArray, text);
    // The whole text is refused, with no partly decoded result.
    QVERIFY(!unescapePath(text.toStdString()).has_value());
}

void TestCliNames::argumentsKeepTheirBytes()
{
    for (const NameCase& c : awkwardNames()) {
        const QString decoded = fromNativeBytes(c.name.toStdString());
        QCOMPARE(QByteArray::fromStdString(toNativeBytes(decoded)), c.name);
        // Valid UTF-8 decodes as usual; only what is not keeps its bytes apart.
        if (QString::fromUtf8(c.name).toUtf8() == c.name)
            QCOMPARE(decoded, QString::fromUtf8(c.name));
    }
    // A byte that is not part of valid UTF-8 becomes the lone low surrogate 0xdc00 + byte, here
    // 0xdc00 + 0xff = 0xdcff. Valid UTF-8 cannot decode to a lone surrogate, so such a byte cannot
    // be confused with a real character.
    QCOMPARE(fromNativeBytes("latin1-\xff"), QStringLiteral("latin1-") + QChar(char16_t(0xdcff)));
    // Both bytes start at 1, as an argument cannot contain a NUL.
    for (int first = 1; first < 256; ++first) {
        for (int second = 1; second < 256; ++second) {
            const std::string name{'/', static_cast<char>(first), static_cast<char>(second), '/'};
            if (toNativeBytes(fromNativeBytes(name)) != name)
                QFAIL(qPrintable("no round trip for " + QByteArray::fromStdString(name).toHex()));
        }
    }
}

void TestCliNames::statusShowsEachNameOnOneMarkedLine_data()
{
    addNameRows();
}

void TestCliNames::statusShowsEachNameOnOneMarkedLine()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    // The plain second path shows that the mark belongs to a line and not to the whole output.
    fillStore(QFile::encodeName(db()), {"/srv/" + name, "/srv/~plain"});
    const ProcessRun run = runCli({QStringLiteral("status"), QStringLiteral("--db"), db()});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(unsafeBytes(run.out).isEmpty(), unsafeBytes(run.out).constData());
    const QList<OutputLine> lines = outputLines(run.out);
    // For the row "forged status row" a raw line feed in the name would make this three lines.
    QCOMPARE(lines.size(), 2);
    // "/srv/~plain" sorts after every name of the table.
    QCOMPARE(lines[0].fields, (QList<QByteArray>{"New", hashA, "", "/srv/" + shown}));
    QCOMPARE(lines[0].marked, shown != name);
    QCOMPARE(lines[1].fields, (QList<QByteArray>{"New", hashA, "", "/srv/~plain"}));
    QVERIFY(!lines[1].marked);
}

void TestCliNames::everyStoredNameRoundTrips()
{
    QList<QByteArray> stored;
    for (const NameCase& c : awkwardNames())
        stored.append("/srv/" + c.name);
    // The hex number keeps the paths distinct and readable in a failure. With the ten names of the
    // table this stores 265 paths.
    for (int byte = 1; byte < 256; ++byte)
        stored.append("/srv/byte-" + QByteArray::number(byte, 16) + '-' + static_cast<char>(byte));
    fillStore(QFile::encodeName(db()), stored);
    const QSet<QByteArray> expected(stored.cbegin(), stored.cend());

    const ProcessRun text = runCli({QStringLiteral("status"), QStringLiteral("--db"), db()});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(unsafeBytes(text.out).isEmpty(), unsafeBytes(text.out).constData());
    QSet<QByteArray> listed;
    const QList<OutputLine> lines = outputLines(text.out);
    // The sets below ignore order but would also hide a repeated line; the equal counts rule that
    // out.
    QCOMPARE(lines.size(), stored.size());
    for (const OutputLine& line : lines) {
        // Guards the access to fields[3], and fails if a name brought in a raw tab.
        QCOMPARE(line.fields.size(), 4);
        const QByteArray path = unescaped(line.fields[3]);
        QCOMPARE(line.marked, path != line.fields[3]);
        listed.insert(path);
    }
    QCOMPARE(listed, expected);

    const ProcessRun json = runCli({QStringLiteral("status"), QStringLiteral("--db"), db(), QStringLiteral("--json")});
    QCOMPARE(json.exitCode, 0);
    QCOMPARE(QString::fromUtf8(json.out).toUtf8(), json.out);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(document.array().size(), stored.size());
    QSet<QByteArray> parsed;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        const QByteArray path = object.value(QStringLiteral("FilePath")).toString().toUtf8();
        const bool escaped = object.value(QStringLiteral("FilePathEscaped")).toBool();
        // The flag decides whether to decode. An unmarked back\slash is the name itself, and
        // unescaping it would be refused because \s is no escape.
        const QByteArray bytes = escaped ? unescaped(path) : path;
        // Marked exactly when the stored name is not UTF-8: any other name is a plain JSON string.
        QCOMPARE(escaped, QString::fromUtf8(bytes).toUtf8() != bytes);
        // The key is left out when it does not apply, not written as false.
        QCOMPARE(object.contains(QStringLiteral("FilePathEscaped")), escaped);
        parsed.insert(bytes);
    }
    QCOMPARE(parsed, expected);
}

void TestCliNames::detailsAndHistoryTakeNameBytes_data()
{
    addNameRows();
}

void TestCliNames::detailsAndHistoryTakeNameBytes()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    const bool marked = shown != name;
    const QByteArray mark = marked ? "\\" : "";
    const QByteArray path = "/srv/" + name;
    fillStore(QFile::encodeName(db()), {path, "/srv/~plain"}, true);
    const QByteArray database = QFile::encodeName(db());

    const ProcessRun details = runCliWithBytes({"details", "--db", database, path});
    QCOMPARE(details.exitCode, 0);
    QVERIFY2(unsafeBytes(details.out).isEmpty(), unsafeBytes(details.out).constData());
    // One line feed for each property and each record detail, so a raw one in the name would raise
    // the count.
    QCOMPARE(details.out.count('\n'), qsizetype(propertyKeys().size() + RecordDetailCount));
    QVERIFY2(details.out.startsWith(mark + "FilePath: /srv/" + shown + "\n"), details.out.constData());

    // The suffix starts with an ASCII hyphen, so it cannot complete a sequence that is cut at the
    // end of the name. The shown form is therefore that of the name with the suffix added.
    const ProcessRun missing = runCliWithBytes({"details", "--db", database, path + "-not-stored"});
    QCOMPARE(missing.exitCode, 1);
    QCOMPARE(missing.err, mark + "veska-cli: not stored: /srv/" + shown + "-not-stored\n");

    // The New of the path, and its Renamed where it is the old path; newest first.
    const ProcessRun history = runCliWithBytes({"history", "--db", database, path});
    QCOMPARE(history.exitCode, 0);
    QVERIFY2(unsafeBytes(history.out).isEmpty(), unsafeBytes(history.out).constData());
    const QList<OutputLine> lines = outputLines(history.out);
    // The journal holds four rows, two for each stored path; those of "/srv/~plain" must not
    // appear.
    QCOMPARE(lines.size(), 2);
    // mid(1) leaves out the first field, so the comparison starts at the action. The new path
    // comes before the old one.
    QCOMPARE(lines[0].fields.mid(1),
             (QList<QByteArray>{"Renamed", hashB, "", "/srv/" + shown + "-renamed", "/srv/" + shown, ""}));
    // Two names share this line under a single mark.
    QCOMPARE(lines[0].marked, marked);
    QCOMPARE(lines[1].fields.mid(1), (QList<QByteArray>{"New", hashA, "", "/srv/" + shown, "", ""}));
    QCOMPARE(lines[1].marked, marked);

    const ProcessRun json = runCliWithBytes({"history", "--db", database, "--json", path});
    QCOMPARE(json.exitCode, 0);
    QJsonParseError error;
    const QJsonArray entries = QJsonDocument::fromJson(json.out, &error).array();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(entries.size(), 2);
    // JSON can carry controls and backslashes in its own string syntax, so here only invalid UTF-8
    // calls for the escape form, unlike in the text output above.
    const bool utf8 = QString::fromUtf8(name).toUtf8() == name;
    const QJsonObject renamed = entries[0].toObject();
    QCOMPARE(renamed.contains(QStringLiteral("FilePathEscaped")), !utf8);
    QCOMPARE(renamed.contains(QStringLiteral("OldPathEscaped")), !utf8);
    // A missing flag reads as false, so an unmarked value is returned as it stands.
    const auto bytesOf = [](const QJsonObject& object, const QString& key) {
        const QByteArray text = object.value(key).toString().toUtf8();
        return object.value(key + QStringLiteral("Escaped")).toBool() ? unescaped(text) : text;
    };
    QCOMPARE(bytesOf(renamed, QStringLiteral("FilePath")), path + "-renamed");
    QCOMPARE(bytesOf(renamed, QStringLiteral("OldPath")), path);
    QCOMPARE(bytesOf(entries[1].toObject(), QStringLiteral("FilePath")), path);
    // A New entry has no old path, so it gets no flag even when its own name is not UTF-8.
    QVERIFY(!entries[1].toObject().contains(QStringLiteral("OldPathEscaped")));
}

void TestCliNames::relativePathInBytesIsMadeAbsolute()
{
    const QByteArray name = "latin1-\xff\xfe.txt";
    QVERIFY(!tree->makeDir(QStringLiteral("sub")).isEmpty());
    fillStore(QFile::encodeName(db()), {native("sub/" + name)}, true);
    // Combines a leading ".", a ".." step and a doubled slash. The path must be reduced to the
    // stored absolute one without a change to the bytes of the name.
    const QByteArray typed = "./sub/../sub//" + name;
    const ProcessRun details = runCliWithBytes({"details", "--db", QFile::encodeName(db()), typed}, tree->path());
    QCOMPARE(details.exitCode, 0);
    QVERIFY2(details.out.startsWith("\\FilePath: " + native("sub/latin1-\\xff\\xfe.txt") + '\n'),
             details.out.constData());
    const ProcessRun history = runCliWithBytes({"history", "--db", QFile::encodeName(db()), typed}, tree->path());
    QCOMPARE(history.exitCode, 0);
    // Both the New row and the Renamed row are found, so history resolves the typed path as
    // details does.
    QCOMPARE(outputLines(history.out).size(), 2);
}

void TestCliNames::hashNamesTheFileByItsBytes_data()
{
    addNameRows();
}

void TestCliNames::hashNamesTheFileByItsBytes()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    const QString sha1sum = QStandardPaths::findExecutable(QStringLiteral("sha1sum"));
    if (sha1sum.isEmpty())
        QSKIP("sha1sum is not installed");
    // The content includes the name, so the digest differs from row to row and one from another
    // file would not match.
    QVERIFY(writeRawFile(native(name), "content of " + name));
    const ProcessRun theirs = runProgramWithBytes(sha1sum, {name}, tree->path());
    QCOMPARE(theirs.exitCode, 0);
    // sha1sum marks some escaped names too; the digest follows its mark.
    const QByteArray digest = theirs.out.mid(theirs.out.startsWith('\\') ? 1 : 0, 40);
    QCOMPARE(digest.size(), 40);

    // One file that exists and one that does not: the missing one sets the failing code, yet the
    // digest of the first must still be printed.
    const ProcessRun ours = runCliWithBytes({"hash", name, "missing-" + name}, tree->path());
    QCOMPARE(ours.exitCode, 1);
    const QByteArray mark = shown != name ? "\\" : "";
    QCOMPARE(ours.out, mark + digest + "  " + shown + '\n');
    QCOMPARE(ours.err, mark + "veska-cli hash: missing-" + shown + ": No such file or directory\n");
}

void TestCliNames::databaseNamedInBytes()
{
    const QByteArray database = "db-\xff\xfe.db";
    QVERIFY(!tree->writeFile(QStringLiteral("root/a.txt"), "a").isEmpty());
    const ProcessRun scan = runCliWithBytes({"scan", "--db", database, "root"}, tree->path());
    // The first scan finds root/a.txt new and ends with 1; the repeat below finds nothing changed
    // and ends with 0, which it could not do on a fresh database.
    QCOMPARE(scan.exitCode, 1);
    // The exact set shows that the database was created under the bytes given, with no second file
    // under a converted name and nothing else left beside it.
    QCOMPARE(entriesOf(native()), (QSet<QByteArray>{database, "root"}));
    // A second scan opens that same file again.
    QCOMPARE(runCliWithBytes({"scan", "--db", database, "root"}, tree->path()).exitCode, 0);
    QCOMPARE(entriesOf(native()), (QSet<QByteArray>{database, "root"}));

    const ProcessRun status = runCliWithBytes({"status", "--db", database}, tree->path());
    QCOMPARE(status.exitCode, 0);
    // 86f7... is the SHA-1 of "a".
    QCOMPARE(status.out, "Match\t86f7e437faa5a7fce15d1ddcb9eaeaea377667b8\t\t" + native("root/a.txt") + '\n');

    // A reader refuses a missing database by its shown name and creates nothing.
    const ProcessRun missing = runCliWithBytes({"status", "--db", "other-\x1b[2J\xff.db"}, tree->path());
    QCOMPARE(missing.exitCode, 17);
    QCOMPARE(missing.err, QByteArray("\\no such database: other-\\x1b[2J\\xff.db\n"));
    // The same set as before the refused command: no file appeared under the missing name.
    QCOMPARE(entriesOf(native()), (QSet<QByteArray>{database, "root"}));
}

void TestCliNames::scanRootNamedInBytes()
{
    // Joins a byte that is not UTF-8 with a terminal sequence, so the shown root needs escapes for
    // both reasons.
    const QByteArray root = "root-\xff\x1b[31m";
    QVERIFY(::mkdir(native(root).constData(), 0755) == 0);
    QVERIFY(writeRawFile(native(root + "/file-\xfe"), "b"));
    // The database lies beside the scanned directory, not in it, so the scan counts a single file.
    const QByteArray database = QFile::encodeName(db());
    const ProcessRun scan = runCliWithBytes({"scan", "--db", database, root}, tree->path());
    QCOMPARE(scan.exitCode, 1);
    // The root is shown as it was typed, relative, while the stored path checked below is
    // absolute.
    QVERIFY2(scan.out.startsWith("\\Processed 1 files in: root-\\xff\\x1b[31m\n"), scan.out.constData());
    QVERIFY2(unsafeBytes(scan.out + scan.err).isEmpty(), scan.err.constData());

    const ProcessRun status = runCli({QStringLiteral("status"), QStringLiteral("--db"), db()});
    QCOMPARE(status.exitCode, 0);
    const QList<OutputLine> lines = outputLines(status.out);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].marked);
    // value(3) gives an empty array when the field is missing, so a short line fails the
    // comparison instead of reading out of range.
    QCOMPARE(unescaped(lines[0].fields.value(3)), native(root + "/file-\xfe"));

    const ProcessRun notADirectory = runCliWithBytes({"scan", "--db", database, "missing-\xff"}, tree->path());
    QCOMPARE(notADirectory.exitCode, 16);
    QCOMPARE(notADirectory.err, QByteArray("\\veska-cli: not a directory: missing-\\xff\n"));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCliNames)
#include "tst_clinames.moc"
