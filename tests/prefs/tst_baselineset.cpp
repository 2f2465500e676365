/*
 * Operates the configuration panel's baseline page through its widgets and compares what was
 * stored with the set expected. For each test, init() makes a new directory, database and panel;
 * the test then fills the database through storeSet() or addRecords(), hands a store to
 * showPanel(), and clicks and types. Those helpers and readSet() open stores of their own on the
 * same database file, so results are read from the database and not from the panel's state. The
 * panel works on a plain pointer to the store, which therefore has to outlive the panel or be
 * taken from it first.
 */
#include "../app/guitestsupport.h"
#include "fileinfo/filename.h"
#include "prefs/baselineseteditor.h"
#include "prefs/configurationpanel.h"
#include "scan/excluderules.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "storeengines.h"
#include "temptree.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <memory>

// The baseline set in the Options dialog: read from a real store, edited,
// written back by OK only, with every pattern checked as it is added and a
// preview of what the pattern typed would leave out of the stored files.
class TestBaselineSet : public QObject
{
    Q_OBJECT

private slots:
    // Runs once for all tests; init() clears the settings again before each of them.
    void initTestCase();
    void init();
    void cleanup();

    void showsStoredSet();
    void savesEditedSet();
    void savesOnEitherEngine_data();
    void savesOnEitherEngine();
    void cancelStoresNothing();
    void malformedPatternIsRefused_data();
    void malformedPatternIsRefused();
    void preview_data();
    void preview();
    void previewIsBounded();
    void readOnlyStoreShowsSetOnly();
    void withoutStoreNothingCanChange();
    void runningScanHoldsTheSet();

private:
    // Every call opens a further store on the same file, apart from the one in the store field.
    // The caller owns it, and dropping it closes it.
    std::unique_ptr<DataModel> openStore(StoreMode mode = StoreMode::ReadWrite) const
    {
        return createDataModel(dbPath.toStdString(), mode);
    }
    void storeSet(const BaselineSet& set) const;
    // The store lives just for this one expression and the set is returned by value. An empty
    // optional means that no set has been stored, which differs from a stored set with empty
    // lists.
    std::optional<BaselineSet> readSet() const { return openStore()->baselineSet(); }
    void addRecords(const std::vector<std::string>& paths, const std::string& status = "New") const;
    void showPanel(DataModel* store);
    QStringList items(const char* list) const;
    // Finds a widget by object name and type. A missing one ends the run with its name, so callers
    // need no null check. The widget still belongs to the panel.
    template <typename T> T* child(const char* name) const
    {
        T* found = panel->findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("no %s", name);
        return found;
    }
    void typePattern(const QString& text) const;

    // Kept for the whole run, unlike the fields below, which are made again or dropped between
    // tests.
    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    QString dbPath;
    // The store handed to the panel in most tests. It is a field so that it lasts until cleanup()
    // has deleted the panel.
    std::unique_ptr<DataModel> store;
    std::unique_ptr<QWidget> parent;
    // Owned by parent, which deletes it as its child; not to be deleted here.
    ConfigurationPanel* panel = nullptr;
};

void TestBaselineSet::initTestCase()
{
    settings = std::make_unique<TestSettings>();
}

void TestBaselineSet::init()
{
    TestSettings::clear();
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    dbPath = tree->path(QStringLiteral("baseline.db"));
    // The store is closed again at the end of the statement; this makes sure that the database can
    // be opened before a test relies on it.
    QVERIFY(openStore()->isOpen());
    parent = std::make_unique<QWidget>();
    panel = new ConfigurationPanel(parent.get());
}

// The order matters: the panel goes first, with its parent, since it may still point to the store;
// then the store is closed; the directory that holds its file goes last.
void TestBaselineSet::cleanup()
{
    parent.reset();
    store.reset();
    tree.reset();
}

// Writes through a store of its own, which is closed on return, so a test can prepare the database
// before the panel has one. A QVERIFY that fails here marks the test as failed but returns from
// this helper alone.
void TestBaselineSet::storeSet(const BaselineSet& set) const
{
    const std::unique_ptr<DataModel> writer = openStore();
    QVERIFY(writer->beginTransaction());
    writer->setBaselineSet(set);
    QVERIFY(writer->commitTransaction());
    QVERIFY(!writer->writeFailed());
}

