/*
 * Drives a real main window through Qt Test and compares what it shows, and what it leaves in
 * QSettings, with fixed expectations. Before a test function or data row runs, saved settings are
 * cleared and a new temporary tree is made; the test then builds its window, usually on a store at
 * start.db in that tree, and cleanup takes both down. Two windows in one test share state only
 * through QSettings and the database files, so destroying one and building another stands for a
 * restart. Any saved state a window should pick up must therefore be written before it is
 * constructed.
 */
#include "app/mainwindow.h"
#include "app/windowgeometry.h"
#include "fileinfo/fileinfo.h"
#include "guitestsupport.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTextDocument>
#include <QtTest>

#include <memory>

// The window frame: actions, menus, layout, saved settings, error and About boxes.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: initTestCase runs once, while init and cleanup run around
    // every test function and again around every data row.
    void initTestCase();
    void init();
    void cleanup();

    void actions_data();
    void actions();
    void menus();
    void layoutAndLook();
    void firstStartDefaults();
    void settingsRoundTrip();
    void savedEmptyDatabaseIsIgnored();
    void savedDatabaseIsReopened();
    void maximizedIsRestored();
    void settingsWrittenOnceOnClose();
    void settingsWrittenOnceOnExit();
    void startStore_data();
    void startStore();
    void titleNamesDatabase_data();
    void titleNamesDatabase();
    void splitterIsRestored();
    void minimumSize();
    void fitToArea_data();
    void fitToArea();
    void savedGeometryFitsScreen_data();
    void savedGeometryFitsScreen();
    void errorBox();
    void aboutResourceForm();
    void aboutBox();

private:
    // Builds a window on a read-write store at startDb(). A second call in the same test reopens
    // the same file, which is how the restart tests work.
    std::unique_ptr<MainWindow> makeWindow();
    // Gives a path only; nothing is created here. Tests that need a particular kind of file at
    // this place write it before they build the window.
    QString startDb() const { return tree->path(QStringLiteral("start.db")); }
    QAction* action(const char* name) const;

    // Members are destroyed in reverse order, so the window goes first, then the tree that holds
    // its database, then the settings. Keep this order when adding fields.
    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    std::unique_ptr<MainWindow> window;
};

// A failed check here makes Qt Test skip the test functions, so none of them runs without valid
// test settings.
void TestMainWindow::initTestCase()
{
    // Held in a member rather than a local so that it lasts for the whole run; the tests and the
    // window reach the settings through default-constructed QSettings objects.
    settings = std::make_unique<TestSettings>();
    QVERIFY(settings->isValid());
}

// Without the clearing, the size, position or database saved by one test would be read by the next
// window, and firstStartDefaults() would depend on the order of the tests.
void TestMainWindow::init()
{
    TestSettings::clear();
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
}

// Qt Test calls this even when a check has made the test function return early, so a test need not
// destroy its last window itself.
void TestMainWindow::cleanup()
{
    // The window goes before the tree because its store is on a file inside that tree.
    window.reset();
    tree.reset();
}

// The path is passed twice: once to open the store, once to tell the window which database it has.
// The window is not shown here; firstStartDefaults() expects it to be visible once the constructor
// returns.
std::unique_ptr<MainWindow> TestMainWindow::makeWindow()
{
    return std::make_unique<MainWindow>(createDataModel(startDb().toStdString()), startDb());
}

// Looks the action up by object name among all descendants of the window, so window must be set
// first. The result is null when no action has that name, which actions() checks before using it.
QAction* TestMainWindow::action(const char* name) const
{
    return window->findChild<QAction*>(QLatin1String(name));
}

