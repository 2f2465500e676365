#include "app/mainwindow.h"
#include "../app/guitestsupport.h"
#include "fileinfo/fileinfo.h"
#include "scan/scansession.h"
#include "digests.h"
#include "scanrun.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"
#include "fileinfo/recorddetails.h"
#include "views/detailspanel.h"
#include "views/statustablemodel.h"

#include <rawdatabase.h>

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QRegularExpression>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <array>
#include <memory>

// The File Details panel, filled from the row chosen in the File Status table:
// the record's properties, then its history from the scan journal.
class TestDetailsView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tableSetUp();
    void clickFillsTheFacts();
    void keyboardSelectionFills();
    void followsTheSelectionModel_data();
    void followsTheSelectionModel();
    void foldsWithoutSelection();
    void closedUntilReopened();
    void splitterKeepsItsState();
    void eachRowShowsItsOwnRecord();
    void missingRecordIsReported();
    void startDatabaseShowsDetails();
    void nothingWithoutStore();
    void historyFollowsProperties_data();
    void historyFollowsProperties();
    void historyRowsGoWithTheNextFile();

private:
    // Adds records (path, digest, status) to the database the window will open.
    void store(const std::vector<std::array<std::string, 3>>& records);
    // Applies file operations under data/ ("write NAME CONTENT", "move FROM TO",
    // "remove NAME"), then scans data/ to the end into the database.
    void scanAfter(const QStringList& operations);
    // A history detail written with "#CONTENT" for that content's digest and
    // "@NAME" for the full path of data/NAME.
    QString expand(const QString& detail) const;
    QTableWidget* table(const char* name) const { return window->findChild<QTableWidget*>(QLatin1String(name)); }
    QTableView* statusTable() const { return window->findChild<QTableView*>(QStringLiteral("statusTable")); }
    QString cell(int row, int column) const { return statusTable()->model()->index(row, column).data().toString(); }
    void showRows();
    int rowOf(const QString& fileName, const QString& hash) const;
    // Selects the row as a click does: the selection and the current row.
    void click(int row);
    DetailsPanel* panel() const { return window->findChild<DetailsPanel*>(); }
    QAction* detailsAction() const { return window->findChild<QAction*>(QStringLiteral("fileDetailsAction")); }
    // The object names of the File Status context menu's entries on row, the
    // menu closed again; triggers the entry named trigger, if any.
    QStringList contextMenu(int row, const QString& trigger = QString());

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    std::unique_ptr<MainWindow> window;
    QString dbPath;
};

void TestDetailsView::initTestCase()
{
    settings = std::make_unique<TestSettings>();
}

void TestDetailsView::init()
{
    TestSettings::clear();
    // The scans' line per file would only bury the test's own output.
    setDiagnosticStream(nullptr);
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    dbPath = tree->path(QStringLiteral("details.db"));
    window = std::make_unique<MainWindow>(createDataModel(tree->path(QStringLiteral("start.db")).toStdString()));
}

void TestDetailsView::cleanup()
{
    window.reset();
    tree.reset();
    setDiagnosticStream(stdout);
}

void TestDetailsView::scanAfter(const QStringList& operations)
{
    for (const QString& operation : operations) {
        const QStringList words = operation.split(QLatin1Char(' '));
        const QString name = QStringLiteral("data/") + words.value(1);
        if (words[0] == QLatin1String("write"))
            tree->writeFile(name, words.value(2).toUtf8());
        else if (words[0] == QLatin1String("move"))
            QVERIFY(QFile::rename(tree->path(name), tree->path(QStringLiteral("data/") + words.value(2))));
        else if (words[0] == QLatin1String("remove"))
            QVERIFY(tree->remove(name));
        else
            QFAIL(qPrintable(QStringLiteral("unknown operation: ") + operation));
    }
    std::unique_ptr<DataModel> model(createDataModel(dbPath.toStdString()));
    QVERIFY(model && model->isOpen());
    ScanSession session(model.get(), {tree->path(QStringLiteral("data")).toStdString()}, ScanOptions());
    driveScan(session);
    QVERIFY(session.completed());
}

