/*
 * Drives a MainWindow through opening databases and answering file dialogs, then compares the menu
 * entries it shows with the lists it keeps in QSettings. For each test, and for each data row,
 * init() clears the settings, makes a temporary tree the working directory and builds a window on
 * start.db; cleanup() undoes this in reverse. Databases are opened either through open(), which
 * calls the window's slot by name, or by triggering menu actions, with answerDialog() playing the
 * user where a file dialog appears. Several tests replace the window halfway, because a new one
 * takes its lists from the settings as a later run would.
 */
#include "app/mainwindow.h"
#include "guitestsupport.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QStatusBar>
#include <QTableView>
#include <QtTest>

#include <memory>

// Opening databases and the two recent lists with their menu entries.
class TestRecentLists : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openRecordsAndEnablesScans();
    void moveToFront_data();
    void moveToFront();
    void sixthEntryDropsOldest();
    void variantsAreDistinct();
    void longStoredListShowsFive();
    void absentKeyHidesEverything();
    void clearKeepsCurrentDatabase();
    void clearWithNothingRecordedEmptiesList();
    void recentEntryOpensItsDatabase();
    void unopenableDatabaseIsReported();
    void noneLeavesWindowWithoutStore();
    void dialogsStartInTheLastFolder_data();
    void dialogsStartInTheLastFolder();

private:
    void open(const QString& name);
    // Triggers the action named action and answers its file dialog with pick
    // (rejects it when pick is empty); answers the folder it started in.
    QString answerDialog(const QString& action, const QString& pick);
    // Builds an absolute path inside the temporary tree and creates nothing, so a test can also
    // name a database that does not exist yet.
    QString db(const QString& name) const { return tree->path(name); }
    // Makes a fresh QSettings on each call, so the answer is what the window has written, not a
    // copy kept here. An absent key gives an empty list, the same as a stored empty one.
    QStringList stored(const char* key) const { return QSettings().value(QLatin1String(key)).toStringList(); }
    // Entries are numbered from 1, as their object names are. The action is looked up in the
    // current window on each call, so the answer stays right after a test replaces the window.
    QAction* recentDb(int i) const
    {
        return window->findChild<QAction*>(QStringLiteral("recentDatabaseAction%1").arg(i));
    }
    QStringList shownDatabases() const;

    // Lives from initTestCase() to the end of the run, while the tree and the window are made anew
    // for each test.
    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    // Declared after the tree, so that even without cleanup() the window would be destroyed before
    // the folder that holds its database.
    std::unique_ptr<MainWindow> window;
    // The working directory from before the first test. It is taken once, since init() later moves
    // the process into a tree that will be deleted.
    QString startDir;
};

void TestRecentLists::initTestCase()
{
    settings = std::make_unique<TestSettings>();
    startDir = QDir::currentPath();
}

void TestRecentLists::init()
{
    // Cleared before the window is built, because the window reads the recent lists when it is
    // constructed; entries of the test before would otherwise show up in this one.
    TestSettings::clear();
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    // Relative names resolve inside the temporary directory.
    QVERIFY(QDir::setCurrent(tree->path()));
    // start.db is handed over as a ready model and does not pass through openDatabase, so it is
    // not recorded: the first database a test opens becomes the sole entry of the list.
    window = std::make_unique<MainWindow>(createDataModel(db(QStringLiteral("start.db")).toStdString()));
}

void TestRecentLists::cleanup()
{
    // The window goes first, as it holds a database open inside the tree. The process then leaves
    // the tree, so that the folder being deleted is no longer its working directory.
    window.reset();
    QDir::setCurrent(startDir);
    tree.reset();
}

void TestRecentLists::open(const QString& name)
{
    // The window opens only databases that exist: each is made first, as
    // Create New Database would make it.
    if (name != QLatin1String("None") && !QFileInfo::exists(name))
        QVERIFY(makeDatabase(name));
    // Both the window and the test live in the main thread, so the slot has run to its end when
    // this returns and callers can compare at once. A failed QVERIFY in this helper marks the test
    // as failed but returns from the helper alone.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, name)));
}

