/*
 * Checks what the status table, its filter boxes and the details panel show for records in a
 * store. Two of the tests get their records from real scans: scanAfter() edits files under data/
 * and scans, once for the baseline and once more for the change. The others that open a store
 * write a record into it directly, so that it can hold texts or gaps a scan would not easily
 * produce. Apart from the colour test, the data rows repeat the cases for both engines, and init()
 * gives each row a new file tree.
 */
#include "../app/guitestsupport.h"
#include "attributesbuilder.h"
#include "digests.h"
#include "fileinfo/fileinfo.h"
#include "journalentries.h"
#include "scan/scansession.h"
#include "scanrun.h"
#include "storeengines.h"
#include "temptree.h"
#include "views/detailspanel.h"
#include "views/statuscolors.h"
#include "views/statustablemodel.h"
#include "views/statustableview.h"

#include <QCheckBox>
#include <QFile>
#include <QProcess>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>

// The details a row must show: property name, value (a value ending in '*'
// gives how the shown one starts).
using Values = QMap<QString, QString>;

namespace {

// WCAG's relative luminance and contrast ratio.
double luminance(const QColor& color)
{
    // Undoes the sRGB curve for one channel: 0 to 255 becomes 0 to 1, dark values by a plain
    // division and the rest by a power. 255 gives 1 and 0 gives 0, so white has luminance 1 and
    // black 0.
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.red()) + 0.7152 * channel(color.green()) + 0.0722 * channel(color.blue());
}

double contrast(const QColor& a, const QColor& b)
{
    // The lighter colour goes on top whatever the argument order, so the ratio is never below 1.
    // White against black gives 1.05 / 0.05 = 21, the largest possible value.
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int hueDistance(const QColor& a, const QColor& b)
{
    // Hues lie on a circle, so the shorter way round counts: 350 and 10 differ by 340, which
    // becomes 20. A grey without any hue reports -1 here, which is why the caller looks at the
    // saturation first.
    const int d = std::abs(a.hsvHue() - b.hsvHue()) % 360;
    return std::min(d, 360 - d);
}

QString userName(uid_t uid)
{
    // The names of ids differ between systems, so expected texts are built from this lookup rather
    // than written out. An id without an account falls back to its number. The entry belongs to
    // the C library and may be overwritten by a later lookup, so the name is copied at once.
    const passwd* entry = getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

QString groupName(gid_t gid)
{
    // The same fallback as for users: 65534 may be called nogroup on one system and nobody on
    // another, or have no entry at all.
    const group* entry = getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

// The value beside the name cell that reads name; empty when there is none.
QString detailValue(const QTableWidget* table, const QString& name)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        // The table holds two name and value pairs in a row: names in columns 0 and 2, values in 1
        // and 3. A last row may be half filled, hence the null check on the name cell.
        for (int column : {0, 2}) {
            const QTableWidgetItem* item = table->item(row, column);
            if (item && item->text() == name)
                return table->item(row, column + 1)->text();
        }
    }
    return QString();
}

} // namespace

// The window's sixth status: files whose content matches and whose mode,
// owner, group, security attributes or link target do not. Rows of a real scan
// in a real store of either engine: their colour, filter box, counts and
// order, and the File Details that name what changed.
class TestAlteredRows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test calls a function once for each row its _data partner adds, with init() before and
    // cleanup() after every such call.
    void coloursReadable_data();
    void coloursReadable();
    void rowColourAndFilterBox_data();
    void rowColourAndFilterBox();
    void detailsNameTheChange_data();
    void detailsNameTheChange();
    void recordWithoutAttributes_data();
    void recordWithoutAttributes();
    void storedTextsEscaped_data();
    void storedTextsEscaped();
    void historyLinesFromJournal_data();
    void historyLinesFromJournal();

private:
    // Applies operations under data/ ("write NAME CONTENT", "mode NAME OCTAL",
    // "owner NAME UID:GID", "link NAME TARGET", "cap NAME TEXT" with setcap),
    // then scans data/ to the end.
    void scanAfter(DataModel& store, const QStringList& operations);
    // Starts from the canonical root that TempTree::path() gives, as the scan does, so the result
    // can be compared with stored paths byte for byte.
    QString dataPath(const QString& name) const { return tree->path(QStringLiteral("data/") + name); }

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    // Set by scanAfter when an operation cannot be done on this machine.
    QString cannotRunHere;
};

