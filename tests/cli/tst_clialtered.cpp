// veska-cli on files whose content stays but whose mode, owner, group,
// capabilities or link target change: "Altered", exit bit 64, and the journal
// naming each change. Run as root, as a scheduled check of system trees runs.

#include "processrun.h"
#include "rawdatabase.h"
#include "scanchecks.h"
#include "temptree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int AlteredBit = 64;
constexpr int ChangedBit = 4;

// The name the system gives an id, as the change lines show it: the number
// where it knows none.
QByteArray userText(uid_t uid)
{
    const passwd* entry = ::getpwuid(uid);
    return entry ? QByteArray(entry->pw_name) : QByteArray::number(uid);
}

QByteArray groupText(gid_t gid)
{
    const group* entry = ::getgrgid(gid);
    return entry ? QByteArray(entry->gr_name) : QByteArray::number(gid);
}

// The file every case watches, below the scanned root.
const QString watched = QStringLiteral("root/watched");

} // namespace

class TestCliAltered : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void attributeChanges_data();
    void attributeChanges();
    void upgradeFromVersion4();

private:
    // Applies one step to the tree; an empty answer when it worked, else why not.
    static QString apply(TempTree& tree, const QString& step);
    // Skips the case (with a reason) where the platform cannot set a capability.
    static QString capabilitiesUnavailable(const QString& probe);
};

void TestCliAltered::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("these cases change owners and capabilities: run as root");
}

QString TestCliAltered::capabilitiesUnavailable(const QString& probe)
{
    const ProcessRun set = runProgram(QStringLiteral("setcap"), {QStringLiteral("cap_net_raw+ep"), probe});
    if (set.exitCode != 0)
        return QStringLiteral("setcap cannot set a file capability here (exit %1): %2")
            .arg(set.exitCode)
            .arg(QString::fromLocal8Bit(set.err.trimmed()));
    runProgram(QStringLiteral("setcap"), {QStringLiteral("-r"), probe});
    return QString();
}

QString TestCliAltered::apply(TempTree& tree, const QString& step)
{
    const QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QByteArray path = QFile::encodeName(tree.path(watched));
    const QString& verb = words.value(0);
    bool ok = true;
    if (verb == QLatin1String("chmod")) {
        ok = ::chmod(path.constData(), static_cast<mode_t>(words.value(1).toUInt(nullptr, 8))) == 0;
    } else if (verb == QLatin1String("chown")) {
        ok = ::lchown(path.constData(), words.value(1).toUInt(), static_cast<gid_t>(-1)) == 0;
    } else if (verb == QLatin1String("chgrp")) {
        ok = ::lchown(path.constData(), static_cast<uid_t>(-1), words.value(1).toUInt()) == 0;
    } else if (verb == QLatin1String("setcap")) {
        const ProcessRun run = runProgram(QStringLiteral("setcap"), {words.value(1), QFile::decodeName(path)});
        ok = run.exitCode == 0;
    } else if (verb == QLatin1String("link")) {
        // The watched path becomes (or is made again as) a link to the given name.
        ::unlink(path.constData());
        ok = ::symlink(QFile::encodeName(words.value(1)).constData(), path.constData()) == 0;
    } else if (verb == QLatin1String("write")) {
        // New content through the same inode: mode and owner stay.
        QFile file(tree.path(watched));
        ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(words.value(1).toUtf8()) >= 0;
    } else if (verb == QLatin1String("times")) {
        // Access and modification a day later, content as it was.
        struct stat info;
        ok = ::stat(path.constData(), &info) == 0;
        const timespec later[2] = {{info.st_atim.tv_sec + 86400, 5}, {info.st_mtim.tv_sec + 86400, 7}};
        ok = ok && ::utimensat(AT_FDCWD, path.constData(), later, 0) == 0;
    } else if (verb == QLatin1String("read")) {
        QFile file(tree.path(watched));
        ok = file.open(QIODevice::ReadOnly) && !file.readAll().isEmpty();
    } else {
        return QStringLiteral("unknown step ") + step;
    }
    return ok ? QString() : QStringLiteral("%1 failed: %2").arg(step, QString::fromLocal8Bit(std::strerror(errno)));
}