QString TestDetailsView::expand(const QString& detail) const
{
    QStringList words = detail.split(QLatin1Char(' '));
    for (QString& word : words) {
        if (word.startsWith(QLatin1Char('#')))
            word = sha1Text(word.mid(1).toUtf8());
        else if (word.startsWith(QLatin1Char('@')))
            word = tree->path(QStringLiteral("data/") + word.mid(1));
    }
    return words.join(QLatin1Char(' '));
}

void TestDetailsView::store(const std::vector<std::array<std::string, 3>>& records)
{
    std::unique_ptr<DataModel> model(createDataModel(dbPath.toStdString()));
    QVERIFY(model && model->isOpen());
    for (const auto& r : records) {
        std::unique_ptr<FileInfo> info(createFileInfo(r[0]));
        info->setFileHash(r[1]);
        info->setStatus(r[2]);
        model->addFile(*info, r[1]);
    }
}

void TestDetailsView::showRows()
{
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, dbPath)));
}

int TestDetailsView::rowOf(const QString& fileName, const QString& hash) const
{
    for (int r = 0; r < statusTable()->model()->rowCount(); ++r) {
        if (cell(r, StatusTableModel::FileColumn) == fileName && cell(r, StatusTableModel::HashColumn) == hash)
            return r;
    }
    return -1;
}

void TestDetailsView::click(int row)
{
    QVERIFY(row >= 0);
    statusTable()->selectionModel()->setCurrentIndex(statusTable()->model()->index(row, 3),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QStringList TestDetailsView::contextMenu(int row, const QString& trigger)
{
    QStringList names;
    QAction* chosen = nullptr;
    QTimer::singleShot(0, this, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions()) {
            names << action->objectName();
            if (!trigger.isEmpty() && action->objectName() == trigger)
                chosen = action;
        }
        menu->close();
    });
    QTableView* table = statusTable();
    emit table->customContextMenuRequested(table->visualRect(table->model()->index(row, 0)).center());
    if (chosen)
        chosen->trigger();
    return names;
}