// A row pairs an action's object name with its expected look on a first start, when no history has
// been saved. The text column includes the & that marks the mnemonic, so moving the mnemonic also
// means changing the row.
void TestMainWindow::actions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hasIcon");
    QTest::addColumn<int>("standardKey");

    // The column is a plain int so that it can hold -1 for "no shortcut", which is not a value of
    // QKeySequence::StandardKey.
    const int none = -1;
    QTest::newRow("open database") << "openDatabaseAction"
                                   << "&Open Existing Database"
                                   << "Open an existing database" << true << true << int(QKeySequence::Open);
    QTest::newRow("new database") << "newDatabaseAction"
                                  << "Create &New Database"
                                  << "Create a new database file" << true << false << none;
    QTest::newRow("connect to server") << "connectServerAction"
                                       << "Connect to &Server..."
                                       << "Open a database on a PostgreSQL server" << true << false << none;
    // Hidden while its list is empty; Qt reports a hidden action as disabled.
    QTest::newRow("clear database history") << "clearDatabaseHistoryAction"
                                            << "Clear Database &History"
                                            << "Clear database history" << false << false << none;
    // Enabled at once: the start-up store is open (see startStore for the others).
    QTest::newRow("choose directory") << "chooseDirectoryAction"
                                      << "&Choose Scan Directory"
                                      << "Scan Files in Directory" << true << false << none;
    QTest::newRow("scan system directories") << "scanSystemDirectoriesAction"
                                             << "&Scan System Directories"
                                             << "Scan system directories" << true << false << none;
    QTest::newRow("scan baseline") << "scanBaselineAction"
                                   << "Scan &Baseline"
                                   << "Scan the roots stored with the baseline, with its exclusion rules and options"
                                   << true << false << none;
    QTest::newRow("check against baseline")
        << "checkBaselineAction"
        << "Chec&k Against Baseline"
        << "List what differs from the baseline without changing it, to accept findings one by one" << true << false
        << none;
    QTest::newRow("clear directory history") << "clearDirectoryHistoryAction"
                                             << "Clear Directory &History"
                                             << "Clear directory history" << false << false << none;
    QTest::newRow("options") << "optionsAction"
                             << "&Options..."
                             << "Set Configuration Options" << true << false << none;
    QTest::newRow("file details") << "fileDetailsAction"
                                  << "File &Details"
                                  << "Show the details of the selected file, or hide them" << true << false << none;
    QTest::newRow("about") << "aboutAction"
                           << "&About VESKA"
                           << "Show the application's About box" << true << false << none;
    QTest::newRow("exit") << "exitAction"
                          << "E&xit"
                          << "Exit the application" << true << false << int(QKeySequence::Quit);
}

// Checks one action per row, each on a newly built window, so a state changed by one action cannot
// affect the next row.
void TestMainWindow::actions()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, tip);
    QFETCH(bool, enabled);
    QFETCH(bool, hasIcon);
    QFETCH(int, standardKey);

    window = makeWindow();
    QAction* a = action(name.toLatin1().constData());
    QVERIFY(a);
    QCOMPARE(a->text(), text);
    QCOMPARE(a->statusTip(), tip);
    QCOMPARE(a->isEnabled(), enabled);
    QCOMPARE(!a->icon().isNull(), hasIcon);
    // The expected keys are asked from Qt instead of being spelled out, because the bindings of a
    // standard key differ between platforms. An action without a standard key must have no
    // shortcut at all.
    if (standardKey >= 0)
        QCOMPARE(a->shortcuts(), QKeySequence::keyBindings(QKeySequence::StandardKey(standardKey)));
    else
        QVERIFY(a->shortcuts().isEmpty());
}

// Compares the complete contents of the four menus in order, so an entry that is added, moved or
// renamed has to be entered here too. Hidden actions are listed as well, since QMenu::actions()
// does not leave them out.
void TestMainWindow::menus()
{
    window = makeWindow();
    auto* bar = window->findChild<QMenuBar*>(QStringLiteral("mainMenuBar"));
    QVERIFY(bar);
    QStringList titles;
    for (QAction* a : bar->actions())
        titles << a->text();
    QCOMPARE(titles, (QStringList{"&File", "&View", "&Tools", "&Help"}));

    // Turns a menu into a list of object names. A separator without a name becomes "-", while
    // databaseSeparator and directorySeparator keep theirs, because firstStartDefaults() looks
    // them up to check that they are hidden.
    auto names = [](QMenu* menu) {
        QStringList list;
        for (QAction* a : menu->actions())
            list << (a->isSeparator() && a->objectName().isEmpty() ? QStringLiteral("-") : a->objectName());
        return list;
    };
    QStringList file{"openDatabaseAction", "newDatabaseAction", "connectServerAction", "databaseSeparator",
                     "clearDatabaseHistoryAction"};
    QStringList tools{
        "scanBaselineAction",          "checkBaselineAction",   "showJournalAction",  "-",
        "scanSystemDirectoriesAction", "chooseDirectoryAction", "directorySeparator", "clearDirectoryHistoryAction"};
    // The five history entries of both menus exist from the start, numbered 1 to 5, even while
    // there is no history to put in them.
    for (int i = 1; i <= 5; ++i) {
        file << QStringLiteral("recentDatabaseAction%1").arg(i);
        tools << QStringLiteral("recentDirectoryAction%1").arg(i);
    }
    // Appended after the loop because the history entries stand between the clear action and this
    // last separator.
    file << "-"
         << "exitAction";
    tools << "-"
          << "optionsAction";
    QCOMPARE(names(window->findChild<QMenu*>(QStringLiteral("fileMenu"))), file);
    QCOMPARE(names(window->findChild<QMenu*>(QStringLiteral("toolsMenu"))), tools);
    QCOMPARE(names(window->findChild<QMenu*>(QStringLiteral("viewMenu"))), QStringList{"fileDetailsAction"});
    QCOMPARE(names(window->findChild<QMenu*>(QStringLiteral("helpMenu"))), QStringList{"aboutAction"});
}

