#include "statusrowsfixture.h"

#include "../app/guitestsupport.h"
#include "views/statuscolors.h"
#include "views/statustablemodel.h"
#include "views/statustableview.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QtTest>

#include <rawdatabase.h>

#include <memory>

namespace {

std::string digest(char c)
{
    return std::string(40, c);
}

// Catches what the view hands to QDesktopServices, so no file manager opens.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace

// The widget around the model: filter boxes with counts, the search field,
// the context actions, the signals, and the settings kept between runs.
class TestStatusTableView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void filterBoxesShowCounts();
    void shownCountFollowsFiltersAndSearch();
    void emptyTableHints();
    void contextActions_data();
    void contextActions();
    void currentPathAndHistory();
    void searchFieldFollowsTyping();
    void settingsRestoredInNewView();
    void filtersSavedBeforeAWordExisted_data();
    void filtersSavedBeforeAWordExisted();
    void columnsFollowWidthUntilChosen();
    void accessibleNames();
    void exportChoosesFormatByName();

private:
    template <typename T> T* find(const QString& name) const { return view->findChild<T*>(name); }
    void selectRow(int row)
    {
        view->tableView()->selectionModel()->setCurrentIndex(
            view->model()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<StatusRowsFixture> fixture;
    std::unique_ptr<DataModel> store;
    std::unique_ptr<StatusTableView> view;
};

void TestStatusTableView::initTestCase()
{
    settings = std::make_unique<TestSettings>();
}

void TestStatusTableView::init()
{
    TestSettings::clear();
    fixture = std::make_unique<StatusRowsFixture>();
    QVERIFY(fixture->write({{"/data/a/config.ini", digest('a'), "New", "1 May 2024 10:00:00", "", ""},
                            {"/data/b/config.ini", digest('a'), "Changed", "", digest('0'), ""},
                            {"/data/caf\xe9/x.txt", digest('b'), "Changed", "", digest('1'), ""},
                            {"/srv/old.log", digest('c'), "Deleted", "", "", ""},
                            {"/srv/tool", digest('d'), "Altered", "", "", ""}}));
    store = fixture->open();
    view = std::make_unique<StatusTableView>();
    view->resize(1000, 500);
    view->setStore(store.get());
}

void TestStatusTableView::cleanup()
{
    view.reset();
    store.reset();
    fixture.reset();
}

void TestStatusTableView::filterBoxesShowCounts()
{
    const QMap<QString, QString> texts{{"New", "New (1)"},         {"Match", "Match (0)"},
                                       {"Changed", "Changed (2)"}, {"Altered", "Altered (1)"},
                                       {"Deleted", "Deleted (1)"}, {"Renamed", "Renamed (0)"}};
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        QCOMPARE(find<QCheckBox>(it.key().toLower() + QStringLiteral("CheckBox"))->text(), it.value());

    find<QCheckBox>(QStringLiteral("newCheckBox"))->click();
    find<QCheckBox>(QStringLiteral("deletedCheckBox"))->click();
    QCOMPARE(view->model()->rowCount(), 3);
    QCOMPARE(view->model()->statusFilter(), (QStringList{"Match", "Changed", "Altered", "Renamed"}));
    // A scan that changes the store is shown by reload(), counts included.
    RawDatabase(QFile::decodeName(QByteArray::fromStdString(fixture->fileName())))
        .exec("UPDATE files SET Status = 'Match' WHERE FilePath = '/data/b/config.ini';");
    view->reload();
    QCOMPARE(find<QCheckBox>(QStringLiteral("changedCheckBox"))->text(), QStringLiteral("Changed (1)"));
    QCOMPARE(find<QCheckBox>(QStringLiteral("matchCheckBox"))->text(), QStringLiteral("Match (1)"));
    QCOMPARE(view->model()->rowCount(), 3);
}

void TestStatusTableView::shownCountFollowsFiltersAndSearch()
{
    auto* label = find<QLabel>(QStringLiteral("shownCountLabel"));
    QVERIFY(label);
    const auto says = [label](const QString& text) { return label->text() == text && label->accessibleName() == text; };
    QVERIFY2(says(QStringLiteral("5 of 5 files shown")), qPrintable(label->text()));

    find<QCheckBox>(QStringLiteral("changedCheckBox"))->click();
    QVERIFY2(says(QStringLiteral("3 of 5 files shown")), qPrintable(label->text()));
    auto* search = find<QLineEdit>(QStringLiteral("searchField"));
    search->setText(QStringLiteral("CONFIG"));
    QTest::keyClick(search, Qt::Key_Return);
    QVERIFY2(says(QStringLiteral("1 of 5 files shown")), qPrintable(label->text()));

    // A scan added a file: the reload counts it among the stored and, as it
    // matches, among the shown.
    QVERIFY(fixture->write({{"/srv/config.bak", digest('e'), "Match", "", "", ""}}));
    view->reload();
    QVERIFY2(says(QStringLiteral("2 of 6 files shown")), qPrintable(label->text()));

    // One stored file is one file.
    StatusRowsFixture single;
    QVERIFY(single.write({{"/only", digest('f'), "New", "", "", ""}}));
    const auto singleStore = single.open();
    search->clear();
    QTest::keyClick(search, Qt::Key_Return);
    view->setStore(singleStore.get());
    QVERIFY2(says(QStringLiteral("1 of 1 file shown")), qPrintable(label->text()));
    view->setStore(nullptr);
    QVERIFY2(says(QStringLiteral("0 of 0 files shown")), qPrintable(label->text()));
}

void TestStatusTableView::emptyTableHints()
{
    auto* hint = find<QLabel>(QStringLiteral("emptyTableHint"));
    QVERIFY(hint);
    QCOMPARE(hint->parentWidget(), view->tableView()->viewport());
    const QString noMatch = QStringLiteral("No file matches the status filters and the search.");
    const auto shows = [hint](const QString& text) {
        return !hint->isHidden() && hint->text() == text && hint->accessibleName() == text;
    };
    QVERIFY(hint->isHidden());

    // A search that finds nothing in a store that has files.
    auto* search = find<QLineEdit>(QStringLiteral("searchField"));
    search->setText(QStringLiteral("no such name"));
    QTest::keyClick(search, Qt::Key_Return);
    QCOMPARE(view->model()->rowCount(), 0);
    QVERIFY2(shows(noMatch), qPrintable(hint->text()));
    QCOMPARE(hint->geometry(), view->tableView()->viewport()->rect());
    search->clear();
    QTest::keyClick(search, Qt::Key_Return);
    QVERIFY(hint->isHidden());

    // Every box unchecked.
    for (QCheckBox* box : view->findChildren<QCheckBox*>())
        box->setChecked(false);
    QVERIFY2(shows(noMatch), qPrintable(hint->text()));
    find<QCheckBox>(QStringLiteral("alteredCheckBox"))->setChecked(true);
    QCOMPARE(view->model()->rowCount(), 1);
    QVERIFY(hint->isHidden());

    // A database nothing was scanned into: where to begin, not "no match".
    StatusRowsFixture empty;
    const auto emptyStore = empty.open();
    view->setStore(emptyStore.get());
    QVERIFY2(shows(QStringLiteral("No files in this database yet. Choose Tools \u2192 Choose Scan Directory to make a "
                                  "baseline, or File \u2192 Open Existing Database to open one.")),
             qPrintable(hint->text()));
    // Its first files are shown once scanned, and the hint goes.
    QVERIFY(empty.write({{"/srv/first", digest('1'), "Altered", "", "", ""}}));
    view->reload();
    QCOMPARE(view->model()->rowCount(), 1);
    QVERIFY(hint->isHidden());
    // Without a store there is nothing to hint at.
    view->setStore(nullptr);
    QVERIFY(hint->isHidden());
}

void TestStatusTableView::contextActions_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("copiedPath");
    QTest::addColumn<QString>("copiedDigest");
    QTest::addColumn<QUrl>("folder");
    QTest::newRow("plain path") << 1 << "/data/b/config.ini" << QString::fromStdString(digest('a'))
                                << QUrl(QStringLiteral("file:///data/b"));
    QTest::newRow("directory not UTF-8") << 2 << "/data/caf\\xe9/x.txt" << QString::fromStdString(digest('b'))
                                         << QUrl::fromEncoded("file:///data/caf%E9");
}

void TestStatusTableView::contextActions()
{
    QFETCH(int, row);
    QFETCH(QString, copiedPath);
    QFETCH(QString, copiedDigest);
    QFETCH(QUrl, folder);
    // With no row current there is nothing to act on.
    QVERIFY(!find<QAction>(QStringLiteral("copyPathAction"))->isEnabled());
    selectRow(row);
    QVERIFY(find<QAction>(QStringLiteral("copyPathAction"))->isEnabled());

    find<QAction>(QStringLiteral("copyPathAction"))->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), copiedPath);
    find<QAction>(QStringLiteral("copyDigestAction"))->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), copiedDigest);

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    find<QAction>(QStringLiteral("openFolderAction"))->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.urls, QList<QUrl>{folder});

    // The shortcuts are bound while the table has the focus.
    QCOMPARE(find<QAction>(QStringLiteral("copyPathAction"))->shortcut(), QKeySequence(QKeySequence::Copy));
    QVERIFY(view->tableView()->actions().contains(find<QAction>(QStringLiteral("historyAction"))));
}