QStringList TestRecentLists::shownDatabases() const
{
    QStringList shown;
    for (int i = 1; i <= 5; ++i) {
        // An action's visibility is a flag of its own, so this works whether or not the window is
        // on screen. Hidden entries are skipped: with two databases recorded, the answer has two
        // paths, in menu order.
        if (recentDb(i)->isVisible())
            shown << recentDb(i)->data().toString();
    }
    return shown;
}

void TestRecentLists::openRecordsAndEnablesScans()
{
    const QString a = db(QStringLiteral("a.db"));
    open(a);
    QCOMPARE(stored("recentDBList"), QStringList{a});
    // The ampersand makes the digit the entry's mnemonic key. The data holds the bare path, so the
    // entry can be opened without taking its text apart.
    QCOMPARE(recentDb(1)->text(), QStringLiteral("&1 ") + a);
    QCOMPARE(recentDb(1)->data().toString(), a);
    QVERIFY(window->findChild<QAction*>(QStringLiteral("databaseSeparator"))->isVisible());
    QVERIFY(window->findChild<QAction*>(QStringLiteral("clearDatabaseHistoryAction"))->isVisible());
    QVERIFY(window->findChild<QAction*>(QStringLiteral("chooseDirectoryAction"))->isEnabled());
    QVERIFY(window->findChild<QAction*>(QStringLiteral("scanSystemDirectoriesAction"))->isEnabled());
    QCOMPARE(window->windowFilePath(), a);
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Loaded database: ") + a);
}

void TestRecentLists::moveToFront_data()
{
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<QStringList>("expected");
    // The last name opened is the one under test. After a, b, c the list reads c, b, a; opening c
    // again finds it in front and must neither add it twice nor reorder the rest.
    QTest::newRow("already first stays unchanged") << QStringList{"a", "b", "c", "c"} << QStringList{"c", "b", "a"};
    // From c, b, a, opening a takes it from the end and puts it in front, which gives a, c, b: the
    // others keep their relative order.
    QTest::newRow("third moves to the front") << QStringList{"a", "b", "c", "a"} << QStringList{"a", "c", "b"};
    QTest::newRow("second moves to the front") << QStringList{"a", "b", "c", "b"} << QStringList{"b", "c", "a"};
}

void TestRecentLists::moveToFront()
{
    QFETCH(QStringList, opened);
    QFETCH(QStringList, expected);
    // A name that comes twice is made into a database the first time and merely opened again the
    // second, since open() leaves existing files alone.
    for (const QString& name : opened)
        open(db(name + QStringLiteral(".db")));
    QStringList paths;
    for (const QString& name : expected)
        paths << db(name + QStringLiteral(".db"));
    QCOMPARE(stored("recentDBList"), paths);
    QCOMPARE(shownDatabases(), paths);
}

void TestRecentLists::sixthEntryDropsOldest()
{
    QStringList newestFirst;
    for (int i = 1; i <= 6; ++i) {
        open(db(QStringLiteral("%1.db").arg(i)));
        newestFirst.prepend(db(QStringLiteral("%1.db").arg(i)));
    }
    // After six rounds the expected list runs from 6.db down to 1.db. The limit is five, so the
    // last element, 1.db, is the one that must have been dropped.
    newestFirst.removeLast();
    QCOMPARE(stored("recentDBList"), newestFirst);
    QCOMPARE(shownDatabases(), newestFirst);
    // Entry i shows element i - 1: entry 1 reads "&1 " and the path of 6.db, entry 5 reads "&5 "
    // and the path of 2.db.
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(recentDb(i)->text(), QStringLiteral("&%1 %2").arg(i).arg(newestFirst[i - 1]));
}

