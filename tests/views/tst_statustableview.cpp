/*
 * Runs a StatusTableView against a small database of five files and checks what it lists, counts,
 * copies, exports, names for assistive tools and restores in a later view. Before a test, init()
 * clears the settings, writes the rows, opens them as a store and hands that to a new view;
 * cleanup() takes these down in reverse. Tests find controls by object name, act on them with
 * clicks, keys and triggered actions, then compare the model, labels, clipboard, exported files or
 * QSettings. To check what is kept between runs, a test destroys the view, looks at or writes the
 * settings, and builds another view on the same store.
 */
#include "statusrowsfixture.h"

#include "../app/guitestsupport.h"
#include "views/statuscolors.h"
#include "views/statustablemodel.h"
#include "views/statustableview.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <rawdatabase.h>

#include <memory>

namespace {

// A digest of one repeated character tells at a glance which row a copied or listed value came
// from; digest('a') is used for two rows of the fixture.
std::string digest(char c)
{
    // The parentheses matter: std::string{40, c} would take the braces as a list of characters and
    // give a string of two.
    return std::string(40, c);
}

// Catches what the view hands to QDesktopServices, so no file manager opens.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Kept as a list so that a comparison also shows how often a URL was opened, not just which
    // one.
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls the handler by its name, given as "open", with the QUrl as argument;
    // it must therefore stay a slot with this name and parameter.
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace

// The widget around the model: filter boxes with counts, the search field,
// the context actions, the signals, and the settings kept between runs.
class TestStatusTableView : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the private slots by name: this one once at the start, init() and cleanup()
    // around a test, and a slot ending in _data to fill the table of the test with the same stem.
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
    void columnDefaults_data();
    void columnDefaults();
    void headerMenuShowsAndHidesColumns();
    void headerStateSavedBeforeHiddenColumns();
    void tabLeavesTable_data();
    void tabLeavesTable();
    void findShortcutFocusesSearch_data();
    void findShortcutFocusesSearch();
    void escapeClearsSearch();
    void severalRowsCopiedAndExported();
    void copyPathGivesStoredBytes_data();
    void copyPathGivesStoredBytes();
    void accessibleNames();
    void exportChoosesFormatByName();
    void selectionKeptWhenIndexMade();

private:
    // Searches the whole tree below the view and gives null when no child has both the name and
    // the type. The object names used in these tests are therefore part of what the view has to
    // keep.
    template <typename T> T* find(const QString& name) const { return view->findChild<T*>(name); }
    void selectRow(int row)
    {
        // Being current and being selected are separate states, and this sets both. ClearAndSelect
        // drops an earlier selection, and Rows extends the new one over the columns of the row.
        view->tableView()->selectionModel()->setCurrentIndex(
            view->model()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Finds a row by its stored bytes, as row numbers change with filters, search and sorting.
    // Gives -1 when the path is not listed.
    int rowOf(const QByteArray& path) const
    {
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            if (view->model()->pathAt(row) == path)
                return row;
        }
        return -1;
    }
    // The view shown in an active window, as the keyboard needs it.
    bool showActive()
    {
        // Focus is given to widgets of an active window, so a test of keys must check the result
        // of this first; it is false when the window did not become active in time.
        view->show();
        view->activateWindow();
        return QTest::qWaitForWindowActive(view.get());
    }
    // The texts of the header menu's actions, as it lists them, with "-" before a hidden one.
    QStringList columnsMenuTexts() const
    {
        QStringList texts;
        for (QAction* action : find<QMenu>(QStringLiteral("columnsMenu"))->actions())
            texts << (action->isChecked() ? QString() : QStringLiteral("-")) + action->text();
        return texts;
    }
    // The name is made from the column's number in the model, not from its title or its place on
    // screen, so it holds when columns are moved.
    QAction* columnAction(int column) const { return find<QAction>(QStringLiteral("column%1Action").arg(column)); }
    // Reads the raw bytes, not text(): a path with a lone \xe9 is not valid UTF-8, and decoding it
    // would lose the byte being tested.
    QByteArray clipboardBytes() const { return QGuiApplication::clipboard()->mimeData()->data("text/plain"); }

    // Members are destroyed in reverse order, so even without cleanup() the view would go before
    // the store, and the store before the fixture it was opened from.
    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<StatusRowsFixture> fixture;
    std::unique_ptr<DataModel> store;
    std::unique_ptr<StatusTableView> view;
};

void TestStatusTableView::initTestCase()
{
    // Held for the whole run, while init() clears the contents between tests.
    settings = std::make_unique<TestSettings>();
}

// Runs before a plain test and before each data row of a data-driven one, so filters, widths and
// searches saved by one case do not reach the next.
void TestStatusTableView::init()
{
    TestSettings::clear();
    fixture = std::make_unique<StatusRowsFixture>();
    // The numbers in the tests come from these rows: one New, two Changed, one Deleted, one
    // Altered, no Match and no Renamed. They are written in path order, so unsorted rows 0 to 4
    // are in the order given here. The \xe9 is a single Latin-1 byte that is not valid UTF-8; the
    // slash after it ends the hex escape.
    QVERIFY(fixture->write({{"/data/a/config.ini", digest('a'), "New", "1 May 2024 10:00:00", "", ""},
                            {"/data/b/config.ini", digest('a'), "Changed", "", digest('0'), ""},
                            {"/data/caf\xe9/x.txt", digest('b'), "Changed", "", digest('1'), ""},
                            {"/srv/old.log", digest('c'), "Deleted", "", "", ""},
                            {"/srv/tool", digest('d'), "Altered", "", "", ""}}));
    store = fixture->open();
    view = std::make_unique<StatusTableView>();
    // The view is sized but not shown; tests that need focus or a settled layout show it
    // themselves.
    view->resize(1000, 500);
    view->setStore(store.get());
}

// The view works on the raw pointer it got from setStore(), so it has to go before the store, and
// the store before the fixture.
void TestStatusTableView::cleanup()
{
    view.reset();
    store.reset();
    fixture.reset();
}

void TestStatusTableView::filterBoxesShowCounts()
{
    // Statuses without files are in the list too: their boxes show a zero and not a bare word.
    const QMap<QString, QString> texts{{"New", "New (1)"},         {"Match", "Match (0)"},
                                       {"Changed", "Changed (2)"}, {"Altered", "Altered (1)"},
                                       {"Deleted", "Deleted (1)"}, {"Renamed", "Renamed (0)"}};
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        QCOMPARE(find<QCheckBox>(it.key().toLower() + QStringLiteral("CheckBox"))->text(), it.value());

    // Unchecking New and Deleted takes one row each from the five, leaving the two Changed and the
    // one Altered.
    find<QCheckBox>(QStringLiteral("newCheckBox"))->click();
    find<QCheckBox>(QStringLiteral("deletedCheckBox"))->click();
    QCOMPARE(view->model()->rowCount(), 3);
    // The filter holds the checked words in the order of the boxes, including Match and Renamed,
    // which have no rows yet.
    QCOMPARE(view->model()->statusFilter(), (QStringList{"Match", "Changed", "Altered", "Renamed"}));
    // A scan that changes the store is shown by reload(), counts included.
    RawDatabase(QFile::decodeName(QByteArray::fromStdString(fixture->fileName())))
        .exec("UPDATE files SET Status = 'Match' WHERE FilePath = '/data/b/config.ini';");
    view->reload();
    QCOMPARE(find<QCheckBox>(QStringLiteral("changedCheckBox"))->text(), QStringLiteral("Changed (1)"));
    QCOMPARE(find<QCheckBox>(QStringLiteral("matchCheckBox"))->text(), QStringLiteral("Match (1)"));
    // The file went from one checked status to another, Changed to Match, so the number of rows
    // stays at three although two counts moved.
    QCOMPARE(view->model()->rowCount(), 3);
}

void TestStatusTableView::shownCountFollowsFiltersAndSearch()
{
    auto* label = find<QLabel>(QStringLiteral("shownCountLabel"));
    QVERIFY(label);
    // The accessible name must be the same as the visible text, or a screen reader would announce
    // an old count; both are compared in one go.
    const auto says = [label](const QString& text) { return label->text() == text && label->accessibleName() == text; };
    QVERIFY2(says(QStringLiteral("5 of 5 files shown")), qPrintable(label->text()));

    // Hides the two Changed rows: 5 - 2 = 3.
    find<QCheckBox>(QStringLiteral("changedCheckBox"))->click();
    QVERIFY2(says(QStringLiteral("3 of 5 files shown")), qPrintable(label->text()));
    auto* search = find<QLineEdit>(QStringLiteral("searchField"));
    // Upper case on purpose: the search has to find the lower-case names. The Return key applies
    // it without waiting for the typing pause.
    search->setText(QStringLiteral("CONFIG"));
    QTest::keyClick(search, Qt::Key_Return);
    // Filters and search both have to let a file through. Two paths contain "config", but the one
    // under /data/b is Changed and its box is unchecked, so one is left.
    QVERIFY2(says(QStringLiteral("1 of 5 files shown")), qPrintable(label->text()));

    // A scan added a file: the reload counts it among the stored and, as it
    // matches, among the shown.
    QVERIFY(fixture->write({{"/srv/config.bak", digest('e'), "Match", "", "", ""}}));
    // The new file has the status Match, whose box is checked, and its path contains the search
    // word, so both numbers rise by one: from 1 of 5 to 2 of 6.
    view->reload();
    QVERIFY2(says(QStringLiteral("2 of 6 files shown")), qPrintable(label->text()));

    // One stored file is one file.
    StatusRowsFixture single;
    QVERIFY(single.write({{"/only", digest('f'), "New", "", "", ""}}));
    const auto singleStore = single.open();
    // Cleared before the store is changed, as "/only" would not match the old search and the count
    // would be 0 of 1.
    search->clear();
    QTest::keyClick(search, Qt::Key_Return);
    view->setStore(singleStore.get());
    QVERIFY2(says(QStringLiteral("1 of 1 file shown")), qPrintable(label->text()));
    // Besides giving the zero case, this makes the view let go of singleStore, which ends with
    // this function, before cleanup() destroys the view.
    view->setStore(nullptr);
    QVERIFY2(says(QStringLiteral("0 of 0 files shown")), qPrintable(label->text()));
}

// An empty table has three causes that must be told apart: filters or a search that leave nothing,
// a database without files, and no store. The first two have a text of their own, and the last
// shows none.
void TestStatusTableView::emptyTableHints()
{
    auto* hint = find<QLabel>(QStringLiteral("emptyTableHint"));
    QVERIFY(hint);
    // As a child of the viewport the hint lies over the area of the rows and leaves the header
    // free.
    QCOMPARE(hint->parentWidget(), view->tableView()->viewport());
    const QString noMatch = QStringLiteral("No file matches the status filters and the search.");
    // Uses isHidden() and not isVisible(): the view is not shown in this test, so isVisible()
    // would be false whether or not the hint was meant to appear.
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
    // The hint has to fill the viewport exactly, so it must follow the viewport's size and not
    // that of its text.
    QCOMPARE(hint->geometry(), view->tableView()->viewport()->rect());
    search->clear();
    QTest::keyClick(search, Qt::Key_Return);
    QVERIFY(hint->isHidden());

    // Every box unchecked.
    for (QCheckBox* box : view->findChildren<QCheckBox*>())
        box->setChecked(false);
    QVERIFY2(shows(noMatch), qPrintable(hint->text()));
    // One box is enough to bring a row back; the fixture has a single Altered file.
    find<QCheckBox>(QStringLiteral("alteredCheckBox"))->setChecked(true);
    QCOMPARE(view->model()->rowCount(), 1);
    QVERIFY(hint->isHidden());

    // A database nothing was scanned into: where to begin, not "no match".
    StatusRowsFixture empty;
    // Opened without writing a row first, which gives a valid store with no files in it.
    const auto emptyStore = empty.open();
    view->setStore(emptyStore.get());
    QVERIFY2(shows(QStringLiteral("No files in this database yet. Choose Tools \u2192 Choose Scan Directory to make a "
                                  "baseline, or File \u2192 Open Existing Database to open one.")),
             qPrintable(hint->text()));
    // Its first files are shown once scanned, and the hint goes.
    QVERIFY(empty.write({{"/srv/first", digest('1'), "Altered", "", "", ""}}));
    view->reload();
    // The boxes are still as set above, with Altered alone checked, which is why the first file is
    // written with that status; another one would leave the table empty and the hint showing.
    QCOMPARE(view->model()->rowCount(), 1);
    QVERIFY(hint->isHidden());
    // Without a store there is nothing to hint at.
    view->setStore(nullptr);
    // The table has no rows here either, so the hint depends on there being a store and not on the
    // row count alone. Giving up the store also keeps the view from holding emptyStore after it
    // ends.
    QVERIFY(hint->isHidden());
}

void TestStatusTableView::contextActions_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("copiedPath");
    QTest::addColumn<QString>("copiedDigest");
    // The folder of the second case is built with fromEncoded(), so %E9 stands for the one stored
    // byte. A QUrl made from the text with an accented letter would be encoded as the two bytes
    // %C3%A9, another directory.
    QTest::addColumn<QUrl>("folder");
    QTest::newRow("plain path") << 1 << QByteArray("/data/b/config.ini") << QString::fromStdString(digest('a'))
                                << QUrl(QStringLiteral("file:///data/b"));
    // The stored bytes, not the escaped form the table shows.
    QTest::newRow("directory not UTF-8") << 2 << QByteArray("/data/caf\xe9/x.txt")
                                         << QString::fromStdString(digest('b'))
                                         << QUrl::fromEncoded("file:///data/caf%E9");
}