void TestStatusTableView::currentPathAndHistory()
{
    QSignalSpy current(view.get(), &StatusTableView::currentPathChanged);
    QSignalSpy history(view.get(), &StatusTableView::historyRequested);
    selectRow(2);
    QCOMPARE(current.size(), 1);
    QCOMPARE(current.last().first().toByteArray(), QByteArray("/data/caf\xe9/x.txt"));
    find<QAction>(QStringLiteral("historyAction"))->trigger();
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.last().first().toByteArray(), QByteArray("/data/caf\xe9/x.txt"));
    // A new order gives new rows: no row is current, and the details follow.
    view->tableView()->sortByColumn(StatusTableModel::HashColumn, Qt::DescendingOrder);
    QCOMPARE(current.size(), 2);
    QVERIFY(current.last().first().toByteArray().isEmpty());
    QVERIFY(view->currentPath().isEmpty());
}

void TestStatusTableView::searchFieldFollowsTyping()
{
    auto* search = find<QLineEdit>(QStringLiteral("searchField"));
    QTest::keyClicks(search, QStringLiteral("CONFIG"));
    QTRY_COMPARE(view->model()->rowCount(), 2);
    search->clear();
    QTest::keyClicks(search, QStringLiteral("*.log"));
    QTest::keyClick(search, Qt::Key_Return);
    QCOMPARE(view->model()->rowCount(), 1);
    QCOMPARE(view->model()->pathAt(0), QByteArray("/srv/old.log"));
}