// One transaction covers the whole list, which may be some 250 paths long. The records share one
// hash, as the preview tests depend on paths and status alone.
void TestBaselineSet::addRecords(const std::vector<std::string>& paths, const std::string& status) const
{
    const std::unique_ptr<DataModel> writer = openStore();
    writer->beginTransaction();
    for (const std::string& path : paths) {
        // The paths are made up, so the lookup in the file system is skipped.
        std::unique_ptr<FileInfo> info(createFileInfo(path, FileSystemLookup::Skip));
        info->setFileHash("0123456789abcdef0123456789abcdef01234567");
        info->setStatus(status);
        writer->addFile(*info, "0123456789abcdef0123456789abcdef01234567");
    }
    QVERIFY(writer->commitTransaction());
}

// The store is set before loadSettings(), which fills the page. The panel must be shown, with the
// baseline page in front, because isVisible() is false for a widget on a hidden page.
void TestBaselineSet::showPanel(DataModel* model)
{
    panel->setStore(model);
    panel->loadSettings();
    panel->show();
    panel->showBaselineSetPage();
}

QStringList TestBaselineSet::items(const char* list) const
{
    QStringList texts;
    auto* widget = child<QListWidget>(list);
    for (int i = 0; i < widget->count(); ++i)
        texts << widget->item(i)->text();
    return texts;
}

// Clears the field first, then sends one key event per character as a user would, so the panel's
// reactions to typing run too.
void TestBaselineSet::typePattern(const QString& text) const
{
    auto* field = child<QLineEdit>("patternField");
    field->clear();
    QTest::keyClicks(field, text);
}

void TestBaselineSet::showsStoredSet()
{
    BaselineSet set;
    // A root's name is bytes: one that is not UTF-8 is shown escaped.
    set.roots = {"/srv/data", std::string("/srv/b\xff\x01")};
    set.excludes = {"*.log", "/srv/data/cache"};
    set.includeHidden = true;
    set.oneFileSystem = true;
    storeSet(set);
    store = openStore();
    showPanel(store.get());

    // The two bytes that are not printable UTF-8 appear as the visible texts \xff and \x01. The
    // stored bytes must stay as they were, which the comparison at the end of this test confirms.
    QCOMPARE(items("baselineRootList"), (QStringList{"/srv/data", "/srv/b\\xff\\x01"}));
    QCOMPARE(items("baselinePatternList"), (QStringList{"*.log", "/srv/data/cache"}));
    QVERIFY(child<QCheckBox>("baselineIncludeHiddenCheckBox")->isChecked());
    QVERIFY(!child<QCheckBox>("baselineExecutablesOnlyCheckBox")->isChecked());
    QVERIFY(child<QCheckBox>("baselineOneFileSystemCheckBox")->isChecked());
    QVERIFY(child<QPushButton>("addRootButton")->isEnabled());
    QVERIFY2(child<QLabel>("baselineSetState")->text().contains(QStringLiteral("stored in this database")),
             qPrintable(child<QLabel>("baselineSetState")->text()));
    // The set is the store's, not the user's: the preferences keep their own values.
    QVERIFY(!child<QCheckBox>("includeHiddenCheckBox")->isChecked());
    // Filling the widgets from the store must not count as an edit, or OK would write a set nobody
    // changed.
    QVERIFY(!panel->baselineSetEditor()->isModified());
    // Unchanged, OK writes nothing and closes.
    child<QPushButton>("okButton")->click();
    QVERIFY(!panel->isVisible());
    QCOMPARE(readSet(), std::optional<BaselineSet>(set));
}

