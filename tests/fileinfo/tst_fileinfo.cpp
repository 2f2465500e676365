// The file record: its keys, what construction reads from the file system, and
// the value operations.

#include "temptree.h"

#include "fileinfo/cofffile.h"
#include "fileinfo/fileinfo.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using Texts = std::vector<std::string>;

namespace {

// The order is part of the check, since getValues() is read by the same positions: 0 is FilePath,
// 1 is FileHash, 22 is PreviousHash and 23 is VirusTotal. setFileHashSequence() writes to
// positions 1 and 22 by number, so a key moved here has to be moved there too.
const Texts expectedKeys = {"FilePath",       "FileHash",       "Status",         "Permissions",      "FileDescription",
                            "LastUpdateTime", "CreateTime",     "LastAccessTime", "LegalCopyright",   "LegalTrademarks",
                            "InternalName",   "FileVersion",    "CompanyName",    "Comments",         "ProductName",
                            "ProductVersion", "PrivateBuild",   "SpecialBuild",   "OriginalFilename", "Imports",
                            "BoundImports",   "DelayedImports", "PreviousHash",   "VirusTotal"};

// The bits the permission tests start from; they OR further ones to it.
const QFileDevice::Permissions readWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Gives the UTF-8 bytes whatever the locale is, the form in which these tests pass paths to
// records and expect them back.
std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

} // namespace

// The class has no fields: the tests build their own records and temporary trees, so one can be
// run by itself. A slot ending in _data fills the rows for the slot of the same name, which then
// runs once per row.
class TestFileInfo : public QObject
{
    Q_OBJECT

private slots:
    void propertyKeysInOrder();
    void newRecordOfAFile();
    void permissions_data();
    void permissions();
    void missingFile();
    void timeTexts();
    void nonAsciiPath();
    void getValueNotDefined();
    void setFileHashSequence();
    void valuesRoundTrip();
    void setValuesShortAndLongLists();
    void factoryType_data();
    void factoryType();
    void coffRecordHoldsPlainProperties();
    void agreesWithQFileInfo_data();
    void agreesWithQFileInfo();
};

// Compares the free function and a record's own keys with one list, so the two cannot drift apart
// unnoticed.
void TestFileInfo::propertyKeysInOrder()
{
    QCOMPARE(propertyKeys(), expectedKeys);
    // The keys do not depend on what the file system has at the path: a record of a file that need
    // not exist still has the full 24.
    FileInfo record("/nowhere");
    QCOMPARE(record.getPropertyKeys(), expectedKeys);
    QCOMPARE(record.getValues().size(), std::size_t(24));
}

void TestFileInfo::newRecordOfAFile()
{
    TempTree tree;
    const QString path = tree.writeFile(QStringLiteral("plain.txt"), "content");
    // Set explicitly, because the mode of a newly written file depends on the environment. The
    // group's read bit adds nothing to the text, which stays at three characters.
    QVERIFY(QFile::setPermissions(path, readWrite | QFileDevice::ReadGroup));
    FileInfo record(utf8(path));
    // Checks the form only, as the times of a file just written are not known beforehand: "5 March
    // 2021 07:08:09" matches, "05 March 2021 07:08:09" does not. Exact values are compared in
    // timeTexts().
    const QRegularExpression timeForm(QStringLiteral(
        "^[1-9][0-9]? (January|February|March|April|May|June|July|August|September|October|November|December) "
        "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]$"));
    const Texts values = record.getValues();
    // Values carry no key of their own, so values[i] is taken to belong to expectedKeys[i].
    // Properties not read from the file system must come out empty, which the last branch checks,
    // naming the key on failure.
    for (std::size_t i = 0; i < expectedKeys.size(); ++i) {
        const std::string& key = expectedKeys[i];
        const std::string& value = values[i];
        if (key == "FilePath")
            QCOMPARE(value, utf8(path));
        else if (key == "Permissions")
            QCOMPARE(value, std::string("rw-"));
        else if (key == "LastUpdateTime" || key == "CreateTime" || key == "LastAccessTime")
            QVERIFY2(timeForm.match(QString::fromStdString(value)).hasMatch(), value.c_str());
        else
            QVERIFY2(value.empty(), key.c_str());
    }
    QCOMPARE(record.getFilePath(), utf8(path));
    // A value not yet set comes back from these getters as an empty string. The text "Not Defined"
    // is what getValue() answers for an empty property, as getValueNotDefined() checks.
    QCOMPARE(record.getFileHash(), std::string());
    QCOMPARE(record.getStatus(), std::string());
}

