// Findings of a check: their JSON keeps every byte of a name and every
// attribute an accept compares, text that is not that JSON is refused with a
// reason, the path filter takes whole names only, and a check's copy leaves the
// store exactly as it was while an accept stores only what is still as found.

#include "digests.h"
#include "fileinfo/fileinfo.h"
#include "scan/baselinecheck.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>

// Lets a Finding be a column of test data, which QtTest keeps by its meta type. It has to stand
// outside any namespace and before the first addColumn<Finding>().
Q_DECLARE_METATYPE(Finding)

namespace {

// Builds a complete finding that the rows then change in one or two places. The digests have the
// lengths of a SHA-1 and a SHA-256 in hexadecimal, 40 and 64 digits, but belong to no file.
Finding finding(FileStatus status, std::string path)
{
    Finding made;
    made.status = status;
    made.path = std::move(path);
    made.digest = std::string(40, 'a');
    made.sha256 = std::string(64, 'e');
    // A deleted file has nothing left to read attributes from, so a deletion keeps them as
    // constructed.
    if (status != FileStatus::Deleted) {
        made.attributes.known = true;
        // Octal: a regular file with mode 0644, the same number as the decimal 33188 in the JSON
        // rows further down.
        made.attributes.mode = 0100644;
        made.attributes.uid = 1000;
        made.attributes.gid = 100;
        made.attributes.ownerName = "alice";
        made.attributes.groupName = "users";
    }
    return made;
}

// Digest of the raw bytes of a file, used to show that a check left the database file identical. A
// file that cannot be opened gives an empty array.
QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result();
}

// What a session over the check's copy found, driven to its end.
struct Drive : ScanObserver
{
    bool fileProcessed(const ScanProgress&) override { return true; }
};

// Runs a whole check: copies the store, scans into the copy and collects what differs. A copy that
// fails or a session that does not complete gives an empty list, which the callers notice because
// each of them expects at least one finding.
std::vector<Finding> check(DataModel& store, const std::string& root)
{
    std::string error;
    const std::unique_ptr<DataModel> copy = copyForCheck(store, error);
    if (!copy) {
        qWarning("copyForCheck: %s", error.c_str());
        return {};
    }
    // The session works through a plain pointer to the copy. It is declared after the copy and so
    // destroyed before it, and the findings are collected while both still exist.
    ScanSession session(copy.get(), {root}, ScanOptions());
    Drive observer;
    session.drive(observer);
    return session.completed() ? collectFindings(*copy, session) : std::vector<Finding>{};
}

// The same session run on the store itself, so what it finds becomes the baseline that later
// checks compare with.
void scan(DataModel& store, const std::string& root)
{
    ScanSession session(&store, {root}, ScanOptions());
    Drive observer;
    session.drive(observer);
}

// Turns findings into sorted lines of status and relative name, so tests need not rely on the
// order of a scan. The cut takes the base and its slash: with base "/tmp/r", 6 characters long,
// "/tmp/r/edited" is taken from position 7 and gives "edited".
QStringList described(const std::vector<Finding>& findings, const QString& base)
{
    QStringList lines;
    for (const Finding& found : findings)
        lines << QString::fromUtf8(statusWord(found.status)) + QLatin1Char(' ') +
                     QString::fromStdString(found.path).mid(base.size() + 1);
    lines.sort();
    return lines;
}

} // namespace

class TestBaselineCheck : public QObject
{
    Q_OBJECT

private slots:
    void jsonKeepsEverything_data();
    void jsonKeepsEverything();
    void refusesOtherText_data();
    void refusesOtherText();
    void findingsUnderPaths_data();
    void findingsUnderPaths();
    void checkWritesNothingAndAcceptTakesWhatIsStillSo();
    void acceptComparesTheSha256_data();
    void acceptComparesTheSha256();
};