void TestAlteredRows::initTestCase()
{
    settings = std::make_unique<TestSettings>();
}

void TestAlteredRows::init()
{
    TestSettings::clear();
    setDiagnosticStream(nullptr);
    // The reason for a skip must not carry over to the next row, which may need no capability at
    // all.
    cannotRunHere.clear();
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    tree->makeDir(QStringLiteral("data"));
}

void TestAlteredRows::cleanup()
{
    // The test function has returned by now and its local store, view and panel are gone, so
    // nothing of the test still uses the files when the tree is removed.
    tree.reset();
    setDiagnosticStream(stdout);
}

// Called twice on the same store, it yields a baseline and then a comparison with it. The checks
// in here return from this helper alone, not from the test, so a caller has to look at
// currentTestFailed() and, where a step may be unavailable, at cannotRunHere before it goes on.
void TestAlteredRows::scanAfter(DataModel& store, const QStringList& operations)
{
    for (const QString& operation : operations) {
        // Words are split at single spaces, so a name, content or target in a data row cannot
        // contain one. A missing word reads as empty through value().
        const QStringList words = operation.split(QLatin1Char(' '));
        const QByteArray path = QFile::encodeName(dataPath(words.value(1)));
        if (words[0] == QLatin1String("write")) {
            tree->writeFile(QStringLiteral("data/") + words.value(1), words.value(2).toUtf8());
        } else if (words[0] == QLatin1String("mode")) {
            // The mode is read as octal: "4755" becomes setuid plus rwxr-xr-x. Operations run in
            // the order given, and a write may clear setuid or setgid, so a row that sets such
            // bits has to name the mode after the write.
            QVERIFY2(::chmod(path.constData(), static_cast<mode_t>(words.value(2).toUInt(nullptr, 8))) == 0,
                     qPrintable(operation));
        } else if (words[0] == QLatin1String("owner")) {
            const QStringList ids = words.value(2).split(QLatin1Char(':'));
            // lchown() changes a link itself, not its target. Giving a file to another user needs
            // root's rights, and a refusal fails the test instead of skipping it.
            QVERIFY2(::lchown(path.constData(), ids.value(0).toUInt(), ids.value(1).toUInt()) == 0,
                     qPrintable(operation));
        } else if (words[0] == QLatin1String("cap")) {
            QProcess setcap;
            setcap.start(QStringLiteral("setcap"), {words.value(2), QFile::decodeName(path)});
            // waitForFinished() also answers false when setcap could not be started, so a missing
            // program, a timeout, a crash and a refusal all end in the same skip.
            if (!setcap.waitForFinished(30000) || setcap.exitStatus() != QProcess::NormalExit ||
                setcap.exitCode() != 0) {
                cannotRunHere = QStringLiteral("setcap cannot set a file capability here");
                // Leaves before the scan, so the store holds nothing of this round.
                return;
            }
        } else if (words[0] == QLatin1String("link")) {
            ::unlink(path.constData());
            // symlink() refuses a name that exists, so the old link is removed first; that call's
            // result is ignored because the first round has no link yet. The target is stored as
            // written, and a bare name such as "conf" resolves inside data/.
            QVERIFY2(::symlink(words.value(2).toUtf8().constData(), path.constData()) == 0, qPrintable(operation));
        } else {
            // A misspelt operation in a data row fails loudly; if it were passed over, the scan
            // would find no change and the failure would show up far from its cause.
            QFAIL(qPrintable(QStringLiteral("unknown operation: ") + operation));
        }
    }
    ScanSession session(&store, {tree->path(QStringLiteral("data")).toStdString()}, ScanOptions());
    driveScan(session);
    // A scan that stopped part way would leave some rows with their earlier status, so the
    // callers' comparisons would mean nothing.
    QVERIFY(session.completed());
}

void TestAlteredRows::coloursReadable_data()
{
    QTest::addColumn<QString>("word");
    // The rows come from the application's own list, so a status added there is checked here
    // without an edit.
    for (const QString& word : statusFilterOrder())
        QTest::newRow(qPrintable(word)) << word;
}