// Copying and opening must work on the path as stored, so the case that is not UTF-8 is compared
// as bytes on the clipboard and in its percent-encoded form for the folder.
void TestStatusTableView::contextActions()
{
    QFETCH(int, row);
    QFETCH(QByteArray, copiedPath);
    QFETCH(QString, copiedDigest);
    QFETCH(QUrl, folder);
    // With no row current there is nothing to act on.
    QVERIFY(!find<QAction>(QStringLiteral("copyPathAction"))->isEnabled());
    selectRow(row);
    QVERIFY(find<QAction>(QStringLiteral("copyPathAction"))->isEnabled());

    find<QAction>(QStringLiteral("copyPathAction"))->trigger();
    QCOMPARE(clipboardBytes(), copiedPath);
    find<QAction>(QStringLiteral("copyDigestAction"))->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), copiedDigest);

    // The handler is set for the "file" scheme before the action runs; the URL then arrives in the
    // catcher, and comparing the whole list also proves it was opened once.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    find<QAction>(QStringLiteral("openFolderAction"))->trigger();
    // Removed before the comparison, because a failing QCOMPARE returns from the function at once
    // and would skip the removal.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.urls, QList<QUrl>{folder});

    // The shortcuts are bound while the table has the focus.
    QCOMPARE(find<QAction>(QStringLiteral("copyPathAction"))->shortcut(), QKeySequence(QKeySequence::Copy));
    // A widget's shortcuts come from the actions added to it, so it is not enough for the action
    // to be in the context menu.
    QVERIFY(view->tableView()->actions().contains(find<QAction>(QStringLiteral("historyAction"))));
}