// Pins the structure by object names as well as the look, since other tests find the splitter, the
// groups and the actions by the same names.
void TestMainWindow::layoutAndLook()
{
    window = makeWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("start.db \u2014 VESKA Dozu"));
    QCOMPARE(window->styleSheet(), QStringLiteral("QGroupBox{font-weight: bold;}"));
    QVERIFY(!window->windowIcon().isNull());
    // An image that cannot be loaded has the size 0 by 0, so these two lines also fail when a
    // resource is missing from the binary.
    QCOMPARE(QImage(QStringLiteral(":/images/logo.png")).size(), QSize(1024, 1024));
    QCOMPARE(QImage(QStringLiteral(":/images/database.png")).size(), QSize(32, 32));

    // The menu bar sits inside the central layout, not in the main window's own area.
    QLayout* layout = window->centralWidget()->layout();
    QVERIFY(layout);
    QCOMPARE(layout->menuBar(), window->findChild<QMenuBar*>(QStringLiteral("mainMenuBar")));
    // The menu bar does not count as an item of the layout, so the splitter is expected to be the
    // only entry. The loop relies on every item being a widget; a spacer or nested layout has no
    // widget to name.
    QStringList items;
    for (int i = 0; i < layout->count(); ++i)
        items << layout->itemAt(i)->widget()->objectName();
    QCOMPARE(items, (QStringList{"statusDetailsSplitter"}));
    // The filters and table above, the details below, sharing the height through a splitter.
    auto* splitter = window->findChild<QSplitter*>(QStringLiteral("statusDetailsSplitter"));
    QCOMPARE(splitter->orientation(), Qt::Vertical);
    QCOMPARE(splitter->count(), 2);
    QCOMPARE(splitter->widget(0)->objectName(), QStringLiteral("statusTableView"));
    QCOMPARE(splitter->widget(1)->objectName(), QStringLiteral("fileDetailsGroup"));
    // Both groups must share one parent, the splitter's upper pane, so that dragging the handle
    // resizes filters and table together.
    QStringList above;
    for (const char* name : {"statusFiltersGroup", "fileStatusGroup"})
        above << window->findChild<QGroupBox*>(QLatin1String(name))->parentWidget()->objectName();
    QCOMPARE(above, (QStringList{"statusTableView", "statusTableView"}));
    QCOMPARE(window->findChild<QGroupBox*>(QStringLiteral("statusFiltersGroup"))->title(),
             QStringLiteral("Status Filters"));
    QCOMPARE(window->findChild<QGroupBox*>(QStringLiteral("fileStatusGroup"))->title(), QStringLiteral("File Status"));
    QCOMPARE(window->findChild<QGroupBox*>(QStringLiteral("fileDetailsGroup"))->title(),
             QStringLiteral("File Details"));
}

// With the settings cleared by init(), what shows here are the built-in defaults. The start-up
// database counts as not opened by the user: the window's file path stays empty and nothing enters
// the history.
void TestMainWindow::firstStartDefaults()
{
    window = makeWindow();
    QCOMPARE(window->size(), QSize(1200, 600));
    QCOMPARE(window->pos(), QPoint(200, 200));
    QVERIFY(!window->isMaximized());
    QVERIFY(window->isVisible());
    QVERIFY(window->windowFilePath().isEmpty());
    // The clear actions and their separators are hidden with the empty history, so the menus do
    // not show a separator with nothing below it. The name is passed as the message to tell which
    // one failed.
    for (const char* name :
         {"databaseSeparator", "directorySeparator", "clearDatabaseHistoryAction", "clearDirectoryHistoryAction"})
        QVERIFY2(!action(name)->isVisible(), name);
    for (int i = 1; i <= 5; ++i) {
        QVERIFY(!window->findChild<QAction*>(QStringLiteral("recentDatabaseAction%1").arg(i))->isVisible());
        QVERIFY(!window->findChild<QAction*>(QStringLiteral("recentDirectoryAction%1").arg(i))->isVisible());
    }
    // The empty table says where to begin, in the words of the menus themselves.
    const auto entry = [this](const char* menu, const char* name) {
        // Builds the path as a user reads it: the title "&Tools" and the text "&Choose Scan
        // Directory" become "Tools → Choose Scan Directory" once the & signs are removed. Renaming
        // a menu or an action therefore fails here until the hint follows.
        QString text =
            window->findChild<QMenu*>(QLatin1String(menu))->title() + QStringLiteral(" \u2192 ") + action(name)->text();
        return text.remove(QLatin1Char('&'));
    };
    auto* hint = window->findChild<QLabel*>(QStringLiteral("emptyTableHint"));
    QVERIFY(hint && hint->isVisible());
    QVERIFY2(hint->text().contains(entry("toolsMenu", "chooseDirectoryAction")), qPrintable(hint->text()));
    QVERIFY2(hint->text().contains(entry("fileMenu", "openDatabaseAction")), qPrintable(hint->text()));
}

