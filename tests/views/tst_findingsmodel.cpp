/*
 * Checks the list of a check's findings in three steps of growing reach. Hand-built findings go in
 * through setFindings and come back as cell text, colours and raw path bytes. Made-up accept
 * outcomes then go through applyAcceptResult, which takes stored rows out and leaves a note on
 * those that stay. Last, a real baseline, a check on a copy of the store and two clicks in
 * FindingsDialog show that a finding reaches the store through the acceptor the dialog was given.
 * That test depends on its order: baseline first, then the file changes, the copy, the check and
 * the accept.
 */
#include "digests.h"
#include "fileinfo/fileinfo.h"
#include "scan/baselinecheck.h"
#include "scan/classifier.h"
#include "scanrun.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"
#include "views/findingsdialog.h"
#include "views/findingsmodel.h"
#include "views/statustablemodel.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <memory>

using Lines = std::vector<std::string>;
// QTest::addColumn and QFETCH find a column's type through its metatype, so both types are
// declared here, at global scope and ahead of their first use as a column.
Q_DECLARE_METATYPE(Lines)
Q_DECLARE_METATYPE(FileStatus)

namespace {

// Fills three fields and leaves the rest as Finding sets them, so a caller that needs a previous
// path, a previous digest or change lines adds them afterwards. The default digest has 40
// characters, the length of a SHA-1 in hex.
Finding finding(FileStatus status, const std::string& path, const std::string& digest = std::string(40, 'a'))
{
    Finding f;
    f.status = status;
    f.path = path;
    f.digest = digest;
    return f;
}

// Gives one entry for each row even where the cell is empty, so the size of the list is the row
// count of the model.
QStringList column(const FindingsModel& model, int column)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, column).data().toString();
    return texts;
}

} // namespace

// The findings list of a check: its rows for each status, what an accept's
// outcome does to them, and an accept from the list into a real store.
class TestFindingsModel : public QObject
{
    Q_OBJECT

private slots:
    void rowForEachStatus_data();
    void rowForEachStatus();
    void headers();
    void findingsAtTakesEachRowOnce();
    void acceptOutcome_data();
    void acceptOutcome();
    void acceptStoresOnlySelected();
    void dialogControlsHaveNames_data();
    void dialogControlsHaveNames();

private:
    // The model that the data of acceptOutcome is written for: rows 0 to 3 hold /a, /b, /c and /d.
    // Changing it changes what the row numbers there mean.
    std::unique_ptr<FindingsModel> outcomeModel() const;
};

// The values of a data row are streamed in the order of the addColumn calls, and the test fetches
// them by name and type. A new column needs a value in each row and a QFETCH.
void TestFindingsModel::rowForEachStatus_data()
{
    QTest::addColumn<FileStatus>("status");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("previousPath");
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<QByteArray>("previousDigest");
    QTest::addColumn<Lines>("changes");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("pathText");
    QTest::addColumn<QString>("changeText");

    const QByteArray a(40, 'a');
    QTest::newRow("New") << FileStatus::New << QByteArray("/d/new.txt") << QByteArray() << a << QByteArray() << Lines{}
                         << "New"
                         << "/d/new.txt"
                         << "new file";
    // Nothing but the digest sets this case apart from a plain new file: unreadDigest in its place
    // makes the model add that the file could not be read.
    QTest::newRow("New, unread") << FileStatus::New << QByteArray("/d/locked") << QByteArray()
                                 << QByteArray(unreadDigest) << QByteArray() << Lines{} << "New"
                                 << "/d/locked"
                                 << "new file, which could not be read";
    // A previous digest brings the content part, with both digests cut to their first eight
    // characters: forty times 1 becomes 11111111. The change lines follow it after a semicolon.
    QTest::newRow("Changed") << FileStatus::Changed << QByteArray("/d/conf") << QByteArray()
                             << QByteArray("22222222eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee") << QByteArray(40, '1')
                             << Lines{"mode 0644 -> 0600"} << "Changed"
                             << "/d/conf"
                             << "content changed (11111111 \u2192 22222222); mode 0644 -> 0600";
    // Without a previous digest there is no content part, and the text is just the two change
    // lines joined with "; ".
    QTest::newRow("Altered") << FileStatus::Altered << QByteArray("/d/tool") << QByteArray() << a << QByteArray()
                             << Lines{"mode 0755 -> 4755 (setuid added)", "owner root -> nobody"} << "Altered"
                             << "/d/tool"
                             << "mode 0755 -> 4755 (setuid added); owner root -> nobody";
    QTest::newRow("Renamed") << FileStatus::Renamed << QByteArray("/d/b.txt") << QByteArray("/d/a.txt") << a
                             << QByteArray() << Lines{} << "Renamed"
                             << "/d/b.txt"
                             << "moved from /d/a.txt";
    QTest::newRow("Deleted") << FileStatus::Deleted << QByteArray("/d/gone") << QByteArray() << a << QByteArray()
                             << Lines{} << "Deleted"
                             << "/d/gone"
                             << "gone";
    // For a deleted file the change lines tell what is at the path now, so "directory" gives
    // "gone; now there: directory".
    QTest::newRow("Deleted, a directory there") << FileStatus::Deleted << QByteArray("/d/now-dir") << QByteArray() << a
                                                << QByteArray() << Lines{"directory"} << "Deleted"
                                                << "/d/now-dir"
                                                << "gone; now there: directory";
    // Names are bytes: none can break a row or pass for another.
    QTest::newRow("New, a name with a line break")
        << FileStatus::New << QByteArray("/d/line\nbreak") << QByteArray() << a << QByteArray() << Lines{} << "New"
        << "/d/line\\nbreak"
        << "new file";
    // The byte 0xff cannot occur in UTF-8, and 0x1b is the escape character that starts a terminal
    // command. Both must be shown as a backslash, x and two hex digits, and the printable "[2J"
    // after them stays as it is.
    QTest::newRow("Renamed from a name that is not UTF-8")
        << FileStatus::Renamed << QByteArray("/d/ok") << QByteArray("/d/\xff\x1b[2J") << a << QByteArray() << Lines{}
        << "Renamed"
        << "/d/ok"
        << "moved from /d/\\xff\\x1b[2J";
}