void TestDetailsView::tableSetUp()
{
    QTableWidget* t = table("detailsTable");
    QCOMPARE(t->columnCount(), 4);
    QCOMPARE(t->rowCount(), 0);
    QStringList headers;
    for (int i = 0; i < 4; ++i)
        headers << t->horizontalHeaderItem(i)->text();
    QCOMPARE(headers, (QStringList{"Name", "Value", "Name", "Value"}));
    QVERIFY(!t->isSortingEnabled());
    QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(t->verticalHeader()->isHidden());
    // Names are read whole, values share the rest.
    QCOMPARE(t->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    QCOMPARE(t->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);
    QCOMPARE(t->horizontalHeader()->sectionResizeMode(2), QHeaderView::ResizeToContents);
    QCOMPARE(t->horizontalHeader()->sectionResizeMode(3), QHeaderView::Stretch);

    QTableWidget* h = table("historyTable");
    QStringList historyHeaders;
    for (int i = 0; i < h->columnCount(); ++i)
        historyHeaders << h->horizontalHeaderItem(i)->text();
    QCOMPARE(historyHeaders, (QStringList{"Time", "Action", "Details"}));
    QCOMPARE(h->rowCount(), 0);
    QCOMPARE(h->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void TestDetailsView::clickFillsTheFacts()
{
    store({{"/data/a.txt", "hash-a", "New"}});
    showRows();
    click(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));

    // The record's own properties, then what it keeps beside them, two pairs a
    // row; the fields of a PE image apart.
    QTableWidget* t = table("detailsTable");
    QTableWidget* image = table("imageTable");
    QStringList names;
    QStringList imageNames;
    const std::vector<std::string>& keys = propertyKeys();
    for (std::size_t k = 0; k < keys.size(); ++k)
        (isImageProperty(k) ? imageNames : names) << QString::fromStdString(keys[k]);
    for (const char* key : {"SHA-256", "Mode", "Owner", "Group", "Security", "Link target", "Size", "Inode", "Device",
                            "Modified (ns)", "Changed (ns)"})
        names << QLatin1String(key);
    for (const auto& [target, expected] : {std::make_pair(t, names), std::make_pair(image, imageNames)}) {
        QCOMPARE(target->rowCount(), static_cast<int>(expected.size() + 1) / 2);
        for (int k = 0; k < expected.size(); ++k) {
            QTableWidgetItem* name = target->item(k / 2, 2 * (k % 2));
            QTableWidgetItem* value = target->item(k / 2, 2 * (k % 2) + 1);
            QCOMPARE(name->text(), expected[k]);
            QVERIFY(name->font().bold());
            QCOMPARE(name->background().color(), QColor(Qt::lightGray));
            QCOMPARE(value->background().style(), Qt::NoBrush);
            QVERIFY(!value->font().bold());
        }
    }
    QCOMPARE(t->item(0, 0)->text(), QStringLiteral("FilePath"));
    QCOMPARE(t->item(0, 1)->text(), QStringLiteral("/data/a.txt"));
    QCOMPARE(t->item(0, 3)->text(), QStringLiteral("hash-a"));
    QCOMPARE(t->item(1, 0)->text(), QStringLiteral("Status"));
    QCOMPARE(t->item(1, 1)->text(), QStringLiteral("New"));
    // The file does not exist here: no permission is granted.
    QCOMPARE(t->item(1, 3)->text(), QStringLiteral("---"));
    // Version fields the record leaves empty; not an image: folded.
    QCOMPARE(image->item(0, 1)->text(), QStringLiteral("Not Defined"));
    QVERIFY(!panel()->imageFieldsShown());
    // The store has a journal, but nothing was scanned: no history rows.
    QVERIFY(window->currentDataModel()->hasJournal());
    QCOMPARE(table("historyTable")->rowCount(), 0);
}

void TestDetailsView::keyboardSelectionFills()
{
    store({{"/data/a.txt", "hash-a", "New"}, {"/data/b.txt", "hash-b", "New"}});
    showRows();
    QTableView* status = statusTable();
    status->selectRow(rowOf(QStringLiteral("b.txt"), QStringLiteral("hash-b")));
    QTableWidget* t = table("detailsTable");
    QCOMPARE(t->rowCount(), 10);
    QCOMPARE(t->item(0, 1)->text(), QStringLiteral("/data/b.txt"));
    status->selectRow(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));
    QCOMPARE(t->item(0, 1)->text(), QStringLiteral("/data/a.txt"));
    // The arrow keys move the selection, and the details with it.
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    status->setFocus();
    const int other = rowOf(QStringLiteral("b.txt"), QStringLiteral("hash-b"));
    QTest::keyClick(status,
                    other > rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")) ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(t->item(0, 1)->text(), QStringLiteral("/data/b.txt"));
}

void TestDetailsView::followsTheSelectionModel_data()
{
    QTest::addColumn<QString>("how");
    // A screen reader or a UI test selects a row without making it current.
    QTest::newRow("the accessibility interface") << "accessibility";
    QTest::newRow("the selection model alone") << "select";
    QTest::newRow("the view's selectRow") << "selectRow";
}

void TestDetailsView::followsTheSelectionModel()
{
    QFETCH(QString, how);
    store({{"/data/a.txt", "hash-a", "New"}, {"/data/b.txt", "hash-b", "New"}});
    showRows();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTableView* status = statusTable();
    QTableWidget* t = table("detailsTable");
    QVERIFY(panel()->isHidden());
    for (const char* name : {"a.txt", "b.txt", "a.txt"}) {
        const int row =
            rowOf(QLatin1String(name), name[0] == 'a' ? QStringLiteral("hash-a") : QStringLiteral("hash-b"));
        QVERIFY(row >= 0);
        if (how == QLatin1String("accessibility")) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(status);
            QVERIFY(iface && iface->tableInterface());
            // Rows add to the selection, as with Ctrl: the reader moves a
            // single selection by taking the old row out first.
            for (const int selected : iface->tableInterface()->selectedRows())
                QVERIFY(iface->tableInterface()->unselectRow(selected));
            QVERIFY(iface->tableInterface()->selectRow(row));
            // No current row moved: the selection alone tells.
            QVERIFY(!status->selectionModel()->currentIndex().isValid());
        } else if (how == QLatin1String("select")) {
            status->selectionModel()->select(status->model()->index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        } else {
            status->selectRow(row);
        }
        QCOMPARE(panel()->shownPath(), QByteArray("/data/") + name);
        QCOMPARE(t->item(0, 1)->text(), QStringLiteral("/data/") + QLatin1String(name));
        QVERIFY(panel()->isVisible());
    }
}

void TestDetailsView::foldsWithoutSelection()
{
    store({{"/data/a.txt", "hash-a", "New"}, {"/data/b.txt", "hash-b", "New"}});
    showRows();
    window->resize(800, 500);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* splitter = window->findChild<QSplitter*>(QStringLiteral("statusDetailsSplitter"));
    // Nothing selected: the table has the whole height.
    QVERIFY(panel()->isHidden());
    QTRY_COMPARE(splitter->sizes().value(1), 0);
    QTRY_COMPARE(splitter->sizes().value(0), splitter->height());

    click(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));
    QVERIFY(panel()->isVisible());
    QTRY_VERIFY(splitter->sizes().value(1) > 0);
    QVERIFY(detailsAction()->isChecked());

    statusTable()->clearSelection();
    QVERIFY(panel()->isHidden());
    QVERIFY(panel()->shownPath().isEmpty());
    QTRY_COMPARE(splitter->sizes().value(1), 0);
    // Not closed by the user: the next selection brings it back.
    QVERIFY(detailsAction()->isChecked());
    click(rowOf(QStringLiteral("b.txt"), QStringLiteral("hash-b")));
    QVERIFY(panel()->isVisible());
    QCOMPARE(panel()->shownPath(), QByteArray("/data/b.txt"));

    // A new filter gives new rows, none of them selected.
    window->findChild<QCheckBox*>(QStringLiteral("matchCheckBox"))->toggle();
    QCOMPARE(statusTable()->selectionModel()->selectedIndexes().size(), 0);
    QVERIFY(panel()->isHidden());
}

void TestDetailsView::closedUntilReopened()
{
    store({{"/data/a.txt", "hash-a", "New"}, {"/data/b.txt", "hash-b", "New"}});
    showRows();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const int a = rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a"));
    const int b = rowOf(QStringLiteral("b.txt"), QStringLiteral("hash-b"));
    click(a);
    QVERIFY(panel()->isVisible());

    // The panel's own close button.
    auto* close = panel()->findChild<QToolButton*>(QStringLiteral("hideDetailsButton"));
    QVERIFY(close && close->isVisible());
    QCOMPARE(close->accessibleName(), QStringLiteral("Hide File Details"));
    close->click();
    QVERIFY(panel()->isHidden());
    QVERIFY(panel()->isClosed());
    QVERIFY(!detailsAction()->isChecked());
    // Closed, it stays away whatever is selected, and still follows the selection.
    click(b);
    QVERIFY(panel()->isHidden());
    QCOMPARE(panel()->shownPath(), QByteArray("/data/b.txt"));

    // The View menu's entry brings it back.
    auto* view = window->findChild<QMenu*>(QStringLiteral("viewMenu"));
    QVERIFY(view && view->actions().contains(detailsAction()));
    QCOMPARE(detailsAction()->text(), QStringLiteral("File &Details"));
    QVERIFY(detailsAction()->isCheckable());
    detailsAction()->trigger();
    QVERIFY(panel()->isVisible());
    QCOMPARE(table("detailsTable")->item(0, 1)->text(), QStringLiteral("/data/b.txt"));
    // ... and takes it away again, as the button does.
    detailsAction()->trigger();
    QVERIFY(panel()->isHidden());

    // So does the row's context menu, on the row it was opened on.
    const QStringList entries = contextMenu(a, QStringLiteral("fileDetailsAction"));
    QVERIFY2(entries.contains(QStringLiteral("fileDetailsAction")), qPrintable(entries.join(QLatin1Char(' '))));
    QVERIFY(panel()->isVisible());
    QVERIFY(detailsAction()->isChecked());
    QCOMPARE(panel()->shownPath(), QByteArray("/data/a.txt"));

    // Show History opens a closed panel: it is what was asked for.
    close->click();
    QVERIFY(panel()->isHidden());
    contextMenu(b, QStringLiteral("historyAction"));
    QVERIFY(panel()->isVisible());
    QCOMPARE(panel()->shownPath(), QByteArray("/data/b.txt"));
    QVERIFY(detailsAction()->isChecked());
}

void TestDetailsView::splitterKeepsItsState()
{
    store({{"/data/a.txt", "hash-a", "New"}});
    window = std::make_unique<MainWindow>(createDataModel(dbPath.toStdString()), dbPath);
    window->resize(900, 700);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto splitter = [this] { return window->findChild<QSplitter*>(QStringLiteral("statusDetailsSplitter")); };
    click(0);
    QVERIFY(panel()->isVisible());
    QTRY_VERIFY(splitter()->sizes().value(1) > 0);
    const int total = splitter()->sizes().value(0) + splitter()->sizes().value(1);
    splitter()->setSizes({total - 250, 250});
    const QList<int> chosen = splitter()->sizes();
    QCOMPARE(chosen.value(1), 250);

    // Folded and unfolded, the user's split comes back.
    statusTable()->clearSelection();
    QTRY_COMPARE(splitter()->sizes().value(1), 0);
    click(0);
    QTRY_COMPARE(splitter()->sizes(), chosen);

    // Saved while folded, it is the user's split that is kept, not the fold.
    statusTable()->clearSelection();
    QVERIFY(panel()->isHidden());
    window->close();
    window = std::make_unique<MainWindow>(createDataModel(dbPath.toStdString()), dbPath);
    window->resize(900, 700);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(panel()->isHidden());
    click(0);
    QVERIFY(panel()->isVisible());
    QTRY_COMPARE(splitter()->sizes(), chosen);
}

void TestDetailsView::eachRowShowsItsOwnRecord()
{
    // Same name and content in two directories: two records, each row its own.
    store({{"/one/a.exe", "same", "New"}, {"/two/a.exe", "same", "Match"}, {"/one/xa.exe", "same", "New"}});
    showRows();
    QAbstractItemModel* status = statusTable()->model();
    QCOMPARE(status->rowCount(), 3);
    QStringList shown;
    for (int row = 0; row < status->rowCount(); ++row) {
        click(row);
        const QString path = table("detailsTable")->item(0, 1)->text();
        QCOMPARE(status->index(row, 0).data(MainWindow::PathRole).toByteArray(), path.toUtf8());
        QVERIFY2(path.endsWith(status->index(row, 0).data().toString()), qPrintable(path));
        shown.append(path);
    }
    shown.sort();
    QCOMPARE(shown,
             (QStringList{QStringLiteral("/one/a.exe"), QStringLiteral("/one/xa.exe"), QStringLiteral("/two/a.exe")}));
}

void TestDetailsView::missingRecordIsReported()
{
    store({{"/data/a.txt", "hash-a", "New"}, {"/data/b.txt", "hash-b", "New"}});
    showRows();
    click(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));
    QCOMPARE(table("detailsTable")->item(0, 1)->text(), QStringLiteral("/data/a.txt"));
    // The row, still shown, names a path the store no longer holds.
    QCOMPARE(RawDatabase(dbPath).exec("DELETE FROM files WHERE FilePath = '/data/b.txt';"), 0);
    ModalCatcher catcher;
    // A click moves the selection and the current row: said once.
    click(rowOf(QStringLiteral("b.txt"), QStringLiteral("hash-b")));
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("File Details"));
    QCOMPARE(catcher.boxes[0].text, QStringLiteral("Error locating file"));
    QCOMPARE(table("detailsTable")->item(0, 1)->text(), QStringLiteral("/data/a.txt"));
}