void TestFileInfo::permissions_data()
{
    // The permission flags travel as int, a type QtTest columns can hold without further
    // registration; permissions() turns them back into flags.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("readable, writable") << int(readWrite) << QByteArray("rw-");
    QTest::newRow("readable, writable, executable") << int(readWrite | QFileDevice::ExeOwner) << QByteArray("rwx");
}

void TestFileInfo::permissions()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, expected);
    TempTree tree;
    const QString path = tree.writeFile(QStringLiteral("f.bin"), "x");
    // Has to come before the record is built, since construction is what reads the permissions.
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(mode)));
    FileInfo record(utf8(path));
    QCOMPARE(QByteArray::fromStdString(record.getValue("Permissions")), expected);
}

// A file that is not there is no error: the record keeps the path it was given, shows "---" for
// the permissions and has no times.
void TestFileInfo::missingFile()
{
    TempTree tree;
    // A name in a new temporary tree that nothing has written, so the file is certain to be
    // missing.
    const std::string path = utf8(tree.path(QStringLiteral("gone.txt")));
    FileInfo record(path);
    QCOMPARE(record.getFilePath(), path);
    QCOMPARE(record.getValue("Permissions"), std::string("---"));
    for (const char* key : {"LastUpdateTime", "CreateTime", "LastAccessTime"})
        QCOMPARE(record.getValue(key), std::string("Not Defined"));
    // The empty path is no file either.
    FileInfo empty("");
    QCOMPARE(empty.getValue("Permissions"), std::string("---"));
    QCOMPARE(empty.getFilePath(), std::string());
}

void TestFileInfo::timeTexts()
{
    TempTree tree;
    const QString path = tree.writeFile(QStringLiteral("dated.txt"), "x");
    QFile file(path);
    // setFileTime() works on an open file, so the file is opened although nothing is written to
    // it.
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The two dates differ in every part, so a record that mixed up modification and access time
    // would fail. Day 5, hour 7, minute 8 and second 9 also show which parts are padded with a
    // zero.
    QVERIFY(file.setFileTime(QDateTime(QDate(2021, 3, 5), QTime(7, 8, 9)), QFileDevice::FileModificationTime));
    QVERIFY(file.setFileTime(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58)), QFileDevice::FileAccessTime));
    // Closed first, so that the times are settled when the record reads them.
    file.close();
    FileInfo record(utf8(path));
    // Day without a leading zero, full month name, 24-hour two-digit time.
    QCOMPARE(record.getValue("LastUpdateTime"), std::string("5 March 2021 07:08:09"));
    QCOMPARE(record.getValue("LastAccessTime"), std::string("31 December 1999 23:59:58"));
    // Pinned here because agreesWithQFileInfo() builds its expected texts with this same format,
    // and so would not notice a change to it.
    QCOMPARE(std::string(fileTimeFormat()), std::string("d MMMM yyyy hh:mm:ss"));
}

// The name mixes a two-byte character, a blank and two three-byte characters. The path must come
// back byte for byte and must also still lead to the file, which the permissions and the time
// show.
void TestFileInfo::nonAsciiPath()
{
    TempTree tree;
    const QString path = tree.writeFile(QStringLiteral("\u00e4rger \u65e5\u672c.txt"), "x");
    QVERIFY(!path.isEmpty());
    FileInfo record(utf8(path));
    QCOMPARE(record.getFilePath(), utf8(path));
    QCOMPARE(QString::fromStdString(record.getFilePath()), path);
    // Leaves the execute character out, as it does not matter to whether the file was found.
    QCOMPARE(record.getValue("Permissions").substr(0, 2), std::string("rw"));
    QVERIFY(record.getValue("LastUpdateTime") != "Not Defined");
}

void TestFileInfo::getValueNotDefined()
{
    FileInfo record("/nowhere/x");
    for (const char* key : {"FileDescription", "CompanyName", "VirusTotal", "PreviousHash", "Imports"})
        QCOMPARE(record.getValue(key), std::string("Not Defined"));
    // A key that does not exist reads the same as a known key with an empty value, so a caller
    // cannot tell the two apart by getValue().
    QCOMPARE(record.getValue("NoSuchKey"), std::string("Not Defined"));
    // Keys are compared with their case: "filepath" is not "FilePath".
    QCOMPARE(record.getValue("filepath"), std::string("Not Defined"));
    QCOMPARE(record.getValue("FilePath"), std::string("/nowhere/x"));
    // Asking for an unknown key adds nothing.
    QCOMPARE(record.getValues().size(), std::size_t(24));
    QCOMPARE(record.getPropertyKeys(), expectedKeys);
    record.setStatus("New");
    QCOMPARE(record.getValue("Status"), std::string("New"));
}