// Opens a database, changes the geometry, closes, checks the stored values, and then checks that a
// second window takes them over.
void TestMainWindow::settingsRoundTrip()
{
    const QString db = tree->path(QStringLiteral("kept.db"));
    QVERIFY(makeDatabase(db));
    window = makeWindow();
    // Called by name through the meta-object system, so openDatabase must stay a slot or invokable
    // method taking a QString. The check proves only that the method was found and called, not
    // that the database opened; the stored path further down shows that. On the same thread the
    // call has finished when this returns.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, db)));
    window->resize(900, 500);
    window->move(120, 80);
    window->close();
    {
        // Read after close() but before the window is destroyed, so the values must come from the
        // close itself. The block ends this QSettings object before the second window is built.
        QSettings s;
        s.beginGroup(QStringLiteral("MainWindow"));
        QCOMPARE(s.value(QStringLiteral("size")).toSize(), QSize(900, 500));
        QCOMPARE(s.value(QStringLiteral("pos")).toPoint(), QPoint(120, 80));
        QCOMPARE(s.value(QStringLiteral("maximized")).toBool(), false);
        QCOMPARE(s.value(QStringLiteral("currentDatabase")).toString(), db);
        QVERIFY(!s.value(QStringLiteral("state")).toByteArray().isEmpty());
    }
    // The first window must be gone before the next is built: assigning to the pointer directly
    // would construct the new window while the old one still existed.
    window.reset();

    window = makeWindow();
    QCOMPARE(window->size(), QSize(900, 500));
    QCOMPARE(window->pos(), QPoint(120, 80));
    // The file path holds the full path, whereas the title shows the file name only.
    QCOMPARE(window->windowFilePath(), db);
    QVERIFY(action("scanSystemDirectoriesAction")->isEnabled());
}

// A key that is present but empty must count the same as a missing key: the window stays on the
// start-up database, and no empty entry gets into the recent list.
void TestMainWindow::savedEmptyDatabaseIsIgnored()
{
    // The temporary QSettings object is destroyed at the end of the statement, so the value is in
    // place before the window is built.
    QSettings().setValue(QStringLiteral("MainWindow/currentDatabase"), QString());
    window = makeWindow();
    QVERIFY(window->windowFilePath().isEmpty());
    QCOMPARE(window->windowTitle(), QStringLiteral("start.db \u2014 VESKA Dozu"));
    QVERIFY(QSettings().value(QStringLiteral("recentDBList")).toStringList().isEmpty());
}

// Reopening at start counts as opening: the file path is set and the database enters the recent
// list, unlike the start-up database.
void TestMainWindow::savedDatabaseIsReopened()
{
    const QString db = tree->path(QStringLiteral("saved.db"));
    QVERIFY(makeDatabase(db));
    QSettings().setValue(QStringLiteral("MainWindow/currentDatabase"), db);
    window = makeWindow();
    QCOMPARE(window->windowFilePath(), db);
    // The store given to the constructor was replaced by one on the saved file.
    QVERIFY(window->currentDataModel());
    QCOMPARE(QString::fromStdString(window->currentDataModel()->localFile()), QFileInfo(db).absoluteFilePath());
    QCOMPARE(QSettings().value(QStringLiteral("recentDBList")).toStringList(), QStringList{db});
}

// The flag must survive a full cycle: read when the window is built, and written again as true
// when it is closed.
void TestMainWindow::maximizedIsRestored()
{
    QSettings s;
    s.setValue(QStringLiteral("MainWindow/maximized"), true);
    s.setValue(QStringLiteral("MainWindow/size"), QSize(700, 400));
    s.sync();
    window = makeWindow();
    // The state is a set of flags, so the bit is tested instead of comparing the whole value.
    QVERIFY(window->windowState() & Qt::WindowMaximized);
    window->close();
    QCOMPARE(QSettings().value(QStringLiteral("MainWindow/maximized")).toBool(), true);
}