void TestStatusTableView::settingsRestoredInNewView()
{
    find<QCheckBox>(QStringLiteral("matchCheckBox"))->click();
    find<QCheckBox>(QStringLiteral("newCheckBox"))->click();
    view->tableView()->sortByColumn(StatusTableModel::StatusColumn, Qt::DescendingOrder);
    view->tableView()->horizontalHeader()->resizeSection(StatusTableModel::HashColumn, 123);
    auto* search = find<QLineEdit>(QStringLiteral("searchField"));
    search->setText(QStringLiteral("data"));
    QTest::keyClick(search, Qt::Key_Return);
    const std::vector<QByteArray> shown = {view->model()->pathAt(0), view->model()->pathAt(1)};
    QCOMPARE(view->model()->rowCount(), 2);
    view.reset();

    view = std::make_unique<StatusTableView>();
    view->setStore(store.get());
    QVERIFY(!find<QCheckBox>(QStringLiteral("matchCheckBox"))->isChecked());
    QVERIFY(!find<QCheckBox>(QStringLiteral("newCheckBox"))->isChecked());
    QVERIFY(find<QCheckBox>(QStringLiteral("changedCheckBox"))->isChecked());
    QCOMPARE(find<QLineEdit>(QStringLiteral("searchField"))->text(), QStringLiteral("data"));
    QHeaderView* header = view->tableView()->horizontalHeader();
    QCOMPARE(header->sortIndicatorSection(), int(StatusTableModel::StatusColumn));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(header->sectionSize(StatusTableModel::HashColumn), 123);
    QCOMPARE(header->sectionResizeMode(StatusTableModel::HashColumn), QHeaderView::Interactive);
    QCOMPARE(view->model()->rowCount(), 2);
    QCOMPARE(view->model()->pathAt(0), shown[0]);
    QCOMPARE(view->model()->pathAt(1), shown[1]);

    // Every filter unchecked is a state of its own, not "nothing saved".
    for (const char* word : {"changed", "altered", "deleted", "renamed"})
        find<QCheckBox>(QLatin1String(word) + QStringLiteral("CheckBox"))->setChecked(false);
    view.reset();
    view = std::make_unique<StatusTableView>();
    for (const char* word : {"new", "match", "changed", "altered", "deleted", "renamed"})
        QVERIFY(!find<QCheckBox>(QLatin1String(word) + QStringLiteral("CheckBox"))->isChecked());
}