void TestAlteredRows::coloursReadable()
{
    QFETCH(QString, word);
    const QColor color = StatusTableModel::statusBackground(word);
    QVERIFY(color.isValid());
    // The status text is black on its colour: at least WCAG's 4.5:1 for text.
    QVERIFY2(contrast(color, Qt::black) >= 4.5, qPrintable(QString::number(contrast(color, Qt::black))));
    // Altered is told from every other status by its hue, not by a shade of one
    // (Deleted's grey has no hue: told apart by its saturation).
    const QColor altered = StatusTableModel::statusBackground(QStringLiteral("Altered"));
    // Its distance to itself is 0, which would fail the comparisons below.
    if (word == QLatin1String("Altered"))
        return;
    // Saturation runs from 0 to 255. Below 40 a colour is nearly grey and its hue says little, so
    // the gap in saturation is measured instead: against a grey of 0, Altered needs at least 101.
    if (color.hsvSaturation() < 40)
        QVERIFY(altered.hsvSaturation() - color.hsvSaturation() > 100);
    else
        QVERIFY2(hueDistance(altered, color) >= 60,
                 qPrintable(QStringLiteral("%1 degrees from %2").arg(hueDistance(altered, color)).arg(word)));
    // Changed, which sorts right next to Altered, is held to twice the distance of the others: 120
    // degrees, a third of the colour wheel.
    if (word == QLatin1String("Changed"))
        QVERIFY(hueDistance(altered, color) >= 120);
}

void TestAlteredRows::rowColourAndFilterBox_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : storeEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

void TestAlteredRows::rowColourAndFilterBox()
{
    QFETCH(QString, engine);
    OPEN_STORE_ENGINE(stores, engine);
    // Declared after stores and therefore destroyed before it, so the store is closed before the
    // engine's temporary directory goes.
    const std::unique_ptr<DataModel> store = stores.open();
    QVERIFY(store && store->isOpen());
    // The baseline for three files. The second round gives tool a new mode with the same content,
    // notes new content, and leaves conf alone, which makes one row each of Altered, Changed and
    // Match.
    scanAfter(*store, {"write tool binary", "mode tool 0755", "write conf settings", "write notes text"});
    scanAfter(*store, {"mode tool 4755", "write notes other"});
    // A failed check inside scanAfter() has only ended that helper; without this return the test
    // would go on with an incomplete scan and report misleading failures.
    if (QTest::currentTestFailed())
        return;

    StatusTableView view;
    view.resize(1000, 400);
    // The view gets a bare pointer and does not own the store, so it is declared later and
    // destroyed first.
    view.setStore(store.get());
    StatusTableModel* model = view.model();
    // Looks the row up anew on every call, since filtering and sorting move rows. Paths are
    // compared as bytes, and -1 means that the file is not shown.
    const auto rowOf = [model](const QString& path) {
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->pathAt(row) == QFile::encodeName(path))
                return row;
        }
        return -1;
    };
    const int row = rowOf(dataPath(QStringLiteral("tool")));
    QVERIFY(row >= 0);
    const QModelIndex status = model->index(row, StatusTableModel::StatusColumn);
    QCOMPARE(status.data().toString(), QStringLiteral("Altered"));
    QCOMPARE(status.data(Qt::BackgroundRole).value<QColor>(), statusColor(QStringLiteral("Altered")));
    QCOMPARE(status.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    QCOMPARE(model->index(rowOf(dataPath(QStringLiteral("notes"))), StatusTableModel::StatusColumn).data().toString(),
             QStringLiteral("Changed"));

    // Its box, beside Changed's, in its colour, with its count and its own name.
    auto* box = view.findChild<QCheckBox*>(QStringLiteral("alteredCheckBox"));
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Altered (1)"));
    QCOMPARE(box->accessibleName(), QStringLiteral("Altered (1)"));
    // name() spells the colour as #rrggbb, and the style sheet must contain it in just that form.
    QVERIFY2(box->styleSheet().contains(statusColor(QStringLiteral("Altered")).name()), qPrintable(box->styleSheet()));
    QCOMPARE(view.findChild<QCheckBox*>(QStringLiteral("changedCheckBox"))->text(), QStringLiteral("Changed (1)"));
    QCOMPARE(view.findChild<QCheckBox*>(QStringLiteral("matchCheckBox"))->text(), QStringLiteral("Match (1)"));
    QCOMPARE(model->rowCount(), 3);

    // Unchecked, the Altered row goes and the others stay; the count stays.
    box->click();
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(rowOf(dataPath(QStringLiteral("tool"))), -1);
    // The filter loses the word and the table loses the row, yet the label keeps its 1: the number
    // counts files with the status, not the rows on show.
    QVERIFY(!model->statusFilter().contains(QStringLiteral("Altered")));
    QCOMPARE(box->text(), QStringLiteral("Altered (1)"));
    box->click();
    QCOMPARE(model->rowCount(), 3);

    // Only Altered checked: only the altered file.
    for (const char* word : {"new", "match", "changed", "deleted", "renamed"})
        view.findChild<QCheckBox*>(QLatin1String(word) + QStringLiteral("CheckBox"))->setChecked(false);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->pathAt(0), QFile::encodeName(dataPath(QStringLiteral("tool"))));
    // Brings back the two other statuses these files have, so that the sort below has three
    // different words to order. The boxes left unchecked hide nothing here.
    for (const char* word : {"match", "changed"})
        view.findChild<QCheckBox*>(QLatin1String(word) + QStringLiteral("CheckBox"))->setChecked(true);

    // Sorted by status, the word takes its place by severity: after Changed,
    // before the others.
    const auto words = [model] {
        QStringList shown;
        for (int r = 0; r < model->rowCount(); ++r)
            shown << model->index(r, StatusTableModel::StatusColumn).data().toString();
        return shown;
    };
    view.tableView()->sortByColumn(StatusTableModel::StatusColumn, Qt::AscendingOrder);
    // By the alphabet Altered would come before Changed, so this order can only come from a
    // ranking by severity. With one row for each word there are no ties to blur the result.
    QCOMPARE(words(), (QStringList{"Changed", "Altered", "Match"}));
    view.tableView()->sortByColumn(StatusTableModel::StatusColumn, Qt::DescendingOrder);
    QCOMPARE(words(), (QStringList{"Match", "Altered", "Changed"}));
}