void TestStatusTableView::currentPathAndHistory()
{
    QSignalSpy current(view.get(), &StatusTableView::currentPathChanged);
    QSignalSpy history(view.get(), &StatusTableView::historyRequested);
    selectRow(2);
    // One change of row gives one signal, although the selection covers several cells.
    QCOMPARE(current.size(), 1);
    QCOMPARE(current.last().first().toByteArray(), QByteArray("/data/caf\xe9/x.txt"));
    find<QAction>(QStringLiteral("historyAction"))->trigger();
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.last().first().toByteArray(), QByteArray("/data/caf\xe9/x.txt"));
    // A new order gives new rows: no row is current, and the details follow.
    view->tableView()->sortByColumn(StatusTableModel::HashColumn, Qt::DescendingOrder);
    // The sort gives one more signal, with an empty path, so a listener clears its details instead
    // of keeping those of a row that is no longer current.
    QCOMPARE(current.size(), 2);
    QVERIFY(current.last().first().toByteArray().isEmpty());
    QVERIFY(view->currentPath().isEmpty());
}

// Covers both ways a search is applied: by itself after a pause in typing, and at once with
// Return.
void TestStatusTableView::searchFieldFollowsTyping()
{
    auto* search = find<QLineEdit>(QStringLiteral("searchField"));
    QTest::keyClicks(search, QStringLiteral("CONFIG"));
    // The search runs after a pause, so the count is polled until it falls from five to the two
    // config.ini files.
    QTRY_COMPARE(view->model()->rowCount(), 2);
    search->clear();
    // The asterisk works as a wildcard here. Return applies the pattern immediately, so the checks
    // below need no waiting.
    QTest::keyClicks(search, QStringLiteral("*.log"));
    QTest::keyClick(search, Qt::Key_Return);
    QCOMPARE(view->model()->rowCount(), 1);
    QCOMPARE(view->model()->pathAt(0), QByteArray("/srv/old.log"));
}

void TestStatusTableView::settingsRestoredInNewView()
{
    // Each kind of state gets a value that differs from a new view's: two boxes, the sort, a
    // column width and the search. A value left at its default would pass even if nothing were
    // restored.
    find<QCheckBox>(QStringLiteral("matchCheckBox"))->click();
    find<QCheckBox>(QStringLiteral("newCheckBox"))->click();
    view->tableView()->sortByColumn(StatusTableModel::StatusColumn, Qt::DescendingOrder);
    view->tableView()->horizontalHeader()->resizeSection(StatusTableModel::HashColumn, 123);
    auto* search = find<QLineEdit>(QStringLiteral("searchField"));
    search->setText(QStringLiteral("data"));
    QTest::keyClick(search, Qt::Key_Return);
    // Both remaining rows are Changed and tie in the status sort, so their order is recorded here
    // and compared later instead of being written into the test.
    const std::vector<QByteArray> shown = {view->model()->pathAt(0), view->model()->pathAt(1)};
    QCOMPARE(view->model()->rowCount(), 2);
    // The first view has to be gone before the next one is built, so that the new one starts from
    // the final state of the settings.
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
    // Interactive means the layout counts as chosen by the user; a fitted one would be stretched
    // to the window and lose the 123 pixels.
    QCOMPARE(header->sectionResizeMode(StatusTableModel::HashColumn), QHeaderView::Interactive);
    QCOMPARE(view->model()->rowCount(), 2);
    QCOMPARE(view->model()->pathAt(0), shown[0]);
    QCOMPARE(view->model()->pathAt(1), shown[1]);

    // Every filter unchecked is a state of its own, not "nothing saved".
    for (const char* word : {"changed", "altered", "deleted", "renamed"})
        find<QCheckBox>(QLatin1String(word) + QStringLiteral("CheckBox"))->setChecked(false);
    // New and Match are still unchecked from the first half, so the four unchecked above complete
    // the six.
    view.reset();
    view = std::make_unique<StatusTableView>();
    for (const char* word : {"new", "match", "changed", "altered", "deleted", "renamed"})
        QVERIFY(!find<QCheckBox>(QLatin1String(word) + QStringLiteral("CheckBox"))->isChecked());
}