void TestFindingsModel::rowForEachStatus()
{
    QFETCH(FileStatus, status);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, previousPath);
    QFETCH(QByteArray, digest);
    QFETCH(QByteArray, previousDigest);
    QFETCH(Lines, changes);
    QFETCH(QString, statusText);
    QFETCH(QString, pathText);
    QFETCH(QString, changeText);

    Finding f = finding(status, path.toStdString(), digest.toStdString());
    f.previousPath = previousPath.toStdString();
    f.previousDigest = previousDigest.toStdString();
    f.changes = changes;
    FindingsModel model;
    // The finding under test goes into row 1, behind a plain one, so a model that answered from
    // the first row whatever the index would fail.
    model.setFindings({finding(FileStatus::New, "/first"), f});
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), int(FindingsModel::ColumnCount));
    const auto cell = [&](int column, int role = Qt::DisplayRole) { return model.index(1, column).data(role); };
    QCOMPARE(cell(FindingsModel::StatusColumn).toString(), statusText);
    QCOMPARE(cell(FindingsModel::PathColumn).toString(), pathText);
    QCOMPARE(cell(FindingsModel::ChangeColumn).toString(), changeText);
    // A note comes from an accept's outcome, and none has been applied yet.
    QVERIFY(cell(FindingsModel::NoteColumn).toString().isEmpty());
    // The status cell has the File Status table's colour; every cell knows the path's bytes.
    QCOMPARE(cell(FindingsModel::StatusColumn, Qt::BackgroundRole).value<QColor>(),
             StatusTableModel::statusBackground(statusText));
    // The bytes must come back unescaped from whichever column is asked. For the name with a line
    // break, PathColumn shows a backslash and an n, while PathRole still holds the newline itself.
    for (int column = 0; column < FindingsModel::ColumnCount; ++column)
        QCOMPARE(cell(column, FindingsModel::PathRole).toByteArray(), path);
    // The tool tip holds every line of the change and the whole digest.
    const QString tip = cell(FindingsModel::ChangeColumn, Qt::ToolTipRole).toString();
    // With no change lines this loop checks nothing, and the digest below is the whole of the tool
    // tip check. Passing the tip to QVERIFY2 prints it when a part is not found.
    for (const std::string& line : changes)
        QVERIFY2(tip.contains(QString::fromStdString(line)), qPrintable(tip));
    QVERIFY2(tip.contains(QString::fromLatin1(digest)), qPrintable(tip));
    QCOMPARE(model.findingAt(1).path, path.toStdString());
}

void TestFindingsModel::headers()
{
    FindingsModel model;
    QStringList titles;
    for (int column = 0; column < model.columnCount(); ++column)
        titles << model.headerData(column, Qt::Horizontal).toString();
    // Ties the titles to the order of the columns. The parentheses around the list are needed:
    // without them the preprocessor would split the macro's argument at the commas inside the
    // braces.
    QCOMPARE(titles, (QStringList{"Status", "Path", "What Changed", "Note"}));
}