void TestDetailsView::startDatabaseShowsDetails()
{
    // The store the window starts on is in use at once: its rows show their
    // details without the database being opened again.
    store({{"/data/a.txt", "hash-a", "New"}});
    window = std::make_unique<MainWindow>(createDataModel(dbPath.toStdString()), dbPath);
    QCOMPARE(statusTable()->model()->rowCount(), 1);
    QVERIFY(window->windowFilePath().isEmpty());
    click(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));
    QCOMPARE(table("detailsTable")->rowCount(), 10);
    QCOMPARE(table("detailsTable")->item(0, 1)->text(), QStringLiteral("/data/a.txt"));
}

void TestDetailsView::nothingWithoutStore()
{
    store({{"/data/a.txt", "hash-a", "New"}});
    showRows();
    click(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));
    QCOMPARE(table("detailsTable")->rowCount(), 10);
    // "None" leaves no store: the panel is emptied and folds, and no row is left to select.
    ModalCatcher catcher;
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, QStringLiteral("None"))));
    QCOMPARE(table("detailsTable")->rowCount(), 0);
    QVERIFY(panel()->isHidden());
    QCOMPARE(statusTable()->model()->rowCount(), 0);
    QVERIFY(catcher.boxes.isEmpty());
}

void TestDetailsView::historyFollowsProperties_data()
{
    QTest::addColumn<QList<QStringList>>("scans"); // the operations before each scan
    QTest::addColumn<QString>("selected");         // the file under data/ whose row is chosen
    QTest::addColumn<QString>("content");          // its content now
    QTest::addColumn<QStringList>("expected");     // "ACTION|DETAIL", newest first

    QTest::newRow("new, then changed") << QList<QStringList>{{"write a.txt alpha"}, {"write a.txt beta"}} << "a.txt"
                                       << "beta" << QStringList{"Changed|#alpha -> #beta", "New|#alpha"};
    // The rename moves the record; what happened at the old path stays with that path.
    // A move counts once: its entry supersedes the Deleted entry its scan wrote first.
    QTest::newRow("new, changed, then renamed")
        << QList<QStringList>{{"write a.txt alpha"}, {"write a.txt beta"}, {"move a.txt b.txt"}} << "b.txt"
        << "beta" << QStringList{"Renamed|from @a.txt; supersedes the Deleted entry of this scan"};
    QTest::newRow("renamed, then changed")
        << QList<QStringList>{{"write a.txt alpha"}, {"move a.txt b.txt"}, {"write b.txt beta"}} << "b.txt"
        << "beta"
        << QStringList{"Changed|#alpha -> #beta", "Renamed|from @a.txt; supersedes the Deleted entry of this scan"};
    QTest::newRow("deleted") << QList<QStringList>{{"write a.txt alpha", "write keep.txt keep"}, {"remove a.txt"}}
                             << "a.txt"
                             << "alpha" << QStringList{"Deleted|#alpha", "New|#alpha"};
    // Every change ever made at the path, the move away and back included.
    QTest::newRow("renamed away and back")
        << QList<QStringList>{{"write a.txt alpha"}, {"write a.txt beta"}, {"move a.txt b.txt"}, {"move b.txt a.txt"}}
        << "a.txt"
        << "beta"
        << QStringList{"Renamed|from @b.txt; supersedes the Deleted entry of this scan",
                       "Renamed|to @b.txt; supersedes the Deleted entry of this scan", "Deleted|#beta",
                       "Changed|#alpha -> #beta", "New|#alpha"};
    // Another file's changes are not listed, even with the same content.
    QTest::newRow("a neighbour's changes")
        << QList<QStringList>{{"write a.txt alpha", "write b.txt alpha"}, {"write b.txt beta"}, {"remove b.txt"}}
        << "a.txt"
        << "alpha" << QStringList{"New|#alpha"};
}