void TestRecentLists::variantsAreDistinct()
{
    // Relative names, resolved in the temporary working directory.
    const QStringList names{QStringLiteral("Case.db"), QStringLiteral("case.db"), QStringLiteral("sub/x.db"),
                            QStringLiteral("sub\\x.db")};
    // The folder must exist before sub/x.db can be made in it. The fourth name needs no folder:
    // where the slash alone separates folders, the backslash is an ordinary character of a file
    // name.
    QVERIFY(QDir().mkdir(QStringLiteral("sub")));
    for (const QString& name : names)
        open(name);
    // The names come back exactly as they were given, newest first. Paths are told apart as plain
    // text, so letter case and the kind of slash both count, and a relative name is not made
    // absolute.
    QCOMPARE(stored("recentDBList"), (QStringList{names[3], names[2], names[1], names[0]}));
}

void TestRecentLists::longStoredListShowsFive()
{
    // None of these seven files is created here, so the check below also shows that an entry is
    // listed without its file having to exist.
    QStringList seven;
    for (int i = 1; i <= 7; ++i)
        seven << db(QStringLiteral("old%1.db").arg(i));
    QSettings().setValue(QStringLiteral("recentDBList"), seven);
    // A second window stands in for the next start of the program: it is built from the settings
    // written just above, and the window of init() is destroyed once the new one is ready.
    window = std::make_unique<MainWindow>(createDataModel(db(QStringLiteral("start.db")).toStdString()));
    QCOMPARE(shownDatabases(), seven.mid(0, 5));
    // Shown as stored: the list itself is cut only when a path is next recorded.
    QCOMPARE(stored("recentDBList").size(), 7);
    // old7.db was stored but not shown. Recording it moves it to the front and cuts the list to
    // five: old7, old1, old2, old3, old4, while old5 and old6 fall off.
    open(seven[6]);
    QCOMPARE(stored("recentDBList"), (QStringList{seven[6]} + seven.mid(0, 4)));
}

void TestRecentLists::absentKeyHidesEverything()
{
    open(db(QStringLiteral("a.db")));
    // The key is removed behind the window's back. Opening b.db must then start from the settings
    // as they are; a list remembered in the window would bring a.db back.
    QSettings().remove(QStringLiteral("recentDBList"));
    open(db(QStringLiteral("b.db")));
    QCOMPARE(shownDatabases(), QStringList{db(QStringLiteral("b.db"))});
    QSettings().remove(QStringLiteral("recentDBList"));
    window = std::make_unique<MainWindow>(createDataModel(db(QStringLiteral("start.db")).toStdString()));
    QVERIFY(shownDatabases().isEmpty());
    QVERIFY(!window->findChild<QAction*>(QStringLiteral("databaseSeparator"))->isVisible());
    QVERIFY(!window->findChild<QAction*>(QStringLiteral("clearDatabaseHistoryAction"))->isVisible());
}

void TestRecentLists::clearKeepsCurrentDatabase()
{
    open(db(QStringLiteral("a.db")));
    open(db(QStringLiteral("b.db")));
    // The list reads b, a at this point and b.db is the open database, so clearing leaves one
    // entry, and the separator and the clear action stay visible with it.
    window->findChild<QAction*>(QStringLiteral("clearDatabaseHistoryAction"))->trigger();
    QCOMPARE(stored("recentDBList"), QStringList{db(QStringLiteral("b.db"))});
    QCOMPARE(shownDatabases(), QStringList{db(QStringLiteral("b.db"))});
    QVERIFY(window->findChild<QAction*>(QStringLiteral("databaseSeparator"))->isVisible());
    QVERIFY(window->findChild<QAction*>(QStringLiteral("clearDatabaseHistoryAction"))->isVisible());
}

void TestRecentLists::clearWithNothingRecordedEmptiesList()
{
    // Lists left by an earlier run, nothing recorded in this one.
    QSettings().setValue(QStringLiteral("recentDBList"), QStringList{db(QStringLiteral("x.db"))});
    QSettings().setValue(QStringLiteral("recentDirList"), QStringList{tree->path()});
    window = std::make_unique<MainWindow>(createDataModel(db(QStringLiteral("start.db")).toStdString()));
    // The slots are called by name because their menu actions are not what is tested. The window
    // was built on start.db without recording it, so there is no current entry to keep and both
    // lists end empty.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "clearDBHistory"));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "clearDirHistory"));
    QVERIFY(stored("recentDBList").isEmpty());
    QVERIFY(stored("recentDirList").isEmpty());
    QVERIFY(shownDatabases().isEmpty());
    QVERIFY(!window->findChild<QAction*>(QStringLiteral("recentDirectoryAction1"))->isVisible());
    QVERIFY(!window->findChild<QAction*>(QStringLiteral("clearDirectoryHistoryAction"))->isVisible());
}