void TestBaselineCheck::jsonKeepsEverything_data()
{
    QTest::addColumn<Finding>("original");

    QTest::newRow("new") << finding(FileStatus::New, "/srv/new file");
    Finding changed = finding(FileStatus::Changed, "/etc/passwd");
    changed.previousDigest = std::string(40, 'b');
    changed.changes = {"mode 0644 -> 4755 (setuid added)", "owner alice (1000) -> root (0)"};
    QTest::newRow("changed, with attribute lines") << changed;
    Finding renamed = finding(FileStatus::Renamed, "/srv/b");
    // The byte 0xff cannot occur in UTF-8, so this name cannot go into JSON as it is and has to be
    // escaped and turned back into the same byte.
    renamed.previousPath = "/srv/a\xff";
    QTest::newRow("renamed from a name that is not UTF-8") << renamed;
    Finding deleted = finding(FileStatus::Deleted, "/srv/gone");
    deleted.changes = {"FIFO"};
    QTest::newRow("deleted, something else stands there") << deleted;
    QTest::newRow("line break and escape in a name") << finding(FileStatus::New, "/srv/a\nb\x1b[31m");
    // The opposite case: a real backslash followed by the letters xff, in a name that is otherwise
    // valid UTF-8. It must come back as these four characters and not as the single byte 0xff.
    QTest::newRow("backslash in a UTF-8 name") << finding(FileStatus::New, "/srv/x\\xff-\xc3\xa9");
    Finding altered = finding(FileStatus::Altered, "/usr/bin/ping");
    // A regular file with mode 0755 and the setuid bit, so the bits above the plain permissions
    // have to survive too.
    altered.attributes.mode = 0104755;
    // 2^32 - 2, more than a signed 32-bit number can hold; reading it back through one would
    // change the owner.
    altered.attributes.uid = 4294967294u;
    // Owner names and link targets are bytes like paths, and get the same treatment when they are
    // not UTF-8.
    altered.attributes.ownerName = "\xfe\xed";
    altered.attributes.security.digest = std::string(64, 'c');
    altered.attributes.security.text = "capabilities cap_net_raw=ep";
    altered.attributes.linkTarget = "../lib/\x80target";
    QTest::newRow("altered, every attribute set") << altered;
    Finding unreadable = finding(FileStatus::Altered, "/root/secret");
    // An error in place of a digest. It has to come back, or the unread security attributes would
    // look like a file that has none.
    unreadable.attributes.security.error = 13;
    QTest::newRow("security attributes that could not be read") << unreadable;
    Finding older = finding(FileStatus::Changed, "/etc/hosts");
    // The missing digest must come back as empty, since an accept then lets the SHA-1 decide.
    older.sha256.clear();
    QTest::newRow("no SHA-256 (a record an older version stored)") << older;
}

void TestBaselineCheck::jsonKeepsEverything()
{
    QFETCH(Finding, original);
    // A second, plain finding follows the one under test, so an oddity in the first that spoils
    // the rest of the list is noticed as well.
    const std::string text = findingsJson({original, finding(FileStatus::New, "/second")});
    // Qt's parser is a second opinion on the text. It refuses strings that are not UTF-8, so this
    // also fails if a raw byte of a name slipped through.
    QVERIFY2(QJsonDocument::fromJson(QByteArray::fromStdString(text)).isObject(), text.c_str());
    std::string error;
    const std::optional<std::vector<Finding>> read = parseFindingsJson(text, error);
    QVERIFY2(read, error.c_str());
    QCOMPARE(read->size(), std::size_t(2));
    // A reference into the list that was read, valid as long as that list is.
    const Finding& back = read->front();
    QCOMPARE(back.status, original.status);
    QCOMPARE(back.path, original.path);
    QCOMPARE(back.previousPath, original.previousPath);
    QCOMPARE(back.digest, original.digest);
    QCOMPARE(back.sha256, original.sha256);
    QCOMPARE(back.previousDigest, original.previousDigest);
    QCOMPARE(back.changes, original.changes);
    QCOMPARE(back.attributes.known, original.attributes.known);
    QCOMPARE(back.attributes.mode, original.attributes.mode);
    QCOMPARE(back.attributes.uid, original.attributes.uid);
    QCOMPARE(back.attributes.gid, original.attributes.gid);
    QCOMPARE(back.attributes.ownerName, original.attributes.ownerName);
    QCOMPARE(back.attributes.groupName, original.attributes.groupName);
    QVERIFY(back.attributes.security == original.attributes.security);
    // Compared on its own as well, so the test does not rest on which members the comparison above
    // looks at.
    QCOMPARE(back.attributes.security.text, original.attributes.security.text);
    QCOMPARE(back.attributes.linkTarget, original.attributes.linkTarget);
    QCOMPARE(read->back().path, std::string("/second"));
}