void TestFindingsModel::findingsAtTakesEachRowOnce()
{
    FindingsModel model;
    model.setFindings(
        {finding(FileStatus::New, "/a"), finding(FileStatus::Deleted, "/b"), finding(FileStatus::Changed, "/c")});
    // Row 2 is asked for twice and is given once, 7 and -1 are outside the three rows and are
    // dropped, and the result follows the order of the list and not of the request: /a, then /c.
    const std::vector<Finding> chosen = model.findingsAt({2, 0, 2, 7, -1});
    QCOMPARE(chosen.size(), std::size_t(2));
    QCOMPARE(chosen[0].path, std::string("/a"));
    QCOMPARE(chosen[1].path, std::string("/c"));
}

// The model is handed over by pointer because a QObject can be neither copied nor moved.
std::unique_ptr<FindingsModel> TestFindingsModel::outcomeModel() const
{
    auto model = std::make_unique<FindingsModel>();
    Finding renamed = finding(FileStatus::Renamed, "/d");
    renamed.previousPath = "/d0";
    model->setFindings({finding(FileStatus::New, "/a"), finding(FileStatus::Changed, "/b"),
                        finding(FileStatus::Deleted, "/c"), renamed});
    return model;
}

// The rows column holds the row numbers sent to be accepted, and accepted, refused, unchanged and
// storeFailed make up the answer to them. The left column is what the list must then hold. Rows
// that were not sent have to stay with an empty note, as "/c|" shows.
void TestFindingsModel::acceptOutcome_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QStringList>("accepted");
    QTest::addColumn<QStringList>("refused"); // path|reason
    QTest::addColumn<int>("unchanged");
    QTest::addColumn<bool>("storeFailed");
    QTest::addColumn<QStringList>("left"); // path|note, in order

    QTest::newRow("all accepted") << QList<int>{0, 1, 2, 3} << QStringList{"/a", "/b", "/c", "/d"} << QStringList{} << 0
                                  << false << QStringList{};
    // Rows 1 and 0 are sent, out of order. /a was accepted and goes, /b stays with its reason
    // after "Refused: ", and /c and /d were not sent.
    QTest::newRow("one refused") << QList<int>{1, 0} << QStringList{"/a"}
                                 << QStringList{"/b|its content changed since the check"} << 0 << false
                                 << QStringList{"/b|Refused: its content changed since the check", "/c|", "/d|"};
    // Findings the store already held come back as a number and without their paths. Two rows were
    // sent, none is named as accepted or refused, and the count of 2 covers both, so both go.
    QTest::newRow("already stored so") << QList<int>{0, 2} << QStringList{} << QStringList{} << 2 << false
                                       << QStringList{"/b|", "/d|"};
    QTest::newRow("renamed refused, the rest accepted")
        << QList<int>{0, 1, 2, 3} << QStringList{"/a", "/b", "/c"}
        << QStringList{"/d|the path it was renamed from is there again"} << 0 << false
        << QStringList{"/d|Refused: the path it was renamed from is there again"};
    // A failed write may have kept nothing: every row stays, said not stored.
    QTest::newRow("store failed") << QList<int>{0, 1} << QStringList{"/a"} << QStringList{} << 0 << true
                                  << QStringList{"/a|Not stored: the database failed",
                                                 "/b|Not stored: the database failed", "/c|", "/d|"};
    // A row the outcome does not account for is not taken for stored.
    QTest::newRow("not accounted for") << QList<int>{0, 1} << QStringList{"/a"} << QStringList{} << 0 << false
                                       << QStringList{"/b|Not stored", "/c|", "/d|"};
}