void TestCliAltered::attributeChanges_data()
{
    QTest::addColumn<QStringList>("baseline"); // steps before the baseline scan (after writing "program")
    QTest::addColumn<QStringList>("change");   // steps between the baseline and the checked scan
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status");       // of the watched file after the checked scan
    QTest::addColumn<QByteArrayList>("lines"); // the changes its journal entry names

    QTest::newRow("setuid added") << QStringList{"chmod 0755"} << QStringList{"chmod 4755"} << AlteredBit << "Altered"
                                  << QByteArrayList{"mode 0755 -> 4755 (setuid added)"};
    QTest::newRow("owner changed") << QStringList{"chmod 0644"} << QStringList{"chown 65534"} << AlteredBit << "Altered"
                                   << QByteArrayList{"owner root -> " + userText(65534)};
    QTest::newRow("group changed") << QStringList{"chmod 0644"} << QStringList{"chgrp 65534"} << AlteredBit << "Altered"
                                   << QByteArrayList{"group root -> " + groupText(65534)};
    QTest::newRow("owner and group changed")
        << QStringList{"chmod 0644"} << QStringList{"chown 65534", "chgrp 65534"} << AlteredBit << "Altered"
        << QByteArrayList{"owner root -> " + userText(65534), "group root -> " + groupText(65534)};
    QTest::newRow("a secret made world-readable")
        << QStringList{"chmod 0600"} << QStringList{"chmod 0644"} << AlteredBit << "Altered"
        << QByteArrayList{"mode 0600 -> 0644 (world-readable)"};
    QTest::newRow("a capability added") << QStringList{"chmod 0755"} << QStringList{"setcap cap_net_raw+ep"}
                                        << AlteredBit << "Altered"
                                        << QByteArrayList{"capabilities none -> cap_net_raw=ep"};
    QTest::newRow("a link retargeted at equal content")
        << QStringList{"link twin-a"} << QStringList{"link twin-b"} << AlteredBit << "Altered"
        << QByteArrayList{"link target twin-a -> twin-b"};
    QTest::newRow("content and mode: Changed, naming the mode")
        << QStringList{"chmod 0644"} << QStringList{"write other", "chmod 0666"} << ChangedBit << "Changed"
        << QByteArrayList{"mode 0644 -> 0666 (world-writable, group-writable)"};
    QTest::newRow("content alone: Changed, nothing more")
        << QStringList{"chmod 0644"} << QStringList{"write other"} << ChangedBit << "Changed" << QByteArrayList{};
    QTest::newRow("access and modification times alone: Match")
        << QStringList{"chmod 0644"} << QStringList{"read", "times"} << 0 << "Match" << QByteArrayList{};
}

void TestCliAltered::attributeChanges()
{
    QFETCH(QStringList, baseline);
    QFETCH(QStringList, change);
    QFETCH(int, exitCode);
    QFETCH(QString, status);
    QFETCH(QByteArrayList, lines);

    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(!tree.writeFile(watched, "program").isEmpty());
    // Two files of equal content, for a link to point at one or the other.
    QVERIFY(!tree.writeFile(QStringLiteral("root/twin-a"), "program").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("root/twin-b"), "program").isEmpty());
    if (change.contains(QStringLiteral("setcap cap_net_raw+ep"))) {
        if (const QString why = capabilitiesUnavailable(tree.path(QStringLiteral("root/twin-a"))); !why.isEmpty())
            QSKIP(qPrintable(why));
    }
    for (const QString& step : baseline)
        QVERIFY2(apply(tree, step).isEmpty(), qPrintable(apply(tree, step)));
    const QString db = tree.path(QStringLiteral("check.db"));
    const QString root = tree.path(QStringLiteral("root"));
    const QString file = tree.path(watched);
    const QStringList scan{QStringLiteral("scan"), QStringLiteral("--db"), db, root};
    QCOMPARE(runCli(scan).exitCode, 1); // the baseline: all New

    for (const QString& step : change) {
        const QString failure = apply(tree, step);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    const ProcessRun checked = runCli(scan);
    QCOMPARE(checked.exitCode, exitCode);
    const QMap<QString, int> counts = summaryCounts(checked.out);
    QCOMPARE(counts.value(QStringLiteral("Altered"), -1), status == QLatin1String("Altered") ? 1 : 0);
    QCOMPARE(counts.value(QStringLiteral("Changed"), -1), status == QLatin1String("Changed") ? 1 : 0);
    QCOMPARE(counts.value(QStringLiteral("Match"), -1), status == QLatin1String("Match") ? 3 : 2);

    // The listing shows the new word, and selects it.
    bool ok = false;
    const QList<StatusRow> listed = statusRows(db, &ok, status);
    QVERIFY(ok);
    QStringList paths;
    for (const StatusRow& row : listed)
        paths << row.path;
    QVERIFY2(paths.contains(file), qPrintable(paths.join(QLatin1Char(' '))));
    if (status != QLatin1String("Match"))
        QCOMPARE(paths, QStringList{file});

    // The journal names each change, old and new: a last column of the text,
    // an array in JSON.
    const ProcessRun history = runCli({QStringLiteral("history"), QStringLiteral("--db"), db, file});
    QCOMPARE(history.exitCode, 0);
    const QList<QByteArray> entries = history.out.split('\n');
    if (status == QLatin1String("Match")) {
        QCOMPARE(entries.size(), 2); // the baseline's New, and the end of the text
    } else {
        const QList<QByteArray> fields = entries.value(0).split('\t');
        QCOMPARE(fields.size(), 7);
        QCOMPARE(fields[1], status.toUtf8());
        QCOMPARE(fields[6], lines.join("; "));
    }
    const ProcessRun json =
        runCli({QStringLiteral("history"), QStringLiteral("--db"), db, QStringLiteral("--json"), file});
    QCOMPARE(json.exitCode, 0);
    const QJsonArray journal = QJsonDocument::fromJson(json.out).array();
    QVERIFY(!journal.isEmpty());
    const QJsonObject newest = journal.first().toObject();
    QJsonArray expected;
    if (status != QLatin1String("Match")) {
        for (const QByteArray& line : lines)
            expected.append(QString::fromUtf8(line));
    }
    QCOMPARE(newest.value(QStringLiteral("Changes")).toArray(), expected);
    QCOMPARE(newest.value(QStringLiteral("Detail")).toString(), QString());

    // The record holds the attributes the file has now.
    struct stat now;
    QVERIFY(::stat(QFile::encodeName(file).constData(), &now) == 0);
    const ProcessRun details = runCli({QStringLiteral("details"), QStringLiteral("--db"), db, file});
    QCOMPARE(details.exitCode, 0);
    const QByteArray mode = QByteArray::number(now.st_mode & 07777, 8).rightJustified(4, '0');
    QVERIFY2(details.out.contains("\nMode: " + mode + ' '), details.out.constData());
    QVERIFY2(details.out.contains("\nOwner: " + userText(now.st_uid) + " (" + QByteArray::number(now.st_uid) + ")\n"),
             details.out.constData());
    QVERIFY2(details.out.contains("\nInode: " + QByteArray::number(qulonglong(now.st_ino)) + '\n'),
             details.out.constData());

    // Reported once: the next scan of the same tree finds nothing.
    const ProcessRun again = runCli(scan);
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(summaryCounts(again.out).value(QStringLiteral("Match"), -1), 3);
}