// The rule under test is that a word the saving window did not offer starts checked, and a word it
// did offer keeps its saved state. Without an offered list, the five words other than Altered
// count as offered: "Changed" alone then gives Changed and Altered.
void TestStatusTableView::filtersSavedBeforeAWordExisted_data()
{
    QTest::addColumn<QVariant>("offered"); // the saved "offeredFilters"; invalid: none saved
    QTest::addColumn<QString>("filters");
    QTest::addColumn<QStringList>("checked");
    // Settings of a window that had five boxes: Altered, never offered, is listed.
    QTest::newRow("five boxes, all checked") << QVariant() << "New,Match,Changed,Deleted,Renamed"
                                             << QStringList{"New", "Match", "Changed", "Altered", "Deleted", "Renamed"};
    QTest::newRow("five boxes, one checked") << QVariant() << "Changed" << QStringList{"Changed", "Altered"};
    // An empty filter list is a saved choice and must not be read as nothing saved, which would
    // check the five boxes again.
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
    // The view made by init() goes first, so that nothing it saves can overwrite the values
    // written below.
    view.reset();
    {
        // The block ends the group and the settings object before the next view reads them.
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
    // Walked in the fixed order of the words, so that the result can be compared directly with the
    // expected list and with the model's filter.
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
    // After this save Altered is among the offered words, so unchecking it from now on will hold
    // in the next view.
    QCOMPARE(QSettings().value(QStringLiteral("statusTable/offeredFilters")).toString(),
             statusFilterOrder().join(QLatin1Char(',')));
}

// The columns are fitted to the window until a width is set by hand; from then on the widths stay
// as they are.
void TestStatusTableView::columnsFollowWidthUntilChosen()
{
    // Hidden columns add nothing, as sectionSize() gives 0 for them, so the sum is the width
    // actually taken up.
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
        // The fit may fall short by up to seven pixels but not go over: for a viewport of 900,
        // sums from 893 to 900 pass.
        const int inside = view->tableView()->viewport()->width();
        return columnsWidth() <= inside && columnsWidth() > inside - 8;
    };
    // Wider first and then narrower than the start, since a layout that can grow does not thereby
    // shrink again.
    for (const int width : {1000, 1300, 850}) {
        view->resize(width, 500);
        QTRY_VERIFY2(
            fitted(),
            qPrintable(QStringLiteral("%1 of %2").arg(columnsWidth()).arg(view->tableView()->viewport()->width())));
    }
    // Once a column is resized by hand the layout is the user's, kept as it is.
    QHeaderView* header = view->tableView()->horizontalHeader();
    // A resize that does not come from the view's own fitting counts as the user's, so the test
    // can stand in for a drag with the mouse.
    header->resizeSection(StatusTableModel::HashColumn, 150);
    const int before = view->tableView()->viewport()->width();
    view->resize(800, 500);
    // The new width has reached the table, which fits its columns on that.
    QTRY_VERIFY(view->tableView()->viewport()->width() != before);
    // Checked after the viewport has changed, since before that the width would be unchanged for
    // want of a resize.
    QCOMPARE(header->sectionSize(StatusTableModel::HashColumn), 150);
    view.reset();
    QVERIFY(QSettings().contains(QStringLiteral("statusTable/header")));
}

void TestStatusTableView::columnDefaults_data()
{
    QTest::addColumn<int>("width");
    // The size the window was seen at; at twice the scale (a second run) it is the same in device-independent pixels.
    QTest::newRow("800 wide") << 800;
    QTest::newRow("1300 wide") << 1300;
}

void TestStatusTableView::columnDefaults()
{
    QFETCH(int, width);
    view->resize(width, 500);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QHeaderView* header = view->tableView()->horizontalHeader();
    // The columns empty for (nearly) every file are out of the way until asked for.
    for (int column = 0; column < StatusTableModel::ColumnCount; ++column)
        QCOMPARE(header->isSectionHidden(column),
                 column == StatusTableModel::PreviousHashColumn || column == StatusTableModel::VirusTotalColumn);
    // Read afresh at each call, so the polling below sees the widths as the layout settles.
    const auto size = [header](int column) { return header->sectionSize(column); };
    // Waits for the fitted layout once; the comparisons after it then describe the same settled
    // state.
    QTRY_VERIFY(size(StatusTableModel::FileColumn) > size(StatusTableModel::ModifiedColumn));
    QVERIFY2(size(StatusTableModel::DirectoryColumn) > size(StatusTableModel::ModifiedColumn) &&
                 size(StatusTableModel::DirectoryColumn) > size(StatusTableModel::HashColumn) &&
                 size(StatusTableModel::FileColumn) > size(StatusTableModel::HashColumn),
             qPrintable(QStringLiteral("file %1, directory %2, hash %3, date %4")
                            .arg(size(StatusTableModel::FileColumn))
                            .arg(size(StatusTableModel::DirectoryColumn))
                            .arg(size(StatusTableModel::HashColumn))
                            .arg(size(StatusTableModel::ModifiedColumn))));
    // Together the name and the directory get more than half the width.
    QVERIFY(size(StatusTableModel::FileColumn) + size(StatusTableModel::DirectoryColumn) >
            view->tableView()->viewport()->width() / 2);
    // The date to the minute, in full in its tool tip; its column holds it uncut.
    const QModelIndex date = view->model()->index(rowOf("/data/a/config.ini"), StatusTableModel::ModifiedColumn);
    QCOMPARE(date.data().toString(), QStringLiteral("2024-05-01 10:00"));
    QCOMPARE(date.data(Qt::ToolTipRole).toString(), QStringLiteral("1 May 2024 10:00:00"));
    // The comparison is strict, as a cell needs some margin beside its text. The font is that of
    // the table, so the check holds at another size or scale.
    QVERIFY(view->tableView()->fontMetrics().horizontalAdvance(date.data().toString()) <
            size(StatusTableModel::ModifiedColumn));
}