void TestBaselineSet::savesEditedSet()
{
    BaselineSet before;
    before.roots = {"/srv/old"};
    before.excludes = {"*.tmp", "*.log"};
    storeSet(before);
    // A real directory, since the chooser below has to be able to select it.
    const QString root = tree->makeDir(QStringLiteral("watched"));
    store = openStore();
    showPanel(store.get());

    // A root through the directory chooser, as a user adds one.
    {
        // Must be in place before the click: the click opens a modal dialog, and this callback is
        // what closes it.
        ModalCatcher catcher;
        catcher.onDialog = [&](QDialog* dialog) {
            auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
            // Any other dialog is rejected to keep the test from hanging; the comparison of the
            // root list then fails.
            if (!fileDialog) {
                dialog->reject();
                return;
            }
            fileDialog->setDirectory(root);
            fileDialog->selectFile(root);
            // QFileDialog makes accept() protected, while it is public in QDialog. The cast makes
            // it callable, and being virtual it still runs QFileDialog's version.
            static_cast<QDialog*>(fileDialog)->accept();
        };
        child<QPushButton>("addRootButton")->click();
    }
    QCOMPARE(items("baselineRootList"), (QStringList{"/srv/old", root}));
    // The old root goes, selected and removed with the Delete key.
    auto* roots = child<QListWidget>("baselineRootList");
    // The Delete key acts on the current row, so the row has to be chosen first.
    roots->setCurrentRow(0);
    QTest::keyClick(roots, Qt::Key_Delete);
    QCOMPARE(items("baselineRootList"), QStringList{root});

    // A pattern by the button, another by Enter in the field (which must not close the dialog).
    typePattern(QStringLiteral("**/node_modules"));
    child<QPushButton>("addPatternButton")->click();
    typePattern(QStringLiteral("/srv/old/cache/"));
    QTest::keyClick(child<QLineEdit>("patternField"), Qt::Key_Return);
    QVERIFY(panel->isVisible());
    QVERIFY(child<QLineEdit>("patternField")->text().isEmpty());
    auto* patterns = child<QListWidget>("baselinePatternList");
    // Row 0 is "*.tmp". The list was "*.tmp", "*.log" plus the two patterns just added, in that
    // order, so three remain.
    patterns->setCurrentRow(0);
    child<QPushButton>("removePatternButton")->click();
    QCOMPARE(items("baselinePatternList"), (QStringList{"*.log", "**/node_modules", "/srv/old/cache/"}));
    child<QCheckBox>("baselineExecutablesOnlyCheckBox")->setChecked(true);
    // Until OK, the store holds the set before.
    QCOMPARE(readSet(), std::optional<BaselineSet>(before));
    QVERIFY(panel->baselineSetEditor()->isModified());

    child<QPushButton>("okButton")->click();
    QVERIFY(!panel->isVisible());
    BaselineSet expected;
    // Roots are stored as file name bytes, so the expected value goes through encodeName(), not
    // through a fixed encoding.
    expected.roots = {QFile::encodeName(root).toStdString()};
    expected.excludes = {"*.log", "**/node_modules", "/srv/old/cache/"};
    expected.executablesOnly = true;
    QCOMPARE(readSet(), std::optional<BaselineSet>(expected));
    // The walk option is the set's: the user's preference of the same name is untouched.
    QVERIFY(!panel->executablesOnly);
    QVERIFY(!QSettings().value(QStringLiteral("Preferences/executablesOnly")).toBool());
}

// One row per engine in storeEngines, so an engine added to that list is tested without a change
// here.
void TestBaselineSet::savesOnEitherEngine_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : storeEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

void TestBaselineSet::savesOnEitherEngine()
{
    QFETCH(QString, engine);
    OPEN_STORE_ENGINE(stores, engine);
    // A local store, gone before cleanup() deletes the panel. That is why the test ends by taking
    // it from the panel with setStore(nullptr).
    std::unique_ptr<DataModel> model = stores.open();
    QVERIFY2(model->isOpen(), model->errorMessage().c_str());
    showPanel(model.get());
    QVERIFY(panel->baselineSetEditor()->isEditable());
    typePattern(QStringLiteral("/var/cache"));
    child<QPushButton>("addPatternButton")->click();
    child<QCheckBox>("baselineOneFileSystemCheckBox")->setChecked(true);
    child<QPushButton>("okButton")->click();
    QVERIFY(!panel->isVisible());

    BaselineSet expected;
    expected.excludes = {"/var/cache"};
    expected.oneFileSystem = true;
    // Read through a second store, so that the result comes from the database and not from the
    // model the panel wrote with.
    QCOMPARE(stores.open()->baselineSet(), std::optional<BaselineSet>(expected));
    // On a server the set is the host's own: another host keeps none.
    if (!stores.isSqlite())
        QCOMPARE(stores.openAs(stores.host() + "-other")->baselineSet(), std::optional<BaselineSet>());
    panel->setStore(nullptr);
}