void TestFindingsModel::acceptOutcome()
{
    QFETCH(QList<int>, rows);
    QFETCH(QStringList, accepted);
    QFETCH(QStringList, refused);
    QFETCH(int, unchanged);
    QFETCH(bool, storeFailed);
    QFETCH(QStringList, left);

    const std::unique_ptr<FindingsModel> model = outcomeModel();
    AcceptResult result;
    // These are built as New whatever the status of the row they answer, so a row has to be
    // matched by its path: /b is Changed in the model and must still leave when it is accepted.
    for (const QString& path : accepted)
        result.accepted.push_back(finding(FileStatus::New, path.toStdString()));
    // The part before the first bar is the path and everything after it is the reason, so a reason
    // could itself hold a bar.
    for (const QString& refusal : refused)
        result.refused.push_back({refusal.section(QLatin1Char('|'), 0, 0).toStdString(),
                                  refusal.section(QLatin1Char('|'), 1).toStdString()});
    result.unchanged = static_cast<std::size_t>(unchanged);
    result.storeFailed = storeFailed;
    const int removed = model->applyAcceptResult(rows, result);
    QStringList rowsLeft;
    for (int row = 0; row < model->rowCount(); ++row)
        rowsLeft << QString::fromStdString(model->findingAt(row).path) + QLatin1Char('|') + model->noteAt(row);
    QCOMPARE(rowsLeft, left);
    // The returned number has to agree with the rows that are gone. With one refusal among two
    // rows sent, 4 rows become 3 and it is 1.
    QCOMPARE(removed, 4 - int(left.size()));
    QCOMPARE(column(*model, FindingsModel::NoteColumn).size(), left.size());
}

// A baseline of real files in a real store, a check of it, and an accept of
// two of its findings from the list: only those reach the store.
void TestFindingsModel::acceptStoresOnlySelected()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString root = tree.makeDir(QStringLiteral("data"));
    tree.writeFile(QStringLiteral("data/changed.txt"), "before");
    tree.writeFile(QStringLiteral("data/deleted.txt"), "to go");
    tree.writeFile(QStringLiteral("data/back.txt"), "goes and comes back");
    tree.writeFile(QStringLiteral("data/same.txt"), "same");
    // The store and the scan take paths as bytes, so the names are encoded the way QFile encodes
    // them for the file system.
    const std::string db = QFile::encodeName(tree.path(QStringLiteral("baseline.db"))).toStdString();
    const std::unique_ptr<DataModel> store = createDataModel(db);
    QVERIFY(store->isOpen());
    const std::vector<std::string> roots{QFile::encodeName(root).toStdString()};
    {
        // The session works on the store through a plain pointer. The block ends it before the
        // files are changed and the store is copied.
        ScanSession baseline(store.get(), roots, ScanOptions());
        driveScan(baseline);
        QVERIFY(baseline.completed());
    }
    const auto pathOf = [&](const char* name) { return roots[0] + "/" + name; };

    // These changes must come after the baseline, or the check would have nothing to find.
    // same.txt is left alone and must give no finding.
    tree.writeFile(QStringLiteral("data/changed.txt"), "after");
    QVERIFY(tree.remove(QStringLiteral("data/deleted.txt")));
    QVERIFY(tree.remove(QStringLiteral("data/back.txt")));
    tree.writeFile(QStringLiteral("data/new.txt"), "new");

    std::string error;
    // The check scans a copy, so the real store still holds the baseline when the accept comes.
    std::unique_ptr<DataModel> copy = copyForCheck(*store, error);
    QVERIFY2(copy, error.c_str());
    std::vector<Finding> findings;
    {
        ScanSession check(copy.get(), roots, ScanOptions());
        driveScan(check);
        QVERIFY(check.completed());
        // Collecting needs the finished session as well as the copy it wrote to, so it is done
        // before the block ends the session.
        findings = collectFindings(*copy, check);
    }
    // One each for changed.txt, deleted.txt, back.txt and new.txt.
    QCOMPARE(findings.size(), std::size_t(4));

    FindingsDialog dialog;
    dialog.setFindings(findings);
    int acceptedSignals = 0;
    QObject::connect(&dialog, &FindingsDialog::findingsAccepted, [&] { ++acceptedSignals; });
    // The acceptor refers to the store and does not own it. The dialog is declared after the
    // store, so it is destroyed first.
    dialog.setAcceptor([&](const std::vector<Finding>& chosen) { return acceptFindings(*store, chosen); });
    dialog.show();
    const FindingsModel* model = dialog.model();
    // Looks the row up afresh on each call, because an accept takes rows out and moves those
    // below. It gives -1 when no finding has the path.
    const auto rowOf = [&](const std::string& path) {
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->findingAt(row).path == path)
                return row;
        }
        return -1;
    };
    auto* acceptSelected = dialog.findChild<QPushButton*>(QStringLiteral("acceptSelectedButton"));
    QVERIFY(!acceptSelected->isEnabled()); // nothing selected yet
    QItemSelectionModel* selection = dialog.tableView()->selectionModel();
    for (const char* name : {"changed.txt", "back.txt"}) {
        const int row = rowOf(pathOf(name));
        QVERIFY2(row >= 0, name);
        // Select without Clear adds to what is selected, so the second pass keeps the row of the
        // first.
        selection->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // back.txt is there again between the check and the accept: its
    // deletion is refused, and says why.
    tree.writeFile(QStringLiteral("data/back.txt"), "goes and comes back");
    QVERIFY(acceptSelected->isEnabled());
    acceptSelected->click();
    // One click gives one signal, even though one of the two chosen findings is refused.
    QCOMPARE(acceptedSignals, 1);

    // Of four rows only changed.txt leaves: back.txt was refused, and the other two were not
    // selected.
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(rowOf(pathOf("changed.txt")), -1);
    const int back = rowOf(pathOf("back.txt"));
    QVERIFY(back >= 0);
    QVERIFY2(model->noteAt(back).startsWith(QStringLiteral("Refused: ")), qPrintable(model->noteAt(back)));
    QVERIFY2(dialog.resultText().contains(QStringLiteral("1 accepted")) &&
                 dialog.resultText().contains(QStringLiteral("1 refused")),
             qPrintable(dialog.resultText()));

    // The accepted finding is stored as found; the others are as the baseline had them.
    const std::optional<StoredState> changed = store->findStateByPath(pathOf("changed.txt"));
    QVERIFY(changed);
    QCOMPARE(changed->status, std::string("Changed"));
    QCOMPARE(changed->hash, sha1Of("after"));
    // Both have their baseline status, for different reasons: deleted.txt was not selected, and
    // the deletion of back.txt was refused.
    for (const char* name : {"deleted.txt", "back.txt"}) {
        const std::optional<StoredState> kept = store->findStateByPath(pathOf(name));
        QVERIFY2(kept && kept->status == "New", name);
    }
    // Not selected, so the store has no entry for it at all yet.
    QVERIFY(!store->findStateByPath(pathOf("new.txt")));
    QCOMPARE(store->findStateByPath(pathOf("same.txt"))->status, std::string("New"));

    // Accept All takes what is left and still as found.
    dialog.findChild<QPushButton*>(QStringLiteral("acceptAllButton"))->click();
    // Three findings were sent. deleted.txt and new.txt are as the check found them and leave,
    // while back.txt still exists, so its deletion is refused again and its row is the one that
    // remains.
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->findingAt(0).path, pathOf("back.txt"));
    QCOMPARE(store->findStateByPath(pathOf("deleted.txt"))->status, std::string("Deleted"));
    QCOMPARE(store->findStateByPath(pathOf("new.txt"))->status, std::string("New"));
    QCOMPARE(store->findStateByPath(pathOf("new.txt"))->hash, sha1Of("new"));
}