void TestMainWindow::settingsWrittenOnceOnClose()
{
    window = makeWindow();
    window->resize(640, 480);
    window->close();
    QCOMPARE(QSettings().value(QStringLiteral("MainWindow/size")).toSize(), QSize(640, 480));
    // Destroying the window after the close writes nothing more.
    QSettings().setValue(QStringLiteral("MainWindow/size"), QSize(1, 1));
    // The 1 by 1 written above is a marker the window would not save itself. If the destructor
    // saved again, the value would turn back into 640 by 480.
    window.reset();
    QCOMPARE(QSettings().value(QStringLiteral("MainWindow/size")).toSize(), QSize(1, 1));
}

// The counterpart of settingsWrittenOnceOnClose() for the exit action, which must save at the
// moment it is triggered.
void TestMainWindow::settingsWrittenOnceOnExit()
{
    window = makeWindow();
    window->resize(660, 440);
    window->move(30, 40);
    action("exitAction")->trigger();
    QSettings s;
    QCOMPARE(s.value(QStringLiteral("MainWindow/size")).toSize(), QSize(660, 440));
    QCOMPARE(s.value(QStringLiteral("MainWindow/pos")).toPoint(), QPoint(30, 40));
    QVERIFY(s.contains(QStringLiteral("MainWindow/state")));
    QVERIFY(s.contains(QStringLiteral("MainWindow/maximized")));
    QVERIFY(s.contains(QStringLiteral("MainWindow/currentDatabase")));
    // On the exit path the window is destroyed without a close event.
    QSettings().setValue(QStringLiteral("MainWindow/size"), QSize(2, 2));
    // The same marker method, here with 2 by 2: a second save would bring 660 by 440 back.
    window.reset();
    QCOMPARE(QSettings().value(QStringLiteral("MainWindow/size")).toSize(), QSize(2, 2));
}

// Rows differ in what the window is given at start. The %1 in a message stands for the database
// path, which is not known until the temporary tree exists, so startStore() fills it in.
void TestMainWindow::startStore_data()
{
    // "open", "read-only" (opened for reading only), "garbage" (a file that is
    // no database) or "None"
    QTest::addColumn<QString>("store");
    QTest::addColumn<bool>("scansEnabled");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message"); // what the status bar says at start

    QTest::newRow("default database open")
        << "open" << true << QStringLiteral("start.db \u2014 VESKA Dozu") << QString();
    // Marked from the start, not once a scan has failed to write.
    QTest::newRow("default database read-only")
        << "read-only" << true << QStringLiteral("start.db (read-only) \u2014 VESKA Dozu") << QString();
    // Nothing to scan into: the window says why the entries are off.
    QTest::newRow("default database unusable")
        << "garbage" << false << QStringLiteral("VESKA Dozu")
        << "The database %1 could not be opened (file is not a database): open or create one from the File menu to "
           "scan.";
    QTest::newRow("no store") << "None" << false << QStringLiteral("VESKA Dozu")
                              << "No database is open: open or create one from the File menu to scan.";
}

// Builds the window by hand instead of through makeWindow(), because the rows need another name or
// another store mode.
void TestMainWindow::startStore()
{
    QFETCH(QString, store);
    QFETCH(bool, scansEnabled);
    QFETCH(QString, title);
    QFETCH(QString, message);

    QString name = store == QLatin1String("None") ? store : startDb();
    if (store == QLatin1String("garbage")) {
        // 4096 bytes of "x" put an existing file at the start-up path that is not a database, so
        // opening it must fail with the reason quoted in the expected message.
        QVERIFY(!tree->writeFile(QStringLiteral("start.db"), QByteArray(4096, 'x')).isEmpty());
    }
    // The file is made beforehand for this row, so that the read-only store has a database to
    // open.
    const bool readOnly = store == QLatin1String("read-only");
    if (readOnly)
        QVERIFY(makeDatabase(name));
    window = std::make_unique<MainWindow>(
        createDataModel(name.toStdString(), readOnly ? StoreMode::ReadOnly : StoreMode::ReadWrite), name);
    QCOMPARE(action("chooseDirectoryAction")->isEnabled(), scansEnabled);
    QCOMPARE(action("scanSystemDirectoriesAction")->isEnabled(), scansEnabled);
    QCOMPARE(window->windowTitle(), title);
    // arg() is applied only where the text has a place marker, because QString prints a warning
    // when there is none.
    QCOMPARE(window->statusBar()->currentMessage(),
             message.contains(QStringLiteral("%1")) ? message.arg(name) : message);
    // The label is expected to exist in every row and only its visibility to change, so the same
    // pointer serves for the second check after good.db has been opened.
    auto* mark = window->findChild<QLabel*>(QStringLiteral("readOnlyMark"));
    QVERIFY(mark);
    QCOMPARE(mark->isVisible(), readOnly);
    // Opening a usable database makes the window whole in every case.
    const QString good = tree->path(QStringLiteral("good.db"));
    QVERIFY(makeDatabase(good));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, good)));
    QVERIFY(action("chooseDirectoryAction")->isEnabled());
    QCOMPARE(window->windowTitle(), QStringLiteral("good.db \u2014 VESKA Dozu"));
    QVERIFY(!mark->isVisible());
}