void TestAlteredRows::detailsNameTheChange_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QStringList>("before"); // operations before the baseline
    QTest::addColumn<QStringList>("after");  // operations before the second scan
    QTest::addColumn<QString>("file");       // the file under data/ whose details are shown
    QTest::addColumn<QString>("action");     // its status and newest journal action
    QTest::addColumn<Values>("values");
    QTest::addColumn<QStringList>("lines"); // the newest history entry's change lines

    const QString nobody = userName(65534), nogroup = groupName(65534), root = userName(0), rootGroup = groupName(0);
    // Digests of the exact contents that "write tool binary" and "write tool patched" leave in the
    // file; a Changed entry is expected to show them as old -> new.
    const QString old = sha1Text("binary"), now = sha1Text("patched");
    for (const QString& engine : storeEngines) {
        const QByteArray e = engine.toUtf8();
        // Setuid turns the owner's x into s, so rwxr-xr-x becomes rwsr-xr-x. The expected owner is
        // uid 0, as files have when the test runs as root.
        QTest::addRow("%s: setuid added", e.constData())
            << engine << QStringList{"write tool binary", "mode tool 0755"} << QStringList{"mode tool 4755"} << "tool"
            << "Altered" << Values{{"Mode", "4755 rwsr-xr-x"}, {"Owner", root + " (0)"}}
            << QStringList{"mode 0755 -> 4755 (setuid added)"};
        // The baseline sets owner, group and mode itself, so the "before" side of both lines is
        // known and no line about the mode appears.
        QTest::addRow("%s: owner and group", e.constData())
            << engine << QStringList{"write conf settings", "mode conf 0600", "owner conf 0:0"}
            << QStringList{"owner conf 65534:65534"} << "conf"
            << "Altered"
            << Values{{"Mode", "0600 rw-------"}, {"Owner", nobody + " (65534)"}, {"Group", nogroup + " (65534)"}}
            << QStringList{"owner " + root + " -> " + nobody, "group " + rootGroup + " -> " + nogroup};
        // Setgid over an execute bit, sticky over none: the letters ls shows.
        QTest::addRow("%s: setgid and sticky", e.constData())
            << engine << QStringList{"write tool binary", "mode tool 0754"} << QStringList{"mode tool 3754"} << "tool"
            << "Altered" << Values{{"Mode", "3754 rwxr-sr-T"}}
            << QStringList{"mode 0754 -> 3754 (setgid added, sticky added)"};
        // Content and mode both: Changed, its entry naming the mode as well.
        QTest::addRow("%s: content and mode", e.constData())
            << engine << QStringList{"write tool binary", "mode tool 0600"}
            << QStringList{"write tool patched", "mode tool 0644"} << "tool"
            << "Changed" << Values{{"Mode", "0644 rw-r--r--"}}
            << QStringList{old + " -> " + now, "mode 0600 -> 0644 (world-readable)"};
        // Content and mode stay the same, so the capability alone must make the row Altered. The
        // text given to setcap, "cap_net_raw+ep", comes back as "cap_net_raw=ep", and the trailing
        // star leaves the digest after it unchecked.
        QTest::addRow("%s: capability added", e.constData())
            << engine << QStringList{"write tool binary", "mode tool 0755"} << QStringList{"cap tool cap_net_raw+ep"}
            << "tool"
            << "Altered" << Values{{"Mode", "0755 rwxr-xr-x"}, {"Security", "capabilities cap_net_raw=ep [sha256 *"}}
            << QStringList{"capabilities none -> cap_net_raw=ep"};
        // A link pointed at another file of the same content.
        QTest::addRow("%s: link retargeted", e.constData())
            << engine << QStringList{"write conf settings", "write twin settings", "link current conf"}
            << QStringList{"link current twin"} << "current"
            << "Altered" << Values{{"Link target", "twin"}} << QStringList{"link target conf -> twin"};
    }
}