void TestStatusTableView::filtersSavedBeforeAWordExisted_data()
{
    QTest::addColumn<QVariant>("offered"); // the saved "offeredFilters"; invalid: none saved
    QTest::addColumn<QString>("filters");
    QTest::addColumn<QStringList>("checked");
    // Settings of a window that had five boxes: Altered, never offered, is listed.
    QTest::newRow("five boxes, all checked") << QVariant() << "New,Match,Changed,Deleted,Renamed"
                                             << QStringList{"New", "Match", "Changed", "Altered", "Deleted", "Renamed"};
    QTest::newRow("five boxes, one checked") << QVariant() << "Changed" << QStringList{"Changed", "Altered"};
    QTest::newRow("five boxes, none checked") << QVariant() << "" << QStringList{"Altered"};
    // Once the box was offered, its state is the user's.
    QTest::newRow("six boxes, Altered unchecked")
        << QVariant(QStringLiteral("New,Match,Changed,Altered,Deleted,Renamed")) << "Changed,Deleted"
        << QStringList{"Changed", "Deleted"};
}

void TestStatusTableView::filtersSavedBeforeAWordExisted()
{
    QFETCH(QVariant, offered);
    QFETCH(QString, filters);
    QFETCH(QStringList, checked);
    view.reset();
    {
        QSettings saved;
        saved.clear();
        saved.beginGroup(QLatin1String(StatusTableView::SettingsGroup));
        saved.setValue(QStringLiteral("filters"), filters);
        if (offered.isValid())
            saved.setValue(QStringLiteral("offeredFilters"), offered);
    }
    view = std::make_unique<StatusTableView>();
    view->setStore(store.get());
    QStringList shown;
    for (const QString& word : statusFilterOrder()) {
        if (find<QCheckBox>(word.toLower() + QStringLiteral("CheckBox"))->isChecked())
            shown << word;
    }
    QCOMPARE(shown, checked);
    QCOMPARE(view->model()->statusFilter(), checked);
    // The Altered row is listed exactly when its box is checked.
    bool listed = false;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        listed = listed || view->model()->pathAt(row) == "/srv/tool";
    QCOMPARE(listed, checked.contains(QStringLiteral("Altered")));
    // Saved again, the words offered now are recorded beside the choice.
    view.reset();
    QCOMPARE(QSettings().value(QStringLiteral("statusTable/offeredFilters")).toString(),
             statusFilterOrder().join(QLatin1Char(',')));
}