void TestMainWindow::titleNamesDatabase_data()
{
    QTest::addColumn<QStringList>("opened"); // names opened in turn under the temporary directory
    QTest::addColumn<QString>("title");

    QTest::newRow("nothing opened: the start-up database")
        << QStringList() << QStringLiteral("start.db \u2014 VESKA Dozu");
    QTest::newRow("an opened database, by file name only")
        << QStringList{"sub/kept.db"} << QStringLiteral("kept.db \u2014 VESKA Dozu");
    QTest::newRow("the last of several") << QStringList{"a.db", "b.db"} << QStringLiteral("b.db \u2014 VESKA Dozu");
    // A file that cannot be opened leaves the window, and its title, on the database it had.
    QTest::newRow("a failed open keeps the last")
        << QStringList{"a.db", "garbage.db"} << QStringLiteral("a.db \u2014 VESKA Dozu");
    QTest::newRow("no store after None") << QStringList{"a.db", "None"} << QStringLiteral("VESKA Dozu");
}

// Opens the databases of the row one after the other in a single window and looks at the title
// only at the end.
void TestMainWindow::titleNamesDatabase()
{
    QFETCH(QStringList, opened);
    QFETCH(QString, title);

    // Made up front because the row with "sub/kept.db" creates its database inside this directory.
    QVERIFY(!tree->makeDir(QStringLiteral("sub")).isEmpty());
    QVERIFY(!tree->writeFile(QStringLiteral("garbage.db"), QByteArray(4096, 'x')).isEmpty());

    window = makeWindow();
    ModalCatcher catcher; // the failed open's box
    for (const QString& name : opened) {
        const QString path = name == QLatin1String("None") ? name : tree->path(name);
        // Databases are created on demand, but garbage.db already exists and so stays unusable.
        // For "a.db", "garbage.db" the first is created and opened, the second fails, and the
        // title remains on a.db.
        if (name != QLatin1String("None") && !QFileInfo::exists(path))
            QVERIFY(makeDatabase(path));
        QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, path)));
    }
    QCOMPARE(window->windowTitle(), title);
}

// Needs a database with one row, a shown window and a selection before the splitter has two real
// sizes to save.
void TestMainWindow::splitterIsRestored()
{
    {
        // A file to select: the details show (and the split counts) only then.
        std::unique_ptr<DataModel> store(createDataModel(startDb().toStdString()));
        // Written inside its own block so that this store is closed before the window opens the
        // same file.
        std::unique_ptr<FileInfo> info(createFileInfo("/data/a.txt"));
        info->setFileHash("hash-a");
        info->setStatus("New");
        store->addFile(*info, "hash-a");
    }
    // Looks the table up through the member at each call, so it works for the second window as
    // well as the first.
    const auto selectFirstRow = [this] { window->findChild<QTableView*>(QStringLiteral("statusTable"))->selectRow(0); };
    window = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* splitter = window->findChild<QSplitter*>(QStringLiteral("statusDetailsSplitter"));
    selectFirstRow();
    // Retried because the details pane may get its height only after events have been processed.
    // value(1) gives 0 instead of failing if there is no second entry.
    QTRY_VERIFY(splitter->sizes().value(1) > 0);
    const int total = splitter->sizes().value(0) + splitter->sizes().value(1);
    QVERIFY(total > 300);
    // Halves: neither the default share (3 to 2) nor below either pane's minimum.
    const QList<int> chosen{total / 2, total - total / 2};
    splitter->setSizes(chosen);
    QCOMPARE(splitter->sizes(), chosen);
    window->close();
    QVERIFY(!QSettings().value(QStringLiteral("MainWindow/splitter")).toByteArray().isEmpty());
    window.reset();

    window = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    selectFirstRow();
    // The row has to be selected again first, since the selection decides whether the details take
    // any height. Equal pixel sizes also require that the window comes back at its old height.
    QTRY_COMPARE(window->findChild<QSplitter*>(QStringLiteral("statusDetailsSplitter"))->sizes(), chosen);
}