void TestBaselineSet::cancelStoresNothing()
{
    BaselineSet before;
    before.roots = {"/srv/data"};
    storeSet(before);
    store = openStore();
    showPanel(store.get());
    typePattern(QStringLiteral("*.bak"));
    child<QPushButton>("addPatternButton")->click();
    child<QCheckBox>("baselineIncludeHiddenCheckBox")->setChecked(true);
    child<QPushButton>("cancelButton")->click();
    QVERIFY(!panel->isVisible());
    // Checked for both kinds of edit at once: neither the added pattern nor the ticked box may
    // have reached the store.
    QCOMPARE(readSet(), std::optional<BaselineSet>(before));
    // Opened again, the dialog shows the stored set, not the edits dropped.
    panel->loadSettings();
    QVERIFY(items("baselinePatternList").isEmpty());
    QVERIFY(!child<QCheckBox>("baselineIncludeHiddenCheckBox")->isChecked());
}

// Each row breaks another rule of the pattern syntax.
void TestBaselineSet::malformedPatternIsRefused_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::newRow("range backwards") << "[z-a]";
    QTest::newRow("set without its end") << "*.[ch";
    QTest::newRow("path not from the root") << "var/cache";
    QTest::newRow("two slashes") << "/var//cache";
    // In C++ this is a single backslash, with no character after it to escape.
    QTest::newRow("backslash at the end") << "name\\";
}

void TestBaselineSet::malformedPatternIsRefused()
{
    QFETCH(QString, pattern);
    BaselineSet before;
    before.roots = {"/srv/data"};
    before.excludes = {"*.log"};
    storeSet(before);
    store = openStore();
    showPanel(store.get());

    const std::string bytes = pattern.toStdString();
    // The expected message is taken from the parser itself, so the test requires the panel to pass
    // on the reason without fixing its wording here.
    const ExcludeRuleParse parsed = ExcludeRule::parse(bytes);
    QVERIFY(!parsed.rule);
    const QString message = QString::fromStdString(parsed.error.message);
    typePattern(pattern);
    child<QPushButton>("addPatternButton")->click();
    auto* error = child<QLabel>("patternError");
    QVERIFY(error->isVisible());
    QVERIFY2(error->text().contains(message), qPrintable(error->text() + " / " + message));
    QCOMPARE(items("baselinePatternList"), QStringList{"*.log"});
    // The field keeps the text to be mended; nothing is previewed for it.
    QCOMPARE(child<QLineEdit>("patternField")->text(), pattern);
    // The preview may follow the typing with a delay, so the label is polled instead of read once.
    QTRY_VERIFY(child<QLabel>("patternPreviewLabel")->text().contains(QStringLiteral("cannot be used")));

    // OK stores the rest of the edits, never the refused pattern.
    child<QCheckBox>("baselineIncludeHiddenCheckBox")->setChecked(true);
    child<QPushButton>("okButton")->click();
    BaselineSet expected = before;
    expected.includeHidden = true;
    QCOMPARE(readSet(), std::optional<BaselineSet>(expected));

    // Mended, it goes in and the error goes away.
    showPanel(store.get());
    // The refused "*.[ch" with its bracket closed.
    typePattern(QStringLiteral("*.[ch]"));
    child<QPushButton>("addPatternButton")->click();
    QVERIFY(!child<QLabel>("patternError")->isVisible());
    QCOMPARE(items("baselinePatternList"), (QStringList{"*.log", "*.[ch]"}));
}

// The column "listed" must be in sorted order, because preview() sorts what is shown before
// comparing. "says" needs to be just a part of the label's text. The counts refer to the seven
// files preview() stores.
void TestBaselineSet::preview_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("says");
    // A pattern without a slash is matched against the name at any depth, so both /data/a.log and
    // /data/cache/deep.log are found.
    QTest::newRow("name pattern") << "*.log" << QStringList{"/data/a.log", "/data/cache/deep.log"}
                                  << "would leave out 2 of the 7 stored files";
    QTest::newRow("a directory leaves out all below it")
        << "/data/cache" << QStringList{"/data/cache/deep.log", "/data/cache/sub/y.bin"}
        << "would leave out 2 of the 7 stored files";
    // "/" ended: directories only; the file named "cache" is not one.
    QTest::newRow("directories only") << "**/cache/" << QStringList{"/data/cache/deep.log", "/data/cache/sub/y.bin"}
                                      << "would leave out 2";
    // Here the file /other/cache counts as well as the directory /data/cache: two files below the
    // directory and the file itself make 3. With the trailing slash of the row above it is 2.
    QTest::newRow("a name that is a file")
        << "cache" << QStringList{"/data/cache/deep.log", "/data/cache/sub/y.bin", "/other/cache"}
        << "would leave out 3";
    // The stored name holds a raw escape character. The list must show it as the text \x1b, while
    // the pattern is matched against the end of the real name.
    QTest::newRow("escaped name") << "*red" << QStringList{"/data/b\\x1b[31mred"} << "would leave out 1";
    QTest::newRow("nothing") << "*.none" << QStringList{} << "would leave out none of the 7 stored files";
    QTest::newRow("malformed") << "[z-a]" << QStringList{} << "cannot be used";
}