void TestStatusTableView::columnsFollowWidthUntilChosen()
{
    const auto columnsWidth = [this] {
        QHeaderView* header = view->tableView()->horizontalHeader();
        int sum = 0;
        for (int column = 0; column < header->count(); ++column)
            sum += header->sectionSize(column);
        return sum;
    };
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    // Fitted to the width as it grows and shrinks: no column beyond the edge.
    // (Below about 750 pixels the headers and the date no longer fit at all.)
    const auto fitted = [&] {
        const int inside = view->tableView()->viewport()->width();
        return columnsWidth() <= inside && columnsWidth() > inside - 8;
    };
    for (const int width : {1000, 1300, 850}) {
        view->resize(width, 500);
        QTRY_VERIFY2(
            fitted(),
            qPrintable(QStringLiteral("%1 of %2").arg(columnsWidth()).arg(view->tableView()->viewport()->width())));
    }
    // Once a column is resized by hand the layout is the user's, kept as it is.
    QHeaderView* header = view->tableView()->horizontalHeader();
    header->resizeSection(StatusTableModel::HashColumn, 150);
    const int before = view->tableView()->viewport()->width();
    view->resize(800, 500);
    // The new width has reached the table, which fits its columns on that.
    QTRY_VERIFY(view->tableView()->viewport()->width() != before);
    QCOMPARE(header->sectionSize(StatusTableModel::HashColumn), 150);
    view.reset();
    QVERIFY(QSettings().contains(QStringLiteral("statusTable/header")));
}

void TestStatusTableView::accessibleNames()
{
    QCOMPARE(view->tableView()->accessibleName(), QStringLiteral("File Status"));
    QCOMPARE(find<QLineEdit>(QStringLiteral("searchField"))->accessibleName(), QStringLiteral("Search"));
    // A box's name carries its count, as its text does, and follows it.
    const QMap<QString, QString> names{{"New", "New (1)"},         {"Match", "Match (0)"},
                                       {"Changed", "Changed (2)"}, {"Altered", "Altered (1)"},
                                       {"Deleted", "Deleted (1)"}, {"Renamed", "Renamed (0)"}};
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        QCOMPARE(find<QCheckBox>(it.key().toLower() + QStringLiteral("CheckBox"))->accessibleName(), it.value());
    RawDatabase(QFile::decodeName(QByteArray::fromStdString(fixture->fileName())))
        .exec("UPDATE files SET Status = 'Renamed' WHERE FilePath = '/srv/tool';");
    view->reload();
    QCOMPARE(find<QCheckBox>(QStringLiteral("alteredCheckBox"))->accessibleName(), QStringLiteral("Altered (0)"));
    QCOMPARE(find<QCheckBox>(QStringLiteral("renamedCheckBox"))->accessibleName(), QStringLiteral("Renamed (1)"));
    // The directory sits beside the name, and the date is kept on one line.
    QCOMPARE(view->tableView()->horizontalHeader()->visualIndex(StatusTableModel::DirectoryColumn), 1);
    QVERIFY(!view->tableView()->wordWrap());
}

void TestStatusTableView::exportChoosesFormatByName()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY(view->exportTo(dir.filePath(QStringLiteral("rows.json")), &error));
    QVERIFY(view->exportTo(dir.filePath(QStringLiteral("rows.csv")), &error));
    QFile json(dir.filePath(QStringLiteral("rows.json")));
    QFile csv(dir.filePath(QStringLiteral("rows.csv")));
    QVERIFY(json.open(QIODevice::ReadOnly) && csv.open(QIODevice::ReadOnly));
    QVERIFY(json.readAll().startsWith("[\n  {\"FilePath\": \"/data/a/config.ini\""));
    QVERIFY(csv.readAll().startsWith("Path,Hash,Status"));
    QVERIFY(!view->exportTo(dir.filePath(QStringLiteral("missing/rows.csv")), &error));
    QVERIFY(!error.isEmpty());
}

QTEST_MAIN(TestStatusTableView)
#include "tst_statustableview.moc"