// Takes the columns from shown and fitted, through a layout sized by the user, to a restored view,
// and ends with the two guards against hiding everything.
void TestStatusTableView::headerMenuShowsAndHidesColumns()
{
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QHeaderView* header = view->tableView()->horizontalHeader();
    auto* menu = find<QMenu>(QStringLiteral("columnsMenu"));
    QVERIFY(menu);
    // A right click on the header opens it, listing the columns as they stand.
    const QPoint at(header->sectionViewportPosition(StatusTableModel::HashColumn) + 5, header->height() / 2);
    // Carries the position both within the header and on the screen, and is sent straight to the
    // header's viewport, which is where a real click would arrive.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, header->viewport()->mapToGlobal(at));
    QApplication::sendEvent(header->viewport(), &click);
    QTRY_VERIFY(menu->isVisible());
    // The menu follows the order on screen: Directory is second here although it is the model's
    // last column. The two hidden by default are listed as well, unchecked, so they can be brought
    // back.
    QCOMPARE(columnsMenuTexts(),
             (QStringList{"File", "Directory", "Hash", "Status", "Modified Date", "-Previous Hash", "-Virus Total"}));
    menu->close();

    // One column is shown and another hidden, so from here on the hidden ones are Hash and
    // Previous Hash.
    columnAction(StatusTableModel::VirusTotalColumn)->trigger();
    columnAction(StatusTableModel::HashColumn)->trigger();
    QVERIFY(!header->isSectionHidden(StatusTableModel::VirusTotalColumn));
    QVERIFY(header->isSectionHidden(StatusTableModel::HashColumn));
    // An unchosen layout is fitted again to the columns shown.
    int shownWidth = 0;
    for (int column = 0; column < header->count(); ++column)
        shownWidth += header->isSectionHidden(column) ? 0 : header->sectionSize(column);
    QVERIFY2(shownWidth <= view->tableView()->viewport()->width() &&
                 shownWidth > view->tableView()->viewport()->width() - 8,
             qPrintable(QString::number(shownWidth)));

    // A layout the user sized keeps its widths; a column hidden gives its room to the names.
    header->resizeSection(StatusTableModel::StatusColumn, 90);
    // File and Directory are measured as a sum, because how they share the room between them is
    // not the point here.
    const int names =
        header->sectionSize(StatusTableModel::FileColumn) + header->sectionSize(StatusTableModel::DirectoryColumn);
    const int status = header->sectionSize(StatusTableModel::StatusColumn);
    const int virusTotal = header->sectionSize(StatusTableModel::VirusTotalColumn);
    // With names at 600 and Virus Total at 100, say, hiding it must give 700 with Status unmoved,
    // and showing it again must give back 600. The round trip may not creep by a pixel.
    columnAction(StatusTableModel::VirusTotalColumn)->trigger();
    QCOMPARE(header->sectionSize(StatusTableModel::StatusColumn), status);
    QCOMPARE(header->sectionSize(StatusTableModel::FileColumn) + header->sectionSize(StatusTableModel::DirectoryColumn),
             names + virusTotal);
    columnAction(StatusTableModel::VirusTotalColumn)->trigger();
    QCOMPARE(header->sectionSize(StatusTableModel::FileColumn) + header->sectionSize(StatusTableModel::DirectoryColumn),
             names);

    // Survives a new view.
    view.reset();
    // The columns are saved by title, in the model's order and not in the order they were hidden.
    QCOMPARE(QSettings().value(QStringLiteral("statusTable/hiddenColumns")).toString(),
             QStringLiteral("Hash,Previous Hash"));
    view = std::make_unique<StatusTableView>();
    view->setStore(store.get());
    header = view->tableView()->horizontalHeader();
    for (int column = 0; column < StatusTableModel::ColumnCount; ++column)
        QCOMPARE(header->isSectionHidden(column),
                 column == StatusTableModel::HashColumn || column == StatusTableModel::PreviousHashColumn);
    QCOMPARE(header->sectionSize(StatusTableModel::StatusColumn), status);

    // The last column shown stays: its entry cannot be unchecked.
    for (int column = 0; column < StatusTableModel::ColumnCount; ++column) {
        // Already hidden columns are skipped, as triggering their entry would show them again.
        // Status is left out so that it ends as the last one shown.
        if (column != StatusTableModel::StatusColumn && !header->isSectionHidden(column))
            columnAction(column)->trigger();
    }
    QCOMPARE(header->hiddenSectionCount(), StatusTableModel::ColumnCount - 1);
    QVERIFY(!columnAction(StatusTableModel::StatusColumn)->isEnabled());
    // The disabled entry guards the menu alone; setColumnShown() has to refuse by itself as well.
    // Without a shown column there would be no header left to right-click.
    view->setColumnShown(StatusTableModel::StatusColumn, false);
    QVERIFY(!header->isSectionHidden(StatusTableModel::StatusColumn));
    // Destroyed before the settings are written, so that its own state cannot replace the value
    // set below.
    view.reset();
    // Settings that hide every column (edited by hand) fall back to the defaults.
    QSettings().setValue(QStringLiteral("statusTable/hiddenColumns"),
                         QStringLiteral("File,Hash,Status,Modified Date,Previous Hash,Virus Total,Directory"));
    view = std::make_unique<StatusTableView>();
    // Two are hidden by default: Previous Hash and Virus Total.
    QCOMPARE(view->tableView()->horizontalHeader()->hiddenSectionCount(), 2);
}