void TestBaselineSet::preview()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, listed);
    QFETCH(QString, says);
    // A deleted record is no longer a file of the baseline: never previewed.
    addRecords({"/data/a.log", "/data/b.txt", "/data/cache/deep.log", "/data/cache/sub/y.bin", "/other/cache",
                "/other/z.txt", "/data/b\x1b[31mred"});
    addRecords({"/data/gone.log"}, "Deleted");
    store = openStore();
    showPanel(store.get());
    // Eight records are in the database, but the one with status "Deleted" is not counted.
    QCOMPARE(panel->baselineSetEditor()->storedPathCount(), std::size_t(7));
    QVERIFY(child<QLabel>("patternPreviewLabel")->text().contains(QStringLiteral("7 stored files")));

    typePattern(pattern);
    auto* label = child<QLabel>("patternPreviewLabel");
    // The list is read only once the label has the expected text; read earlier, it could still
    // show the state before the last key.
    QTRY_VERIFY2(label->text().contains(says), qPrintable(label->text()));
    QStringList shown = items("patternPreviewList");
    shown.sort();
    QCOMPARE(shown, listed);
    // A preview stores nothing.
    QVERIFY(!panel->baselineSetEditor()->isModified());
}

void TestBaselineSet::previewIsBounded()
{
    // 250 matching paths are more than the list may show, and one path that does not match keeps
    // the matches and the total apart: 250 of 251. Counting from 1000 gives names of equal length,
    // f1000 to f1249.
    std::vector<std::string> paths;
    for (int i = 0; i < 250; ++i)
        paths.push_back("/logs/f" + std::to_string(1000 + i) + ".log");
    paths.push_back("/logs/keep.txt");
    addRecords(paths);
    store = openStore();
    showPanel(store.get());
    typePattern(QStringLiteral("*.log"));
    auto* label = child<QLabel>("patternPreviewLabel");
    QTRY_VERIFY2(label->text().contains(QStringLiteral("would leave out 250 of the 251 stored files; the first 200")),
                 qPrintable(label->text()));
    // The label gives the full number of matches, while the list stops at the limit.
    QCOMPARE(child<QListWidget>("patternPreviewList")->count(), BaselineSetEditor::PreviewLimit);

    // The paths are held while the dialog is open, and read again when it opens.
    child<QPushButton>("cancelButton")->click();
    // Closing the dialog lets go of the paths, so a large baseline does not stay in memory.
    QCOMPARE(panel->baselineSetEditor()->storedPathCount(), std::size_t(0));
    addRecords({"/logs/late.log"});
    std::unique_ptr<DataModel> other = openStore();
    panel->setStore(other.get()); // a database opened while the dialog is closed
    QCOMPARE(panel->baselineSetEditor()->storedPathCount(), std::size_t(0));
    showPanel(other.get());
    // 251 paths from before and the one added while the dialog was closed. Setting the store alone
    // did not read them; opening the dialog does.
    QCOMPARE(panel->baselineSetEditor()->storedPathCount(), std::size_t(252));
    // Another database while it is open: its set and paths at once.
    panel->setStore(store.get());
    // This store was opened before the late record was added, yet it counts 252 too, since the
    // paths are read again and not remembered from the first time.
    QCOMPARE(panel->baselineSetEditor()->storedPathCount(), std::size_t(252));
    panel->setStore(nullptr);
    QCOMPARE(panel->baselineSetEditor()->storedPathCount(), std::size_t(0));
}