void TestRecentLists::recentEntryOpensItsDatabase()
{
    open(db(QStringLiteral("a.db")));
    open(db(QStringLiteral("b.db")));
    // The list is b, a, so the second entry is a.db. Opening it from the menu counts as a normal
    // opening and moves it to the front.
    recentDb(2)->trigger();
    QCOMPARE(window->windowFilePath(), db(QStringLiteral("a.db")));
    QCOMPARE(stored("recentDBList"), (QStringList{db(QStringLiteral("a.db")), db(QStringLiteral("b.db"))}));
}

void TestRecentLists::unopenableDatabaseIsReported()
{
    const QString good = db(QStringLiteral("good.db"));
    open(good);
    // The file exists, so open() does not turn it into a database first. Its 4096 equal bytes lack
    // the header SQLite looks for, which makes the opening fail with SQLite's own message.
    const QString bad = tree->writeFile(QStringLiteral("garbage.db"), QByteArray(4096, 'x'));
    QVERIFY(!bad.isEmpty());

    // Must exist before open(bad), since the warning is modal and would otherwise wait for a user.
    ModalCatcher catcher;
    open(bad);
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("Could Not Open Database"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    QVERIFY2(catcher.boxes[0].text.contains(bad), qPrintable(catcher.boxes[0].text));
    QVERIFY2(catcher.boxes[0].text.contains(QStringLiteral("not a database")), qPrintable(catcher.boxes[0].text));
    const QString status = window->statusBar()->currentMessage();
    // The status bar has to name the file that failed without using the words of a successful
    // load.
    QVERIFY2(status.contains(bad) && !status.startsWith(QStringLiteral("Loaded database")), qPrintable(status));
    // The window stays on the database it had.
    QCOMPARE(window->windowFilePath(), good);
    QCOMPARE(stored("recentDBList"), QStringList{good});
    QVERIFY(window->currentDataModel() && window->currentDataModel()->isOpen());
}

void TestRecentLists::noneLeavesWindowWithoutStore()
{
    open(QStringLiteral("None"));
    QVERIFY(!window->currentDataModel());
    QCOMPARE(window->findChild<QTableView*>(QStringLiteral("statusTable"))->model()->rowCount(), 0);
    ModalCatcher catcher;
    // Called as a slot, not through the menu, so the refusal is reached whatever state the action
    // is in.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "scanSystemDirectories"));
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("Scan Not Started"));
    // Toggling a filter without a store asks nothing and shows nothing.
    window->findChild<QCheckBox*>(QStringLiteral("newCheckBox"))->toggle();
    QCOMPARE(catcher.boxes.size(), 1);
}

// The handler runs while the dialog is up inside trigger(), which returns once the dialog has
// closed; start is therefore filled in when it is returned. It stays null if no file dialog
// appeared.
QString TestRecentLists::answerDialog(const QString& action, const QString& pick)
{
    ModalCatcher catcher;
    QString start;
    catcher.onDialog = [&](QDialog* dialog) {
        auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
        // A start that is no longer null means the file dialog was already answered. Later
        // dialogs, and those that are not file dialogs, are rejected so that none can hold up the
        // test.
        if (!fileDialog || !start.isNull()) {
            dialog->reject();
            return;
        }
        // Read before anything below moves the dialog to another folder.
        start = fileDialog->directory().absolutePath();
        if (pick.isEmpty()) {
            dialog->reject();
            return;
        }
        if (fileDialog->fileMode() == QFileDialog::Directory)
            fileDialog->setDirectory(pick);
        fileDialog->selectFile(pick);
        // accept() is a protected slot of QFileDialog, so it is invoked by name. It is queued to
        // let this handler return before the dialog closes.
        QMetaObject::invokeMethod(fileDialog, "accept", Qt::QueuedConnection);
    };
    window->findChild<QAction*>(action)->trigger();
    return start;
}