void TestAlteredRows::detailsNameTheChange()
{
    QFETCH(QString, engine);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QString, file);
    QFETCH(QString, action);
    QFETCH(Values, values);
    QFETCH(QStringList, lines);
    OPEN_STORE_ENGINE(stores, engine);
    const std::unique_ptr<DataModel> store = stores.open();
    QVERIFY(store && store->isOpen());
    scanAfter(*store, before);
    scanAfter(*store, after);
    // The second scan did not run in that case, so the store would show the baseline and there is
    // no change to look at.
    if (!cannotRunHere.isEmpty())
        QSKIP(qPrintable(cannotRunHere));
    if (QTest::currentTestFailed())
        return;

    DetailsPanel panel(store.get());
    QVERIFY(panel.showPath(QFile::encodeName(dataPath(file))));
    const auto* properties = panel.findChild<QTableWidget*>(QStringLiteral("detailsTable"));
    QCOMPARE(detailValue(properties, QStringLiteral("Status")), action);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Without its star the expected text is a prefix: "capabilities cap_net_raw=ep [sha256 *"
        // requires everything up to the digest and accepts whatever digest follows.
        if (it.value().endsWith(QLatin1Char('*')))
            QVERIFY2(detailValue(properties, it.key()).startsWith(it.value().chopped(1)),
                     qPrintable(detailValue(properties, it.key())));
        else
            QCOMPARE(detailValue(properties, it.key()), it.value());
    }
    // The record's own "Permissions" (what the scanning account may do) is still there.
    QVERIFY(!detailValue(properties, QStringLiteral("Permissions")).isEmpty());

    const auto* history = panel.findChild<QTableWidget*>(QStringLiteral("historyTable"));
    // One entry from each scan, the newest on top: row 0 is the change and row 1 the New entry of
    // the baseline. Column 1 holds the action and column 2 the change lines.
    QCOMPARE(history->rowCount(), 2);
    QCOMPARE(history->item(0, 1)->text(), action);
    // The cell is a single line, so several changes are joined with "; ", while the tooltip gives
    // each its own line.
    QCOMPARE(history->item(0, 2)->text(), lines.join(QStringLiteral("; ")));
    QCOMPARE(history->item(0, 2)->toolTip(), lines.join(QLatin1Char('\n')));
    QCOMPARE(history->item(1, 1)->text(), QStringLiteral("New"));
}