// A saved header state without a list of hidden columns has to keep the user's order and widths,
// while the two columns hidden by default still go out of sight.
void TestStatusTableView::headerStateSavedBeforeHiddenColumns()
{
    // The header state a window saved when every column was shown, its
    // widths set by the user, and nothing saved about hidden columns.
    view.reset();
    TestSettings::clear(); // what the view just saved
    // By model column: File 100, Hash 150, Status 70, Modified Date 180, Previous Hash 120, Virus
    // Total 110 and Directory 200.
    const int widths[StatusTableModel::ColumnCount] = {100, 150, 70, 180, 120, 110, 200};
    {
        // A plain table on the same model gives a state with the right number of columns, none of
        // them hidden.
        StatusTableModel model;
        QTableView old;
        old.setModel(&model);
        QHeaderView* header = old.horizontalHeader();
        // moveSection() takes places on screen, not column numbers, hence the visualIndex().
        header->moveSection(header->visualIndex(StatusTableModel::DirectoryColumn), 1);
        for (int column = 0; column < StatusTableModel::ColumnCount; ++column)
            header->resizeSection(column, widths[column]);
        QSettings().setValue(QStringLiteral("statusTable/header"), header->saveState());
    }
    view = std::make_unique<StatusTableView>();
    view->resize(1000, 500);
    view->setStore(store.get());
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QHeaderView* header = view->tableView()->horizontalHeader();
    QCOMPARE(header->visualIndex(StatusTableModel::DirectoryColumn), 1);
    // The columns that neither hide nor take up the freed room keep their widths to the pixel.
    for (int column : {StatusTableModel::HashColumn, StatusTableModel::StatusColumn, StatusTableModel::ModifiedColumn})
        QCOMPARE(header->sectionSize(column), widths[column]);
    QVERIFY(header->isSectionHidden(StatusTableModel::PreviousHashColumn));
    QVERIFY(header->isSectionHidden(StatusTableModel::VirusTotalColumn));
    // The room of the two hidden ones went to the name and the directory, by their weights.
    QCOMPARE(header->sectionSize(StatusTableModel::FileColumn) + header->sectionSize(StatusTableModel::DirectoryColumn),
             100 + 200 + 120 + 110);
    // Both have to grow. The sum above would also be right if one of them had taken the whole 230.
    QVERIFY(header->sectionSize(StatusTableModel::FileColumn) > 100);
    QVERIFY(header->sectionSize(StatusTableModel::DirectoryColumn) > 200);
    QCOMPARE(header->sectionResizeMode(StatusTableModel::FileColumn), QHeaderView::Interactive);
    // Shown again, a column gets back the width it had.
    view->setColumnShown(StatusTableModel::VirusTotalColumn, true);
    // It returns at 110, so the width from the saved state is remembered while the column is
    // hidden.
    QCOMPARE(header->sectionSize(StatusTableModel::VirusTotalColumn), widths[StatusTableModel::VirusTotalColumn]);
}

// Shift+Tab reaches Qt as Key_Backtab with the Shift modifier, so the backward cases use that key.
void TestStatusTableView::tabLeavesTable_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("focused"); // the control that has the focus after the key
    // After the table the focus wraps to the first filter box; before it is the search.
    QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier) << "newCheckBox";
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << "searchField";
    QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << int(Qt::ControlModifier) << "newCheckBox";
    QTest::newRow("Ctrl+Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                    << "searchField";
}