void TestRecentLists::dialogsStartInTheLastFolder_data()
{
    // In the tree: dbs/a.db (a database) and data/ (a folder to scan). first
    // is answered with pick; second starts in expected (relative to the tree;
    // "~" for the home directory). removed: a folder removed between the two.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("pick");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Open after Open") << "openDatabaseAction"
                                     << "dbs/a.db"
                                     << ""
                                     << "openDatabaseAction"
                                     << "dbs";
    QTest::newRow("Open after Create") << "newDatabaseAction"
                                       << "made/b.db"
                                       << ""
                                       << "openDatabaseAction"
                                       << "made";
    QTest::newRow("Create after Open") << "openDatabaseAction"
                                       << "dbs/a.db"
                                       << ""
                                       << "newDatabaseAction"
                                       << "dbs";
    QTest::newRow("Choose Scan Directory after a scan") << "chooseDirectoryAction"
                                                        << "data"
                                                        << ""
                                                        << "chooseDirectoryAction"
                                                        << "data";
    // An empty expected path stands for the root of the tree, which init() made the working
    // directory. Databases and scanned folders are remembered apart, so scanning data must not
    // move the Open dialog.
    QTest::newRow("a scan leaves Open where it was") << "chooseDirectoryAction"
                                                     << "data"
                                                     << ""
                                                     << "openDatabaseAction"
                                                     << "";
    QTest::newRow("a database leaves Choose Scan Directory where it was") << "openDatabaseAction"
                                                                          << "dbs/a.db"
                                                                          << ""
                                                                          << "chooseDirectoryAction"
                                                                          << "~";
    QTest::newRow("the folder kept is gone: the working directory") << "newDatabaseAction"
                                                                    << "made/b.db"
                                                                    << "made"
                                                                    << "openDatabaseAction"
                                                                    << "";
    QTest::newRow("the folder scanned is gone: home") << "chooseDirectoryAction"
                                                      << "data"
                                                      << "data"
                                                      << "chooseDirectoryAction"
                                                      << "~";
}

void TestRecentLists::dialogsStartInTheLastFolder()
{
    QFETCH(QString, first);
    QFETCH(QString, pick);
    QFETCH(QString, removed);
    QFETCH(QString, second);
    QFETCH(QString, expected);
    tree->makeDir(QStringLiteral("dbs"));
    tree->makeDir(QStringLiteral("made"));
    tree->makeDir(QStringLiteral("data"));
    QVERIFY(makeDatabase(db(QStringLiteral("dbs/a.db"))));
    // Turns the expected column into a full path: "dbs" becomes the folder dbs in the tree, "~"
    // the home directory, which lies outside the tree.
    const auto where = [this](const QString& relative) {
        return relative == QLatin1String("~") ? QDir::homePath() : tree->path(relative);
    };

    // At first each starts where it always did.
    const QString defaultStart = first == QLatin1String("chooseDirectoryAction") ? QDir::homePath() : tree->path();
    QCOMPARE(answerDialog(first, db(pick)), defaultStart);
    QVERIFY(window->currentDataModel() && window->currentDataModel()->isOpen());
    // After a database dialog the open database lies in the folder about to go, so the window is
    // first moved to dbs/a.db. This goes through the slot, not a dialog, and must not count as the
    // last folder: the row that removes made expects the working directory afterwards, not dbs.
    if (!removed.isEmpty()) {
        if (first != QLatin1String("chooseDirectoryAction"))
            QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, db("dbs/a.db"))));
        QVERIFY(tree->remove(removed));
    }
    // The empty pick rejects the second dialog: its starting folder is all that matters, and
    // nothing more is opened or scanned.
    QCOMPARE(answerDialog(second, QString()), where(expected));
}

VESKA_WINDOW_TEST_MAIN(TestRecentLists)
#include "tst_recentlists.moc"