void TestAlteredRows::recordWithoutAttributes_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : storeEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

void TestAlteredRows::recordWithoutAttributes()
{
    QFETCH(QString, engine);
    OPEN_STORE_ENGINE(stores, engine);
    const std::unique_ptr<DataModel> store = stores.open();
    QVERIFY(store && store->isOpen());
    // A record made without a look at the file keeps no attributes, as one
    // stored before they were kept.
    std::unique_ptr<FileInfo> record(createFileInfo("/elsewhere/old.txt", FileSystemLookup::Skip));
    // The premise of the test: were the attributes known, the texts expected below could not
    // appear.
    QVERIFY(!record->attributes().known);
    // As long as a real SHA-1 digest in hexadecimal, 40 digits.
    record->setFileHash(std::string(40, 'a'));
    record->setStatus("Match");
    store->addFile(*record, record->getFileHash());

    DetailsPanel panel(store.get());
    QVERIFY(panel.showPath("/elsewhere/old.txt"));
    const auto* properties = panel.findChild<QTableWidget*>(QStringLiteral("detailsTable"));
    for (const char* name : {"Mode", "Owner", "Group", "Security", "Link target"})
        QVERIFY2(detailValue(properties, QLatin1String(name)).startsWith(QLatin1String("Not recorded")), name);
    // The file's own 9 properties keep their places; the SHA-256 and the
    // attributes follow, as veska-cli details lists them.
    QCOMPARE(properties->rowCount(), 10);
    // Names fill the table two to a row. Counted from 0, the nine properties take places 0 to 8,
    // so SHA-256 at place 9 lands in row 4, column 2, and Mode at place 10 opens row 5.
    QCOMPARE(properties->item(4, 2)->text(), QStringLiteral("SHA-256"));
    QCOMPARE(properties->item(5, 0)->text(), QStringLiteral("Mode"));
    QCOMPARE(properties->item(5, 2)->text(), QStringLiteral("Owner"));
    QCOMPARE(properties->item(6, 0)->text(), QStringLiteral("Group"));
}

void TestAlteredRows::storedTextsEscaped_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : storeEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

void TestAlteredRows::storedTextsEscaped()
{
    QFETCH(QString, engine);
    OPEN_STORE_ENGINE(stores, engine);
    const std::unique_ptr<DataModel> store = stores.open();
    QVERIFY(store && store->isOpen());
    // Names and targets are bytes (a link target not even UTF-8; the server
    // keeps names as text); a readable text that is not in its escaped
    // form (written by something else) is escaped here rather than trusted.
    std::unique_ptr<FileInfo> record(createFileInfo("/data/link", FileSystemLookup::Skip));
    SecurityAttributes security;
    security.digest = std::string(64, 'd');
    // Ends in a raw carriage return, which an escaped text would never contain.
    security.text = "capabilities cap_net_raw=ep\r";
    // The mode carries the file type of a symbolic link, 0120000, above the permission bits 0777.
    // Owner and group hold a real line feed and a real tab, and the byte 0xe9 in the target,
    // followed by a line feed, is not valid UTF-8.
    record->setAttributes(AttributesBuilder<>()
                              .mode(0120777)
                              .owner(1001, "ev\nil")
                              .group(1002, "tab\there")
                              .security(security)
                              .linkTarget("../caf\xe9\nb")
                              .build());
    record->setFileHash(std::string(40, 'b'));
    record->setStatus("Altered");
    store->addFile(*record, record->getFileHash());

    DetailsPanel panel(store.get());
    QVERIFY(panel.showPath("/data/link"));
    const auto* properties = panel.findChild<QTableWidget*>(QStringLiteral("detailsTable"));
    // The type bits are left out, so 0120777 shows as 0777.
    QCOMPARE(detailValue(properties, QStringLiteral("Mode")), QStringLiteral("0777 rwxrwxrwx"));
    // The doubled backslash stands for one in the shown text: the panel must display a backslash
    // and an n where the name has a line feed, keeping the value on one line.
    QCOMPARE(detailValue(properties, QStringLiteral("Owner")), QStringLiteral("ev\\nil (1001)"));
    QCOMPARE(detailValue(properties, QStringLiteral("Group")), QStringLiteral("tab\\there (1002)"));
    QCOMPARE(detailValue(properties, QStringLiteral("Security")),
             QStringLiteral("capabilities cap_net_raw=ep\\r [sha256 dddddddddddddddd]"));
    // The odd byte must stay readable as \xe9; decoding the target as UTF-8 would have replaced it
    // and lost which byte it was.
    QCOMPARE(detailValue(properties, QStringLiteral("Link target")), QStringLiteral("../caf\\xe9\\nb"));
}