void TestCliAltered::upgradeFromVersion4()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(!tree.writeFile(watched, "program").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("root/other"), "other").isEmpty());
    QVERIFY(::chmod(QFile::encodeName(tree.path(watched)).constData(), 0755) == 0);
    const QString db = tree.path(QStringLiteral("old.db"));
    const QString root = tree.path(QStringLiteral("root"));

    // The baseline as a version-4 program stored it: no attributes at all.
    QVERIFY(createOldDatabase(db, 4));
    {
        RawDatabase raw(db);
        // Version 4 kept no attributes, and its journal had no word for them.
        for (const char* column :
             {"FileMode", "OwnerId", "GroupId", "OwnerName", "GroupName", "SecurityDigest", "SecurityText",
              "SecurityError", "LinkTarget", "FileSize", "Inode", "Device", "ModifiedNs", "ChangedNs"})
            QCOMPARE(raw.exec(std::string("ALTER TABLE files DROP COLUMN ") + column + ';'), SQLITE_OK);
        QCOMPARE(raw.exec("DELETE FROM actions WHERE action = 'Altered';"), SQLITE_OK);
        int id = 0;
        for (const QString& name : {watched, QStringLiteral("root/other")}) {
            QFile file(tree.path(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const std::string digest = sha1Hex(file.readAll()).toStdString();
            ++id;
            QCOMPARE(raw.exec("INSERT INTO hashes (id, hash) VALUES (" + std::to_string(id) + ", '" + digest +
                              "'); INSERT INTO files (FilePath, FileHash, Status) VALUES ('" +
                              tree.path(name).toStdString() + "', " + std::to_string(id) + ", 'Match');"),
                     SQLITE_OK);
        }
        QCOMPARE(raw.count("SELECT count(*) FROM version WHERE version = '4';"), 1);
    }
    // Readers take the old file as it is.
    const ProcessRun details = runCli({QStringLiteral("details"), QStringLiteral("--db"), db, tree.path(watched)});
    QCOMPARE(details.exitCode, 0);
    QVERIFY2(details.out.contains("\nMode: Not Defined\n"), details.out.constData());

    const QStringList scan{QStringLiteral("scan"), QStringLiteral("--db"), db, root};
    // The first scan after the upgrade takes the attributes and reports nothing.
    const ProcessRun first = runCli(scan);
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(summaryCounts(first.out).value(QStringLiteral("Match"), -1), 2);
    // The next attribute change is reported.
    QVERIFY(::chmod(QFile::encodeName(tree.path(watched)).constData(), 04755) == 0);
    const ProcessRun next = runCli(scan);
    QCOMPARE(next.exitCode, AlteredBit);
    QCOMPARE(summaryCounts(next.out).value(QStringLiteral("Altered"), -1), 1);
    const ProcessRun history = runCli({QStringLiteral("history"), QStringLiteral("--db"), db, tree.path(watched)});
    QCOMPARE(history.exitCode, 0);
    const QList<QByteArray> newest = history.out.split('\n').value(0).split('\t');
    QCOMPARE(newest.value(1), QByteArray("Altered"));
    QCOMPARE(newest.value(6), QByteArray("mode 0755 -> 4755 (setuid added)"));
    RawDatabase raw(db);
    QCOMPARE(raw.count("SELECT count(*) FROM version WHERE version = '9';"), 1);
}

QTEST_GUILESS_MAIN(TestCliAltered)
#include "tst_clialtered.moc"