void TestBaselineSet::readOnlyStoreShowsSetOnly()
{
    BaselineSet set;
    set.roots = {"/srv/data"};
    set.excludes = {"*.log"};
    storeSet(set);
    addRecords({"/srv/data/a.log", "/srv/data/b.txt"});
    // The set and the records were written before this through the helpers' own writable stores.
    store = openStore(StoreMode::ReadOnly);
    QVERIFY(store->isOpen() && !store->canWrite());
    showPanel(store.get());
    QCOMPARE(items("baselineRootList"), QStringList{"/srv/data"});
    QCOMPARE(items("baselinePatternList"), QStringList{"*.log"});
    QVERIFY2(child<QLabel>("baselineSetState")->text().contains(QStringLiteral("reading only")),
             qPrintable(child<QLabel>("baselineSetState")->text()));
    for (const char* name : {"addRootButton", "removeRootButton", "addPatternButton", "removePatternButton"})
        QVERIFY2(!child<QPushButton>(name)->isEnabled(), name);
    for (const char* name :
         {"baselineIncludeHiddenCheckBox", "baselineExecutablesOnlyCheckBox", "baselineOneFileSystemCheckBox"})
        QVERIFY2(!child<QCheckBox>(name)->isEnabled(), name);
    QVERIFY(!panel->baselineSetEditor()->isEditable());
    // The preview still answers: it only reads.
    typePattern(QStringLiteral("*.log"));
    QTRY_VERIFY(child<QLabel>("patternPreviewLabel")->text().contains(QStringLiteral("would leave out 1 of the 2")));
    // A valid pattern in the field must not enable the button while the store cannot be written.
    QVERIFY(!child<QPushButton>("addPatternButton")->isEnabled());
    // The preferences can still be kept; OK closes.
    child<QPushButton>("okButton")->click();
    QVERIFY(!panel->isVisible());
    QCOMPARE(readSet(), std::optional<BaselineSet>(set));
}

// Covers two ways of having no database, a null pointer and a store object that failed to open;
// the page must treat them alike.
void TestBaselineSet::withoutStoreNothingCanChange()
{
    showPanel(nullptr);
    QVERIFY2(child<QLabel>("baselineSetState")->text().contains(QStringLiteral("No database is open")),
             qPrintable(child<QLabel>("baselineSetState")->text()));
    QVERIFY(!child<QPushButton>("addRootButton")->isEnabled());
    QVERIFY(!child<QLineEdit>("patternField")->isEnabled());
    QVERIFY(items("baselineRootList").isEmpty());
    // A store that could not be opened is none either.
    store = createDataModel(tree->path(QStringLiteral("missing/dir/x.db")).toStdString(), StoreMode::ReadOnly);
    // The directories in the path do not exist, so there is an object but no open database behind
    // it.
    QVERIFY(!store->isOpen());
    showPanel(store.get());
    QVERIFY(child<QLabel>("baselineSetState")->text().contains(QStringLiteral("No database is open")));
    // With no store to write to, OK has nothing to save for the set and must still close the
    // dialog.
    child<QPushButton>("okButton")->click();
    QVERIFY(!panel->isVisible());
}

void TestBaselineSet::runningScanHoldsTheSet()
{
    store = openStore();
    showPanel(store.get());
    // The edit is made before the scan starts, so there is something to save when OK is clicked
    // during it.
    typePattern(QStringLiteral("*.log"));
    child<QPushButton>("addPatternButton")->click();
    panel->setScanRunning(true);
    QVERIFY(child<QLabel>("baselineSetState")->text().contains(QStringLiteral("A scan is running")));
    QVERIFY(!child<QPushButton>("addRootButton")->isEnabled());
    // OK cannot write under the scan: the dialog stays open with the edits.
    child<QPushButton>("okButton")->click();
    QVERIFY(panel->isVisible());
    // No set was ever stored in this test, so an empty optional shows that the refused OK wrote
    // nothing at all.
    QCOMPARE(readSet(), std::optional<BaselineSet>());
    // The edits have to outlast the scan: the second OK stores the pattern without its being typed
    // again.
    panel->setScanRunning(false);
    child<QPushButton>("okButton")->click();
    QVERIFY(!panel->isVisible());
    BaselineSet expected;
    expected.excludes = {"*.log"};
    QCOMPARE(readSet(), std::optional<BaselineSet>(expected));
}

// The generated .moc file is included below because the class with Q_OBJECT is defined in this
// source file; without it the test would not link.
VESKA_WINDOW_TEST_MAIN(TestBaselineSet)
#include "tst_baselineset.moc"