void TestDetailsView::historyFollowsProperties()
{
    QFETCH(QList<QStringList>, scans);
    QFETCH(QString, selected);
    QFETCH(QString, content);
    QFETCH(QStringList, expected);

    const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-1);
    tree->makeDir(QStringLiteral("data"));
    for (const QStringList& operations : scans) {
        scanAfter(operations);
        if (QTest::currentTestFailed())
            return;
    }
    showRows();
    click(rowOf(selected, sha1Text(content.toUtf8())));

    QTableWidget* t = table("detailsTable");
    // The properties come first, unchanged.
    QCOMPARE(t->rowCount(), 10);
    QCOMPARE(t->item(0, 0)->text(), QStringLiteral("FilePath"));
    QCOMPARE(t->item(0, 1)->text(), tree->path(QStringLiteral("data/") + selected));
    QCOMPARE(t->item(0, 3)->text(), sha1Text(content.toUtf8()));

    QTableWidget* h = table("historyTable");
    QCOMPARE(h->rowCount(), expected.size());
    const QRegularExpression utc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    const QDateTime finished = QDateTime::currentDateTimeUtc().addSecs(1);
    QString later;
    for (int r = 0; r < expected.size(); ++r) {
        const QStringList parts = expected[r].split(QLatin1Char('|'));
        QTableWidgetItem* time = h->item(r, 0);
        QTableWidgetItem* action = h->item(r, 1);
        QTableWidgetItem* detail = h->item(r, 2);
        QVERIFY(time && action && detail);
        QCOMPARE(action->text(), parts[0]);
        QCOMPARE(detail->text(), expand(parts[1]));
        // Cut to the column when it must be, the whole of it is kept at hand.
        QCOMPARE(detail->toolTip(), detail->text());
        QVERIFY2(utc.match(time->text()).hasMatch(), qPrintable(time->text()));
        const QDateTime when = QDateTime::fromString(time->text(), Qt::ISODate);
        QVERIFY2(when >= started && when <= finished, qPrintable(time->text()));
        // Newest first: times never grow down the list.
        if (!later.isEmpty())
            QVERIFY2(time->text() <= later, qPrintable(time->text() + QStringLiteral(" after ") + later));
        later = time->text();
    }
}