// Tab has to leave the table and not step through its cells, or a keyboard user would have to pass
// every cell to get out.
void TestStatusTableView::tabLeavesTable()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, focused);
    QVERIFY(showActive());
    QTableView* table = view->tableView();
    table->setFocus();
    QTRY_VERIFY(table->hasFocus());
    // Row 1 has a cell after it and rows on both sides, so a step in either direction would be
    // noticed below.
    table->selectionModel()->setCurrentIndex(view->model()->index(1, StatusTableModel::FileColumn),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(table, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(!table->hasFocus());
    QCOMPARE(QApplication::focusWidget()->objectName(), focused);
    // No cell was walked on the way out.
    QCOMPARE(table->currentIndex(), view->model()->index(1, StatusTableModel::FileColumn));
    // The arrows still walk the rows.
    table->setFocus();
    // Down from row 1 gives row 2: giving up Tab must not cost the other keys their navigation.
    QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(table->currentIndex().row(), 2);
}

void TestStatusTableView::findShortcutFocusesSearch_data()
{
    QTest::addColumn<QString>("from");
    QTest::newRow("from the table") << "statusTable";
    QTest::newRow("from a filter box") << "changedCheckBox";
}

// The key is sent to the widget that has the focus, not to the search field, so the shortcut must
// work across the view.
void TestStatusTableView::findShortcutFocusesSearch()
{
    QFETCH(QString, from);
    auto* search = find<QLineEdit>(QStringLiteral("searchField"));
    // Set before the shortcut is used, so that there is text for it to select.
    search->setText(QStringLiteral("config"));
    QVERIFY(showActive());
    auto* start = find<QWidget>(from);
    start->setFocus();
    QTRY_VERIFY(start->hasFocus());
    QTest::keyClick(start, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(search->hasFocus());
    // Selected, so that typing replaces the old search.
    QCOMPARE(search->selectedText(), QStringLiteral("config"));
}

// Escape has two meanings here: with text in the field it clears the search, and with an empty
// field it is passed on.
void TestStatusTableView::escapeClearsSearch()
{
    QVERIFY(showActive());
    auto* search = find<QLineEdit>(QStringLiteral("searchField"));
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("config"));
    QTest::keyClick(search, Qt::Key_Return);
    // Confirms the search was in force, so the five rows below can be put down to Escape.
    QCOMPARE(view->model()->rowCount(), 2);
    QTest::keyClick(search, Qt::Key_Escape);
    QVERIFY(search->text().isEmpty());
    // At once, not after the typing pause.
    QCOMPARE(view->model()->rowCount(), 5);
    QCOMPARE(view->model()->searchText(), QString());
    // The stored search is emptied while the view still exists, so a search that was cleared does
    // not return in the next run.
    QVERIFY(QSettings().value(QStringLiteral("statusTable/search")).toString().isEmpty());
    // An empty search leaves Escape to whoever else wants it.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(search, &escape);
    QVERIFY(!escape.isAccepted());
}

void TestStatusTableView::severalRowsCopiedAndExported()
{
    QTableView* table = view->tableView();
    QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The order is that of the clicks, rows 3, 0 and 2, so that it differs from the table's order
    // and the sorting checked below has something to do.
    const QList<QByteArray> chosen = {"/srv/old.log", "/data/a/config.ini", "/data/caf\xe9/x.txt"};
    selectRow(rowOf(chosen[0]));
    // A single selected row does not enable this export; it takes several.
    QVERIFY(!find<QAction>(QStringLiteral("exportSelectedAction"))->isEnabled());
    // Select without Clear adds to the selection, as a click with Ctrl held does, and makes the
    // added row the current one.
    for (const QByteArray& path : chosen.mid(1))
        table->selectionModel()->setCurrentIndex(view->model()->index(rowOf(path), 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QVERIFY(find<QAction>(QStringLiteral("exportSelectedAction"))->isEnabled());
    // The details follow the current row, the last one clicked.
    QCOMPARE(view->currentPath(), chosen[2]);

    // A right click in the selection keeps it, and the menu offers the selected rows' export.
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QStringList entries;
    // Set up before the request below, because the menu keeps its own event loop running while
    // open. The timer fires inside that loop, reads the entries and closes the menu, which lets
    // the request return. Without a popup the list stays empty and the check fails.
    QTimer::singleShot(0, this, [&entries] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : popup->actions())
                entries << action->text();
            popup->close();
        }
    });
    // The point is in the viewport's coordinates, as this signal requires, at the middle of a cell
    // in the second chosen row.
    emit table->customContextMenuRequested(
        table->visualRect(view->model()->index(rowOf(chosen[1]), StatusTableModel::FileColumn)).center());
    QVERIFY2(entries.contains(QStringLiteral("Export &Selected Rows...")), qPrintable(entries.join(QLatin1Char('|'))));
    QVERIFY(entries.contains(QStringLiteral("Columns")));
    // The right-clicked row becomes the current one while the three stay selected, as the copies
    // and exports below confirm.
    QCOMPARE(view->currentPath(), chosen[1]);

    // One line a row, in the table's order.
    QList<int> rows;
    for (const QByteArray& path : chosen)
        rows << rowOf(path);
    // Turns 3, 0, 2 into 0, 2, 3, the order in which the view must report, copy and export the
    // rows.
    std::sort(rows.begin(), rows.end());
    QCOMPARE(view->selectedRows(), rows);
    QByteArrayList paths;
    QStringList digests;
    for (int row : rows) {
        paths << view->model()->pathAt(row);
        digests << view->model()->digestAt(row);
    }
    find<QAction>(QStringLiteral("copyPathAction"))->trigger();
    // Line feeds stand between the paths and not after the last one, so a paste does not end in an
    // empty line.
    QCOMPARE(clipboardBytes(), paths.join('\n'));
    find<QAction>(QStringLiteral("copyDigestAction"))->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), digests.join(QLatin1Char('\n')));

    // Exported: the selected rows only, or all of them.
    QTemporaryDir dir;
    QString error;
    // The last argument asks for the selected rows; left out, as in the next call, the export
    // covers the listed ones.
    QVERIFY(view->exportTo(dir.filePath(QStringLiteral("selected.csv")), &error, true));
    QVERIFY(view->exportTo(dir.filePath(QStringLiteral("all.csv")), &error));
    QVERIFY(view->exportTo(dir.filePath(QStringLiteral("selected.json")), &error, true));
    // A file that ends in a line feed splits into one piece more than it has lines. A file that
    // cannot be opened gives an empty list, so the size checks fail instead of passing unnoticed.
    const auto lines = [&dir](const char* name) {
        QFile file(dir.filePath(QLatin1String(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QByteArrayList();
    };
    const QByteArrayList selected = lines("selected.csv");
    QCOMPARE(selected.size(), 1 + 3 + 1); // the header, the rows, and nothing after the last line end
    // The CSV holds the form shown in the table, not the stored bytes the clipboard gets, so the
    // expected path goes through shownPath().
    for (int i = 0; i < rows.size(); ++i)
        QVERIFY2(selected[i + 1].startsWith(QFile::encodeName(StatusTableModel::shownPath(paths[i])) + ','),
                 selected[i + 1].constData());
    QCOMPARE(lines("all.csv").size(), 1 + 5 + 1);
    // Counts the lines that are exactly this text, which would mean an object spread over several
    // lines.
    QCOMPARE(lines("selected.json").count("  {"), 0); // each object on a line of its own
    int objects = 0;
    for (const QByteArray& line : lines("selected.json"))
        objects += line.startsWith("  {\"FilePath\"") ? 1 : 0;
    QCOMPARE(objects, 3);
}

// A path without a line break is copied byte for byte, whether or not it is UTF-8. One with a line
// break is given in the shell's $'...' form, where escapes keep it on one line.
void TestStatusTableView::copyPathGivesStoredBytes_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("copied");
    QTest::addColumn<bool>("asText"); // also readable as text by any program
    QTest::newRow("UTF-8 name") << QByteArray("/data/caf\xc3\xa9.txt") << QByteArray("/data/caf\xc3\xa9.txt") << true;
    QTest::newRow("Latin-1 name") << QByteArray("/data/caf\xe9.txt") << QByteArray("/data/caf\xe9.txt") << false;
    // The name holds a real backslash followed by xe9, which must stay apart from the single byte
    // of the case above. No escaping is added, since there is no line break to hide.
    QTest::newRow("backslash in a name") << QByteArray("/data/a\\xe9") << QByteArray("/data/a\\xe9") << true;
    // A line break would end a pasted command line and make two lines of one.
    QTest::newRow("line feed") << QByteArray("/data/two\nlines") << QByteArray("$'/data/two\\nlines'") << true;
    // Inside the quoted form the quote, the line feed and the byte \xe9 are all escaped. The
    // result is plain ASCII, so it can be read as text although the path itself cannot.
    QTest::newRow("line feed, quote and Latin-1")
        << QByteArray("/data/it's\n\xe9") << QByteArray("$'/data/it\\'s\\n\\xe9'") << true;
}

void TestStatusTableView::copyPathGivesStoredBytes()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, copied);
    QFETCH(bool, asText);
    // Replaced by a view on a store with a single row, so the path under test is sure to be row 0.
    view.reset();
    StatusRowsFixture own;
    QVERIFY(own.write({{path.toStdString(), digest('e'), "New", "", "", ""}}));
    const auto ownStore = own.open();
    view = std::make_unique<StatusTableView>();
    view->setStore(ownStore.get());
    selectRow(0);
    find<QAction>(QStringLiteral("copyPathAction"))->trigger();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QCOMPARE(data->data("text/plain"), copied);
    // For the Latin-1 name the text form is left unchecked, as a lone \xe9 has no exact form as
    // UTF-8 text.
    if (asText)
        QCOMPARE(data->text(), QString::fromUtf8(copied));
    // The store and fixture are local to this function, so the view has to go before they do.
    view.reset();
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
    // Moves the one Altered file to Renamed, so that one name must fall to zero and another rise
    // from it.
    RawDatabase(QFile::decodeName(QByteArray::fromStdString(fixture->fileName())))
        .exec("UPDATE files SET Status = 'Renamed' WHERE FilePath = '/srv/tool';");
    view->reload();
    QCOMPARE(find<QCheckBox>(QStringLiteral("alteredCheckBox"))->accessibleName(), QStringLiteral("Altered (0)"));
    QCOMPARE(find<QCheckBox>(QStringLiteral("renamedCheckBox"))->accessibleName(), QStringLiteral("Renamed (1)"));
    // The controls inside the table and the search field, and the header menu.
    const auto nameOf = [](QObject* object) {
        QAccessibleInterface* iface = object ? QAccessible::queryAccessibleInterface(object) : nullptr;
        return iface ? iface->text(QAccessible::Name) : QString();
    };
    // The button in the corner between the headers is a direct child of the table; the search is
    // limited to those so that no button deeper down is taken for it.
    QCOMPARE(nameOf(view->tableView()->findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly)),
             QStringLiteral("Select All Rows"));
    // The clear button is a QToolButton that QLineEdit creates inside itself, so it has no name of
    // ours to be found by.
    QCOMPARE(nameOf(find<QLineEdit>(QStringLiteral("searchField"))->findChild<QToolButton*>()),
             QStringLiteral("Clear Search"));
    QCOMPARE(nameOf(find<QMenu>(QStringLiteral("columnsMenu"))), QStringLiteral("Columns"));
    // The directory sits beside the name, and the date is kept on one line.
    QCOMPARE(view->tableView()->horizontalHeader()->visualIndex(StatusTableModel::DirectoryColumn), 1);
    QVERIFY(!view->tableView()->wordWrap());
}