void TestMainWindow::minimumSize()
{
    window = makeWindow();
    const QSize minimum = window->minimumSize();
    QVERIFY(minimum.width() > 0 && minimum.height() > 0);
    // Still usable on a small screen.
    QVERIFY(minimum.width() <= 800 && minimum.height() <= 500);
    // Qt raises a smaller request to the minimum, so the result must equal it exactly. Other tests
    // resize down to 640 wide and 440 high and compare exact sizes, so they too fail if the
    // minimum grows beyond that.
    window->resize(100, 80);
    QCOMPARE(window->size(), minimum);
}

// Rows give the saved rectangle, the free area of a screen and the expected result. The size is
// settled first, then the position.
void TestMainWindow::fitToArea_data()
{
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("placed");

    const QRect screen(0, 0, 1280, 800);
    const QSize minimum(640, 400);
    Q_UNUSED(minimum)
    QTest::newRow("fits: unchanged") << QRect(50, 200, 1200, 500) << screen << QRect(50, 200, 1200, 500);
    // With a width of 1000 on a 1280 wide screen the left edge can be at most 1280 - 1000 = 280,
    // so 600 becomes 280; the height fits and y stays 100.
    QTest::newRow("past the right edge: moved left")
        << QRect(600, 100, 1000, 500) << screen << QRect(280, 100, 1000, 500);
    // The size is cut from 2400 by 1400 to 1280 by 800. It then fills the screen, which leaves 0,0
    // as the only position.
    QTest::newRow("saved on a larger screen: cut and moved")
        << QRect(1500, 900, 2400, 1400) << screen << QRect(0, 0, 1280, 800);
    QTest::newRow("above and left of the screen: moved in")
        << QRect(-300, -50, 800, 500) << screen << QRect(0, 0, 800, 500);
    // The area starts at x = 1920 and ends at 3200, so the largest left edge for a width of 800 is
    // 2400. The offset of the area has to be part of the sum.
    QTest::newRow("a second screen to the right")
        << QRect(3000, 100, 800, 500) << QRect(1920, 0, 1280, 1024) << QRect(2400, 100, 800, 500);
    QTest::newRow("free area below a panel")
        << QRect(0, 0, 800, 500) << QRect(0, 32, 1280, 768) << QRect(0, 32, 800, 500);
    // The minimum wins over the screen; the top left corner stays on it.
    QTest::newRow("screen smaller than the minimum")
        << QRect(100, 100, 1200, 600) << QRect(0, 0, 600, 300) << QRect(0, 0, 640, 400);
}

// Tests the calculation on its own, with areas that need not match the screen of the machine. The
// leading :: is required, because the test method of the same name hides the free function.
void TestMainWindow::fitToArea()
{
    QFETCH(QRect, saved);
    QFETCH(QRect, available);
    QFETCH(QRect, placed);
    QCOMPARE(::fitToArea(saved, available, QSize(640, 400)), placed);
}

void TestMainWindow::savedGeometryFitsScreen_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("pos");
    QTest::newRow("from a larger screen") << QSize(3000, 2000) << QPoint(2500, 1500);
    QTest::newRow("off the left and top") << QSize(900, 500) << QPoint(-700, -400);
    QTest::newRow("the default") << QSize(1200, 600) << QPoint(200, 200);
}

// Checks the same placement on the real screen, from saved settings to the shown window. The size
// of that screen is unknown, so the checks are stated relative to its available area.
void TestMainWindow::savedGeometryFitsScreen()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, pos);
    QSettings s;
    s.setValue(QStringLiteral("MainWindow/size"), size);
    s.setValue(QStringLiteral("MainWindow/pos"), pos);
    s.sync();
    window = makeWindow();
    // The frame is known only once the window system has shown the window, so the geometry is read
    // after this wait.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QRect available = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4 outside %5x%6")
                                                       .arg(frame.x())
                                                       .arg(frame.y())
                                                       .arg(frame.width())
                                                       .arg(frame.height())
                                                       .arg(available.width())
                                                       .arg(available.height())));
    // A window that fits is left where it was saved.
    if (available.contains(QRect(pos, size))) {
        QCOMPARE(window->pos(), pos);
        QCOMPARE(window->size(), size);
    }
}