// Setting a hash moves the present one to PreviousHash. After "A" there is no previous hash yet;
// after "B" it is "A".
void TestFileInfo::setFileHashSequence()
{
    FileInfo record("/nowhere/h");
    record.setFileHash("A");
    QCOMPARE(record.getFileHash(), std::string("A"));
    QCOMPARE(record.getValue("PreviousHash"), std::string("Not Defined"));
    record.setFileHash("B");
    QCOMPARE(record.getFileHash(), std::string("B"));
    QCOMPARE(record.getValue("PreviousHash"), std::string("A"));
    // Setting the same hash again counts as a step too: the previous hash turns from "A" to "B",
    // equal to the present one.
    record.setFileHash("B");
    QCOMPARE(record.getValue("PreviousHash"), std::string("B"));
    // Without a present hash the previous one is kept as it is.
    Texts values = record.getValues();
    // Position 1 is FileHash and 22 is PreviousHash. With the present hash empty, setFileHash("C")
    // has nothing to move, so "kept" must survive.
    values[1] = "";
    values[22] = "kept";
    record.setValues(values);
    record.setFileHash("C");
    QCOMPARE(record.getFileHash(), std::string("C"));
    QCOMPARE(record.getValue("PreviousHash"), std::string("kept"));
}

void TestFileInfo::valuesRoundTrip()
{
    // The quote and the two UTF-8 bytes of one accented letter must pass through unchanged.
    FileInfo source("/source/it's \xc3\xa4.dll");
    Texts values;
    for (const std::string& key : propertyKeys())
        values.push_back(key + " value");
    // Position 0 is the file path, which setValues() replaces like any other value.
    values[0] = "/source/it's \xc3\xa4.dll";
    source.setValues(values);
    QCOMPARE(source.getValues(), values);

    // Starts with another path, to show that the copied values replace it. The object's type was
    // chosen from ".txt" and stays, although the path then ends in ".dll".
    std::unique_ptr<FileInfo> target(createFileInfo("/other/path.txt"));
    target->setValues(source.getValues());
    QCOMPARE(target->getValues(), source.getValues());
    QCOMPARE(target->getFilePath(), std::string("/source/it's \xc3\xa4.dll"));
    for (const std::string& key : propertyKeys())
        QCOMPARE(target->getValue(key), source.getValue(key));
}

// setValues() fills from the front: a short list leaves the remaining properties as they were, and
// surplus entries of a long one are dropped.
void TestFileInfo::setValuesShortAndLongLists()
{
    FileInfo record("/nowhere/s");
    Texts full;
    for (const std::string& key : propertyKeys())
        full.push_back("old " + key);
    record.setValues(full);

    record.setValues({"/new", "hash"});
    Texts expected = full;
    expected[0] = "/new";
    expected[1] = "hash";
    QCOMPARE(record.getValues(), expected);

    // An empty list is the shortest case: it changes nothing and does not clear the record.
    record.setValues({});
    QCOMPARE(record.getValues(), expected);

    // Of v0 to v29, the record takes v0 to v23 for its 24 keys; v24 to v29 must not add keys.
    Texts longer;
    for (int i = 0; i < 30; ++i)
        longer.push_back("v" + std::to_string(i));
    record.setValues(longer);
    QCOMPARE(record.getValues(), Texts(longer.begin(), longer.begin() + 24));
    QCOMPARE(record.getPropertyKeys(), expectedKeys);
}

// The type hangs on the end of the path alone, in lower case and with its dot: ".exe", ".dll" or
// ".lib". Hence "/a/B.EXE", "/a/bexe" and "/a/b.exe " with its trailing blank all give a plain
// record.
void TestFileInfo::factoryType_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("coff");
    QTest::newRow("exe") << QByteArray("C:/Windows/notepad.exe") << true;
    QTest::newRow("dll") << QByteArray("/lib/x.dll") << true;
    QTest::newRow("lib") << QByteArray("/lib/x.lib") << true;
    QTest::newRow("only the suffix") << QByteArray(".exe") << true;
    QTest::newRow("upper-case EXE") << QByteArray("/a/B.EXE") << false;
    QTest::newRow("mixed-case Dll") << QByteArray("/a/b.Dll") << false;
    QTest::newRow("ocx") << QByteArray("/a/b.ocx") << false;
    QTest::newRow("sys") << QByteArray("/a/b.sys") << false;
    QTest::newRow("three characters exe") << QByteArray("exe") << false;
    QTest::newRow("suffix without dot") << QByteArray("/a/bexe") << false;
    QTest::newRow("exe in the middle") << QByteArray("/a/b.exe.txt") << false;
    QTest::newRow("trailing blank") << QByteArray("/a/b.exe ") << false;
    QTest::newRow("empty path") << QByteArray("") << false;
}