// The ending of the file name decides between JSON and CSV, and a failed export reports why.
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
    // The directory does not exist and is not created for the caller; the export returns false and
    // fills in the error text.
    QVERIFY(!view->exportTo(dir.filePath(QStringLiteral("missing/rows.csv")), &error));
    QVERIFY(!error.isEmpty());
}

void TestStatusTableView::selectionKeptWhenIndexMade()
{
    // Rows whose date order reverses their path order.
    StatusRowsFixture large;
    std::vector<StoredFile> files;
    // Ten more than the first listing holds, so the table cannot be complete before the index is
    // made.
    const int count = StatusTableModel::FirstRows + 10;
    for (int i = 0; i < count; ++i) {
        // The first file gets the most minutes and the last gets 1, that is 00:01, which makes the
        // date order the exact reverse of the path order. As hours and minutes of one day this
        // works for counts up to 1439.
        const int minutes = count - i;
        files.push_back({QString::asprintf("/big/f%05d", i).toStdString(), digest('a' + i % 6), "Match",
                         QString::asprintf("1 May 2024 %02d:%02d:00", minutes / 60, minutes % 60).toStdString(), "",
                         ""});
    }
    QVERIFY(large.write(files));
    const auto largeStore = large.open();
    // Declared after the store it shows, so it is destroyed first.
    StatusTableView indexing;
    indexing.resize(1000, 500);
    // This and the sort order are set before the store, since setStore() starts the listing and
    // the index must still be in the making when it returns.
    indexing.model()->setBackgroundIndexRecords(0);
    indexing.tableView()->sortByColumn(StatusTableModel::ModifiedColumn, Qt::AscendingOrder);
    indexing.setStore(largeStore.get());
    StatusTableModel* model = indexing.model();
    QVERIFY(!model->listingComplete());

    // Meanwhile: the first rows in path order, said so; nothing counted, nothing to export.
    auto* label = indexing.findChild<QLabel*>(QStringLiteral("shownCountLabel"));
    QCOMPARE(label->text(), QStringLiteral("First %1 files shown; sorting the rest").arg(StatusTableModel::FirstRows));
    // The box shows its bare word while nothing has been counted, since a number from a partial
    // listing would be wrong.
    QCOMPARE(indexing.findChild<QCheckBox*>(QStringLiteral("matchCheckBox"))->text(), QStringLiteral("Match"));
    QCOMPARE(model->pathAt(3), QByteArray("/big/f00003"));
    // Starts before the row is chosen and stays on until the end, so that a signal sent during the
    // change of order is caught too.
    QSignalSpy current(&indexing, &StatusTableView::currentPathChanged);
    indexing.tableView()->selectionModel()->setCurrentIndex(model->index(3, 0), QItemSelectionModel::ClearAndSelect |
                                                                                    QItemSelectionModel::Rows);
    QCOMPARE(current.size(), 1);
    QVERIFY(!indexing.findChild<QAction*>(QStringLiteral("exportAction"))->isEnabled());

    // Once the index is made the rows are in date order, and the row stays current.
    QSignalSpy completed(model, &StatusTableModel::listingCompleted);
    // Runs the event loop until the signal comes; the 30 seconds are a limit, not a delay.
    QVERIFY(completed.wait(30000));
    QCOMPARE(model->rowCount(), count);
    // The last file written has the earliest date, so it comes first in ascending order.
    QCOMPARE(model->pathAt(0), QByteArray::fromStdString(files.back().path));
    QCOMPARE(indexing.currentPath(), QByteArray("/big/f00003"));
    // Reversing the order moves row i to count - 1 - i, so row 3 is now the fourth from the end.
    QCOMPARE(indexing.tableView()->currentIndex().row(), count - 1 - 3);
    // An empty path would mean the row was dropped for a moment and the details cleared. A sort
    // chosen by the user does that, but completing the listing must not.
    for (const QList<QVariant>& emitted : current)
        QVERIFY(!emitted.first().toByteArray().isEmpty());
    // One arg() replaces both places marked %1.
    QCOMPARE(label->text(), QStringLiteral("%1 of %1 files shown").arg(count));
    QCOMPARE(indexing.findChild<QCheckBox*>(QStringLiteral("matchCheckBox"))->text(),
             QStringLiteral("Match (%1)").arg(count));
    QVERIFY(indexing.findChild<QAction*>(QStringLiteral("exportAction"))->isEnabled());
}

// The classes with Q_OBJECT are defined in this source file and not in a header, so the moc output
// has to be included at its end; without it their signals and slots would not link.
QTEST_MAIN(TestStatusTableView)
#include "tst_statustableview.moc"