void TestAlteredRows::historyLinesFromJournal_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("detail");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    for (const QString& engine : storeEngines) {
        const QByteArray e = engine.toUtf8();
        // The line feed in the stored detail separates two changes; it becomes "; " in the cell
        // and stays a line feed in the tooltip.
        QTest::addRow("%s: Altered, two lines", e.constData())
            << engine << "Altered" << QByteArray("mode 0755 -> 4755 (setuid added)\nowner root -> nobody")
            << "mode 0755 -> 4755 (setuid added); owner root -> nobody"
            << "mode 0755 -> 4755 (setuid added)\nowner root -> nobody";
        // The detail does not mention the digests. For a Changed entry the panel has to build that
        // line from the entry's own hashes and put it before the stored ones.
        QTest::addRow("%s: Changed, with the digests first", e.constData())
            << engine << "Changed" << QByteArray("capabilities none -> cap_net_raw=ep")
            << "old -> new; capabilities none -> cap_net_raw=ep"
            << "old -> new\ncapabilities none -> cap_net_raw=ep";
        // An empty detail must add no empty line and no trailing "; " after the digests.
        QTest::addRow("%s: Changed, content alone", e.constData())
            << engine << "Changed" << QByteArray() << "old -> new"
            << "old -> new";
        // A line that holds a control byte was not written in the escaped form.
        QTest::addRow("%s: a forged line is escaped", e.constData())
            << engine << "Altered" << QByteArray("link target a -> b\rmode 0644 -> 0600")
            << "link target a -> b\\rmode 0644 -> 0600"
            << "link target a -> b\\rmode 0644 -> 0600";
    }
}

void TestAlteredRows::historyLinesFromJournal()
{
    QFETCH(QString, engine);
    QFETCH(QString, action);
    QFETCH(QByteArray, detail);
    QFETCH(QString, text);
    QFETCH(QString, tip);
    OPEN_STORE_ENGINE(stores, engine);
    const std::unique_ptr<DataModel> store = stores.open();
    QVERIFY(store && store->isOpen());
    std::unique_ptr<FileInfo> record(createFileInfo("/data/tool", FileSystemLookup::Skip));
    record->setFileHash("new");
    record->setStatus(action.toStdString());
    // The record and its journal entry are written by hand, with no file on disk and no scan, so
    // the detail can hold text of any form.
    store->addFile(*record, "new");
    const std::int64_t scan = store->beginScan("/data", "");
    // The entry below is filed under this number, so a scan that could not be started has to end
    // the test here.
    QVERIFY(scan > 0);
    // Only a Changed entry gets a previous digest; for Altered it stays empty and no "old -> new"
    // line is expected. The short words stand in for digests and are shown unshortened.
    JournalEntry entry = journalEntry(action.toStdString(), "/data/tool", "new", std::string(),
                                      action == QLatin1String("Changed") ? "old" : std::string());
    entry.detail = detail.toStdString();
    store->recordChange(scan, entry);
    store->endScan(scan, scanEnded(ScanState::Completed));

    DetailsPanel panel(store.get());
    QVERIFY(panel.showPath("/data/tool"));
    const auto* history = panel.findChild<QTableWidget*>(QStringLiteral("historyTable"));
    QCOMPARE(history->rowCount(), 1);
    QCOMPARE(history->item(0, 1)->text(), action);
    QCOMPARE(history->item(0, 2)->text(), text);
    QCOMPARE(history->item(0, 2)->toolTip(), tip);
}

// The moc output is included below because a Q_OBJECT class declared in a source file needs its
// generated code in the same translation unit.
VESKA_WINDOW_TEST_MAIN(TestAlteredRows)
#include "tst_alteredrows.moc"