void TestBaselineCheck::refusesOtherText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("reason"); // a part of the message

    // A valid set of attributes shared by the rows, so that each text is wrong in the one place
    // its reason names and is not refused for something else first.
    const QByteArray attributes =
        R"("attributes": {"known": true, "mode": 33188, "uid": 0, "gid": 0, "securityError": 0})";
    QTest::newRow("not JSON") << QByteArray("{\"findings\": [") << QByteArray("not JSON");
    QTest::newRow("no list") << QByteArray("[]") << QByteArray("no \"findings\" list");
    QTest::newRow("a status listing instead")
        << QByteArray(R"({"FilePath": "/a"})") << QByteArray("no \"findings\" list");
    QTest::newRow("unknown status") << R"({"findings": [{"status": "Gone", "path": "/a", )" + attributes + "}]}"
                                    << QByteArray("finding 1: an unknown status");
    QTest::newRow("Match is no finding") << R"({"findings": [{"status": "Match", "path": "/a", )" + attributes + "}]}"
                                         << QByteArray("an unknown status");
    QTest::newRow("relative path") << R"({"findings": [{"status": "New", "path": "a", )" + attributes + "}]}"
                                   << QByteArray("no absolute path");
    QTest::newRow("rename without its old path")
        << R"({"findings": [{"status": "Renamed", "path": "/b", )" + attributes + "}]}"
        << QByteArray("without the absolute path it came from");
    // After JSON has read the string, the path is a slash, an a, a backslash and a q. The
    // pathEscaped flag announces the escaped form, in which a backslash before q has no meaning.
    QTest::newRow("bad escape") << R"({"findings": [{"status": "New", "path": "/a\\q", "pathEscaped": true, )" +
                                       attributes + "}]}"
                                << QByteArray("not in the escaped form");
    // Has attributes of its own, because the fault lies inside them: a negative number where the
    // mode belongs.
    QTest::newRow("mode out of range") << QByteArray(R"({"findings": [{"status": "New", "path": "/a", "attributes": )"
                                                     R"({"known": true, "mode": -1, "uid": 0, "gid": 0}}]})")
                                       << QByteArray("\"mode\" is not a whole number");
    // Wrong both in length and in case; the message names both requirements.
    QTest::newRow("a SHA-256 that is not one")
        << R"({"findings": [{"status": "New", "path": "/a", "sha256": "ABC", )" + attributes + "}]}"
        << QByteArray("\"sha256\" is not 64 lower-case hexadecimal digits");
    // The first finding is good, although it has no attributes, as a deletion needs none. The
    // reader therefore gets as far as the second, and the message counts findings from 1.
    QTest::newRow("second finding bad")
        << R"({"findings": [{"status": "Deleted", "path": "/a"}, {"status": "New", "path": 7, )" + attributes + "}]}"
        << QByteArray("finding 2: \"path\" is not a string");
}

void TestBaselineCheck::refusesOtherText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, reason);
    std::string error;
    // A refusal is an empty optional, with the reason left in the second argument; one bad finding
    // makes the whole text refused.
    QVERIFY(!parseFindingsJson(text.toStdString(), error));
    QVERIFY2(QByteArray::fromStdString(error).contains(reason), error.c_str());
}

void TestBaselineCheck::findingsUnderPaths_data()
{
    QTest::addColumn<QList<QByteArray>>("paths");
    // Given in the order of the full list, since the filter is expected to keep that order.
    QTest::addColumn<QList<QByteArray>>("chosen");

    QTest::newRow("none given: all") << QList<QByteArray>{} << QList<QByteArray>{"/a/x", "/ab", "/c/new", "/a"};
    // "/a" covers itself and "/a/x" but not "/ab", which begins with the same letters and is
    // another name.
    QTest::newRow("whole names only") << QList<QByteArray>{"/a"} << QList<QByteArray>{"/a/x", "/a"};
    // "/old" matches "/old/name", where the file came from, and the finding is then listed under
    // its new path, "/c/new".
    QTest::newRow("a rename by its old path") << QList<QByteArray>{"/old"} << QList<QByteArray>{"/c/new"};
    // With the slash, only what lies below the directory is meant: "/a/x" is taken and "/a" itself
    // is not.
    QTest::newRow("a trailing slash") << QList<QByteArray>{"/a/"} << QList<QByteArray>{"/a/x"};
    QTest::newRow("one file") << QList<QByteArray>{"/ab"} << QList<QByteArray>{"/ab"};
    QTest::newRow("the whole tree") << QList<QByteArray>{"/"} << QList<QByteArray>{"/a/x", "/ab", "/c/new", "/a"};
    QTest::newRow("nothing there") << QList<QByteArray>{"/zzz"} << QList<QByteArray>{};
}