// None of these files has to exist, as the choice is made from the name. The factory must give a
// record for every row, even for the empty path.
void TestFileInfo::factoryType()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, coff);
    std::unique_ptr<FileInfo> record(createFileInfo(path.toStdString()));
    QVERIFY(record);
    QCOMPARE(dynamic_cast<COFFFile*>(record.get()) != nullptr, coff);
    QCOMPARE(record->getFilePath(), path.toStdString());
}

void TestFileInfo::coffRecordHoldsPlainProperties()
{
    TempTree tree;
    // The content is no real executable: building the record must not depend on parsing it, and
    // the values must equal those of a plain record of the same file.
    const QString path = tree.writeFile(QStringLiteral("tool.exe"), "MZ not really");
    std::unique_ptr<FileInfo> coff(createFileInfo(utf8(path)));
    QVERIFY(dynamic_cast<COFFFile*>(coff.get()));
    FileInfo plain(utf8(path));
    QCOMPARE(coff->getValues(), plain.getValues());
}

// The tests need no window, so the application is made without GUI. The generated .moc file is
// included at the end because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestFileInfo)
void TestFileInfo::agreesWithQFileInfo_data()
{
    // The names stand for entries that agreesWithQFileInfo() creates; a row added here needs its
    // entry made there, unless it is meant to be missing.
    QTest::addColumn<QString>("name");
    QTest::newRow("read-write file") << "rw.txt";
    QTest::newRow("executable file") << "tool";
    QTest::newRow("read-only file") << "ro.txt";
    QTest::newRow("directory") << "dir";
    QTest::newRow("link to a file") << "link";
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("missing file") << "missing";
}

// The record reads the file system directly; it must answer what QFileInfo
// answers for the same path.
void TestFileInfo::agreesWithQFileInfo()
{
    // The whole tree is built anew for each row, though just one entry is looked at. "missing" is
    // never made.
    QFETCH(QString, name);
    TempTree tree;
    tree.writeFile(QStringLiteral("rw.txt"), "rw");
    QFile::setPermissions(tree.writeFile(QStringLiteral("tool"), "#!/bin/sh\n"),
                          readWrite | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    QFile::setPermissions(tree.writeFile(QStringLiteral("ro.txt"), "ro"),
                          QFileDevice::ReadOwner | QFileDevice::ReadUser);
    tree.makeDir(QStringLiteral("dir"));
    QFile::link(tree.path(QStringLiteral("rw.txt")), tree.path(QStringLiteral("link")));
    // Nothing named "gone" exists, so this link leads nowhere.
    QFile::link(tree.path(QStringLiteral("gone")), tree.path(QStringLiteral("dangling")));

    const QString path = tree.path(name);
    const QFileInfo info(path);
    const FileInfo record(utf8(path));
    QString permissions;
    permissions += info.isReadable() ? QLatin1Char('r') : QLatin1Char('-');
    permissions += info.isWritable() ? QLatin1Char('w') : QLatin1Char('-');
    permissions += info.isExecutable() ? QLatin1Char('x') : QLatin1Char('-');
    QCOMPARE(QString::fromStdString(record.getValue("Permissions")), permissions);

    const QString format = QString::fromLatin1(fileTimeFormat());
    // An invalid time, as QFileInfo gives for a missing file, has to match the record's "Not
    // Defined".
    const auto text = [&](const QDateTime& time) {
        return time.isValid() ? time.toString(format) : QStringLiteral("Not Defined");
    };
    QCOMPARE(QString::fromStdString(record.getValue("LastUpdateTime")), text(info.lastModified()));
    QCOMPARE(QString::fromStdString(record.getValue("LastAccessTime")), text(info.lastRead()));
    // Not every file system keeps a time of birth. Where there is none, the record's CreateTime is
    // expected to be the time of the last metadata change.
    const QDateTime created = info.birthTime().isValid() ? info.birthTime() : info.metadataChangeTime();
    QCOMPARE(QString::fromStdString(record.getValue("CreateTime")), text(created));
}

#include "tst_fileinfo.moc"