void TestDetailsView::historyRowsGoWithTheNextFile()
{
    tree->makeDir(QStringLiteral("data"));
    for (const char* content : {"alpha", "beta"}) {
        scanAfter({QStringLiteral("write a.txt ") + QLatin1String(content)});
        if (QTest::currentTestFailed())
            return;
    }
    // Stored without a scan: no journal entry of its own.
    store({{"/elsewhere/z.txt", "hash-z", "New"}});
    showRows();

    QTableWidget* t = table("detailsTable");
    QTableWidget* h = table("historyTable");
    click(rowOf(QStringLiteral("a.txt"), sha1Text("beta")));
    QCOMPARE(h->rowCount(), 2);
    QCOMPARE(h->item(0, 1)->text(), QStringLiteral("Changed"));

    click(rowOf(QStringLiteral("z.txt"), QStringLiteral("hash-z")));
    QCOMPARE(t->item(0, 1)->text(), QStringLiteral("/elsewhere/z.txt"));
    QCOMPARE(h->rowCount(), 0);

    click(rowOf(QStringLiteral("a.txt"), sha1Text("beta")));
    QCOMPARE(h->rowCount(), 2);
    QCOMPARE(h->item(1, 1)->text(), QStringLiteral("New"));
    QCOMPARE(t->item(0, 1)->text(), tree->path(QStringLiteral("data/a.txt")));
}

VESKA_WINDOW_TEST_MAIN(TestDetailsView)
#include "tst_detailsview.moc"