// The controls are looked up by object name, so renaming one in the dialog means changing it here.
// The two labels do not take focus, and for them just the name and the role are checked.
void TestFindingsModel::dialogControlsHaveNames_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("takesFocus");
    const int button = QAccessible::Button;
    QTest::newRow("findings") << "findingsTable"
                              << "Findings" << int(QAccessible::Table) << true;
    QTest::newRow("summary") << "checkSummaryLabel"
                             << "Check summary" << int(QAccessible::StaticText) << false;
    QTest::newRow("result") << "acceptResultLabel"
                            << "Accept result" << int(QAccessible::StaticText) << false;
    QTest::newRow("accept selected") << "acceptSelectedButton"
                                     << "Accept Selected" << button << true;
    QTest::newRow("accept all") << "acceptAllButton"
                                << "Accept All" << button << true;
    QTest::newRow("close") << "closeButton"
                           << "Close" << button << true;
}

void TestFindingsModel::dialogControlsHaveNames()
{
    QFETCH(QString, objectName);
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(bool, takesFocus);
    FindingsDialog dialog;
    dialog.setFindings({finding(FileStatus::New, "/a")});
    // Stores nothing and answers with an empty result, since this test does not click.
    dialog.setAcceptor([](const std::vector<Finding>&) { return AcceptResult(); });
    dialog.show();
    auto* widget = dialog.findChild<QWidget*>(objectName);
    QVERIFY(widget);
    // The interface belongs to Qt's accessibility cache and must not be deleted here.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(int(iface->role()), role);
    // Reached with the keyboard: Tab stops at every control that acts.
    if (takesFocus)
        QVERIFY(widget->focusPolicy() & Qt::TabFocus);
}

// With Qt Widgets this makes a QApplication, which the dialog tests need. The moc file is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestFindingsModel)
#include "tst_findingsmodel.moc"