void TestBaselineCheck::findingsUnderPaths()
{
    QFETCH(QList<QByteArray>, paths);
    QFETCH(QList<QByteArray>, chosen);
    Finding renamed = finding(FileStatus::Renamed, "/c/new");
    renamed.previousPath = "/old/name";
    const std::vector<Finding> all{finding(FileStatus::New, "/a/x"), finding(FileStatus::Changed, "/ab"), renamed,
                                   finding(FileStatus::Deleted, "/a")};
    std::vector<std::string> under;
    // An empty list of paths does not mean "nothing": the filter then returns every finding.
    for (const QByteArray& path : paths)
        under.push_back(path.toStdString());
    QList<QByteArray> got;
    for (const Finding& found : findingsUnder(all, under))
        got << QByteArray::fromStdString(found.path);
    QCOMPARE(got, chosen);
}

void TestBaselineCheck::checkWritesNothingAndAcceptTakesWhatIsStillSo()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString root = tree.path(QStringLiteral("r"));
    // Each file holds its own name as content, so no two are alike and the moved file can be
    // recognised by its content without a second candidate.
    for (const char* name : {"same", "edited", "chmodded", "removed", "moved", "late"})
        QVERIFY(!tree.writeFile(QStringLiteral("r/") + QLatin1String(name), name).isEmpty());
    const QString db = tree.path(QStringLiteral("c.db"));
    std::unique_ptr<DataModel> store = createDataModel(db.toStdString());
    QVERIFY(store && store->isOpen());
    // Records the baseline; every change made to the tree from here on has to turn up in the
    // checks.
    scan(*store, root.toStdString());

    QVERIFY(!tree.writeFile(QStringLiteral("r/edited"), "edited again").isEmpty());
    // Adds the owner's execute bit and leaves the content alone, so the finding is "Altered" and
    // not "Changed". The file "same" is not touched at all and must not be listed.
    QVERIFY(QFile::setPermissions(tree.path(QStringLiteral("r/chmodded")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(tree.remove(QStringLiteral("r/removed")));
    QVERIFY(QFile::rename(tree.path(QStringLiteral("r/moved")), tree.path(QStringLiteral("r/sub-moved"))));
    QVERIFY(!tree.writeFile(QStringLiteral("r/new"), "new").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("r/late"), "late, changed").isEmpty());

    // Closed before the digest is taken, here and again after the checks, so that both digests are
    // of the file as it lies on disk with no store open on it.
    store.reset();
    const QByteArray before = fileDigest(db);
    store = createDataModel(db.toStdString());
    QVERIFY(store && store->isOpen());
    const QStringList expected{QStringLiteral("Altered chmodded"), QStringLiteral("Changed edited"),
                               QStringLiteral("Changed late"),     QStringLiteral("Deleted removed"),
                               QStringLiteral("New new"),          QStringLiteral("Renamed sub-moved")};
    // Kept for the accept further down, which compares these findings with what the files hold by
    // then.
    const std::vector<Finding> findings = check(*store, root.toStdString());
    QCOMPARE(described(findings, root), expected);
    // Asked again, the same: the first check changed nothing the second sees.
    QCOMPARE(described(check(*store, root.toStdString()), root), expected);
    store.reset();
    QCOMPARE(fileDigest(db), before);

    // Changed once more after the review: refused, and its record kept.
    QVERIFY(!tree.writeFile(QStringLiteral("r/late"), "late, changed twice").isEmpty());
    store = createDataModel(db.toStdString());
    QVERIFY(store && store->isOpen());
    const AcceptResult result = acceptFindings(*store, findings);
    QVERIFY(!result.storeFailed);
    QCOMPARE(result.refused.size(), std::size_t(1));
    QCOMPARE(result.refused.front().path, (root + QStringLiteral("/late")).toStdString());
    QCOMPARE(result.refused.front().reason, std::string("its content changed since the check"));
    // One refusal does not hold up the rest: of six findings five are stored, and the check that
    // follows reports the sixth alone.
    QCOMPARE(result.accepted.size(), std::size_t(5));
    QCOMPARE(described(check(*store, root.toStdString()), root), QStringList{QStringLiteral("Changed late")});

    // A file whose mode changes after the review is refused by its attributes.
    const std::vector<Finding> again = check(*store, root.toStdString());
    // Content and digests stay as the check read them, so the refusal can come from the attributes
    // alone.
    QVERIFY(QFile::setPermissions(tree.path(QStringLiteral("r/late")), QFile::ReadOwner));
    const AcceptResult chmodded = acceptFindings(*store, again);
    QCOMPARE(chmodded.accepted.size(), std::size_t(0));
    QCOMPARE(chmodded.refused.size(), std::size_t(1));
    // A result of 0 means that the reason starts with this text; the old and new mode that follow
    // are left open.
    QVERIFY2(chmodded.refused.front().reason.find("its attributes changed since the check: mode") == 0,
             chmodded.refused.front().reason.c_str());

    // What the check could not read, or saw no attributes of, is never taken
    // on trust, whatever the file holds now.
    Finding unread = finding(FileStatus::New, tree.path(QStringLiteral("r/same")).toStdString());
    // The marker for content that could not be read, put in place of the digest. The file itself
    // is readable and unchanged, so the refusal has to come from the finding.
    unread.digest = unreadDigest;
    Finding bare = finding(FileStatus::New, tree.path(QStringLiteral("r/new")).toStdString());
    // Attributes as constructed, with nothing filled in. The content may match, but a change of
    // mode or owner since the check could not be noticed.
    bare.attributes = FileAttributes();
    const AcceptResult untold = acceptFindings(*store, {unread, bare});
    QCOMPARE(untold.accepted.size(), std::size_t(0));
    QCOMPARE(untold.refused.size(), std::size_t(2));
    // The refusals are expected in the order in which the findings were handed in.
    QCOMPARE(untold.refused[0].reason, std::string("the check could not read it"));
    QCOMPARE(untold.refused[1].reason, std::string("the check saw no attributes to compare"));
}

void TestBaselineCheck::acceptComparesTheSha256_data()
{
    QTest::addColumn<QString>("reviewed"); // the finding's SHA-256: "read", "other", "none"
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the one the check read: accepted") << QStringLiteral("read") << true;
    // The bytes reviewed were another content of the same SHA-1.
    QTest::newRow("another with the same SHA-1: refused") << QStringLiteral("other") << false;
    QTest::newRow("none (an older check's findings): the SHA-1 decides") << QStringLiteral("none") << true;
}

void TestBaselineCheck::acceptComparesTheSha256()
{
    QFETCH(QString, reviewed);
    QFETCH(bool, accepted);
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString root = tree.path(QStringLiteral("r"));
    QVERIFY(!tree.writeFile(QStringLiteral("r/edited"), "first").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("r/removed"), "removed").isEmpty());
    std::unique_ptr<DataModel> store = createDataModel(tree.path(QStringLiteral("c.db")).toStdString());
    QVERIFY(store && store->isOpen());
    scan(*store, root.toStdString());
    // Another content of a file the baseline knows, so the record holds "first" while the check
    // reads "second".
    QVERIFY(!tree.writeFile(QStringLiteral("r/edited"), "second").isEmpty());
    QVERIFY(tree.remove(QStringLiteral("r/removed")));

    std::vector<Finding> findings = check(*store, root.toStdString());
    QCOMPARE(described(findings, root), (QStringList{"Changed edited", "Deleted removed"}));
    // What the check read, and for the deletion what the baseline held.
    for (const Finding& found : findings)
        QCOMPARE(found.sha256, sha256Of(found.status == FileStatus::Deleted ? "removed" : "second"));
    // Leaves the edited file as the single finding, which makes front() below the right one and
    // the expected counts 1 or 0.
    findings.erase(std::remove_if(findings.begin(), findings.end(),
                                  [](const Finding& found) { return found.status == FileStatus::Deleted; }),
                   findings.end());
    if (reviewed == QStringLiteral("other"))
        findings.front().sha256 = std::string(64, '7');
    else if (reviewed == QStringLiteral("none"))
        findings.front().sha256.clear();
    const AcceptResult result = acceptFindings(*store, findings);
    QVERIFY(!result.storeFailed);
    QCOMPARE(result.accepted.size(), std::size_t(accepted ? 1 : 0));
    if (!accepted) {
        QCOMPARE(result.refused.size(), std::size_t(1));
        QCOMPARE(result.refused.front().reason, std::string("its content changed since the check"));
    }
    // An accepted file's record holds the SHA-256 read by the accept itself.
    const std::unique_ptr<FileInfo> record = store->findFileByPath((root + QStringLiteral("/edited")).toStdString());
    QVERIFY(record);
    // In the row without a SHA-256 the finding had none to pass on, so the record's value must
    // come from the accept's own reading. After a refusal the record still has the digest of
    // "first".
    QCOMPARE(record->sha256(), sha256Of(accepted ? "second" : "first"));
}

// These tests use no widgets, so the macro that creates just a QCoreApplication is enough and they
// run without a display.
QTEST_GUILESS_MAIN(TestBaselineCheck)
#include "tst_baselinecheck.moc"