void TestMainWindow::errorBox()
{
    // A name that would read as markup: the box shows it as written.
    const QString bad = tree->writeFile(QStringLiteral("<b>bad</b>.db"), QByteArray(4096, 'x'));
    QVERIFY(!bad.isEmpty());
    window = makeWindow();
    // Must exist before the call that raises the box, since it records the boxes that appear while
    // it lives.
    ModalCatcher catcher;
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, bad)));
    // Checked before boxes[0] is used; a failed comparison returns from the function, so an empty
    // list is not indexed.
    QCOMPARE(catcher.boxes.size(), 1);
    // A warning, not the About box's logo, under a title that says what failed.
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("Could Not Open Database"));
    QCOMPARE(catcher.boxes[0].format, Qt::PlainText);
    QCOMPARE(catcher.boxes[0].text, QStringLiteral("Could not open database %1: file is not a database").arg(bad));
}

// Pins the exact form of the text resource, because aboutBox() and the dialog build on its %1
// marker and its markup.
void TestMainWindow::aboutResourceForm()
{
    QFile file(QStringLiteral(":/data/about.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QList<QByteArray> lines = bytes.split('\n');
    // Seven line ends give eight parts. A line end after the last line would add a ninth, empty
    // part. Splitting at \n leaves the \r on the first seven, which is why the comparisons below
    // include it.
    QCOMPARE(lines.size(), 8);
    for (int i = 0; i < 7; ++i)
        QVERIFY2(lines[i].endsWith('\r'), qPrintable(QStringLiteral("line %1 lacks CR LF").arg(i + 1)));
    QVERIFY(!bytes.endsWith('\n') && !bytes.endsWith('\r'));
    QVERIFY(lines[0].startsWith("<b>VESKA</b> Dozu"));
    QVERIFY(lines[0].endsWith(".<br>\r"));
    QCOMPARE(lines[1], QByteArray("<center>\r"));
    // The version is filled in from the build.
    QCOMPARE(lines[2], QByteArray("VESKA Version %1<br>\r"));
    QVERIFY(lines[3].endsWith("<br>\r"));
    QCOMPARE(lines[4], QByteArray("Contact:<br>\r"));
    QVERIFY(lines[5].endsWith("<br>\r") && lines[6].endsWith("<br>\r"));
    QCOMPARE(lines[7], QByteArray("</center>"));
    // Plain ASCII reads the same as Latin-1 and UTF-8, so the decoding used cannot change the
    // text. The cast matters where char is signed: the byte 0xE9 would be -23 there and pass the
    // test for being below 128.
    for (char c : bytes)
        QVERIFY(static_cast<unsigned char>(c) < 128);
}

// Builds the expected text from the same resource, so wording may change without touching this
// test, as long as the version line stays.
void TestMainWindow::aboutBox()
{
    window = makeWindow();
    QFile file(QStringLiteral(":/data/about.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The line ends are dropped because the box is expected to show the text without them; the
    // visible breaks come from the br tags.
    const QString expected = QString::fromLatin1(file.readAll())
                                 .remove(QLatin1Char('\r'))
                                 .remove(QLatin1Char('\n'))
                                 .replace(QStringLiteral("%1"), QStringLiteral(VESKA_VERSION));
    QVERIFY(expected.contains(QStringLiteral("VESKA Version " VESKA_VERSION "<br>")));

    ModalCatcher catcher;
    // Triggered twice to show that the second box gets the same complete text, with the version
    // filled in again.
    action("aboutAction")->trigger();
    action("aboutAction")->trigger();
    QCOMPARE(catcher.boxes.size(), 2);
    for (const ModalCatcher::Box& box : catcher.boxes) {
        QCOMPARE(box.title, QStringLiteral("VESKA Dozu"));
        QCOMPARE(box.text, expected);
        QVERIFY(Qt::mightBeRichText(box.text));
    }

    // The program names its version at start-up; the box shows that one.
    QCoreApplication::setApplicationVersion(QStringLiteral("7.8.9"));
    action("aboutAction")->trigger();
    // Reset before the comparisons, because a failing one returns at once and would leave 7.8.9
    // set for whatever runs later in the same process.
    QCoreApplication::setApplicationVersion(QString());
    QCOMPARE(catcher.boxes.size(), 3);
    QVERIFY2(catcher.boxes[2].text.contains(QStringLiteral("VESKA Version 7.8.9<br>")),
             qPrintable(catcher.boxes[2].text));
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header; without it the class would lack its meta-object code and the program would not
// link.
VESKA_WINDOW_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
