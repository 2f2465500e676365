/*
 * Checks the accessibility tree of a live main window whose database holds a single file.
 * initTestCase builds that window once, selects the file's row and opens the options dialog, and
 * the tests after it read this shared state. controlsHaveNames looks up each control twice, by
 * object name and then by a walk down the tree, and expects both to reach the same object.
 * tableCellsAreReadable reads cells through the table interfaces of the details and status tables.
 */
#include "app/mainwindow.h"
#include "fileinfo/fileinfo.h"
#include "guitestsupport.h"
#include "signingkeys.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

#include <memory>

// What a screen reader or a UI test sees of the running window: its main
// controls, found through the accessibility tree by name, and the cells of
// its tables.
class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests; when a check in it fails, Qt Test runs none of them, so they may
    // use the window without testing it for null.
    void initTestCase();
    void cleanupTestCase();

    // Qt Test pairs this with controlsHaveNames by the _data suffix and runs that test once per
    // row added here.
    void controlsHaveNames_data();
    void controlsHaveNames();
    void tableCellsAreReadable();

private:
    // Returns null when the window has no widget of that name. Qt's accessibility cache owns the
    // interface, so callers must not delete it.
    QAccessibleInterface* interfaceOf(const QString& objectName) const;
    // The accessible descendant of root with the given name and role, or null.
    static QAccessibleInterface* findByName(QAccessibleInterface* root, const QString& name, QAccessible::Role role);

    // Declared first so that it is destroyed last: members go in reverse order, and the window and
    // the tree must not outlive the redirected settings.
    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    std::unique_ptr<MainWindow> window;
};

void TestAccessibility::initTestCase()
{
    // Comes before anything that touches QSettings, since it redirects the paths that later
    // QSettings objects use.
    settings = std::make_unique<TestSettings>();
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    const QString db = tree->path(QStringLiteral("a11y.db"));
    {
        // The block ends this store's life before the window opens the same file with a store of
        // its own.
        std::unique_ptr<DataModel> model(createDataModel(db.toStdString()));
        std::unique_ptr<FileInfo> info(createFileInfo("/data/a.txt"));
        // This one file is the source of later expectations: the hash and path in the details, the
        // status cell, and the counts "New (1)" and "1 of 1 file shown".
        info->setFileHash("hash-a");
        info->setStatus("New");
        model->addFile(*info, "hash-a");
    }
    // A public key, so that the line on the baseline's signature is shown.
    const QString key = tree->path(QStringLiteral("a11y.key"));
    QVERIFY(makeKeyPair(key, "a passphrase"));
    // Stored before the window is constructed, so the setting is in place whenever the window
    // reads it. The value is the key path with .pub added, a11y.key.pub.
    QSettings().setValue(QStringLiteral("Preferences/publicKeyFile"), key + QStringLiteral(".pub"));
    window = std::make_unique<MainWindow>(createDataModel(db.toStdString()), db);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The File Details panel shows while a row is selected.
    auto* status = window->findChild<QTableView*>(QStringLiteral("statusTable"));
    QCOMPARE(status->model()->rowCount(), 1);
    status->selectRow(0);
    // Retries while events are processed, because the panel need not be visible as soon as
    // selectRow returns.
    QTRY_VERIFY(window->findChild<QWidget*>(QStringLiteral("statusDetailsSplitterHandle"))->isVisible());
    // The options dialog is part of the tree only while it is shown.
    window->findChild<QAction*>(QStringLiteral("optionsAction"))->trigger();
}

void TestAccessibility::cleanupTestCase()
{
    // The window goes first because its database lies under the tree. The settings stay until the
    // test object itself is destroyed.
    window.reset();
    tree.reset();
}

QAccessibleInterface* TestAccessibility::interfaceOf(const QString& objectName) const
{
    auto* widget = window->findChild<QWidget*>(objectName);
    return widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
}

// Searches depth first, testing root before its children, and returns the first match. Name and
// role must both fit: "File Status" is the name of a group and also of the table, so the name
// alone would not tell them apart.
QAccessibleInterface* TestAccessibility::findByName(QAccessibleInterface* root, const QString& name,
                                                    QAccessible::Role role)
{
    if (!root)
        return nullptr;
    if (root->role() == role && root->text(QAccessible::Name) == name)
        return root;
    for (int i = 0; i < root->childCount(); ++i) {
        // A null child needs no check here, as the recursive call returns null for it and the loop
        // goes on to the next sibling.
        if (QAccessibleInterface* found = findByName(root->child(i), name, role))
            return found;
    }
    return nullptr;
}

void TestAccessibility::controlsHaveNames_data()
{
    // The values streamed into each row below must follow the order of these columns, and their
    // types must match both these and the QFETCH lines in controlsHaveNames.
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    // Found from the window down, as a screen reader walks it.
    QTest::addColumn<bool>("inWindowTree");

    // Held as int to match the role column; a bare QAccessible enumerator streamed into a row
    // would have another type, hence the int(...) casts in the other rows.
    const int checkBox = QAccessible::CheckBox;
    const int table = QAccessible::Table;
    const int grouping = QAccessible::Grouping;
    QTest::newRow("status filters group") << "statusFiltersGroup"
                                          << "Status Filters" << grouping << true;
    // The filter names carry counts, so they depend on the stored data: one file with status New
    // gives 1 here and 0 in the five filters that follow.
    QTest::newRow("filter New") << "newCheckBox"
                                << "New (1)" << checkBox << true;
    QTest::newRow("filter Match") << "matchCheckBox"
                                  << "Match (0)" << checkBox << true;
    QTest::newRow("filter Changed") << "changedCheckBox"
                                    << "Changed (0)" << checkBox << true;
    QTest::newRow("filter Altered") << "alteredCheckBox"
                                    << "Altered (0)" << checkBox << true;
    QTest::newRow("filter Deleted") << "deletedCheckBox"
                                    << "Deleted (0)" << checkBox << true;
    QTest::newRow("filter Renamed") << "renamedCheckBox"
                                    << "Renamed (0)" << checkBox << true;
    QTest::newRow("file status group") << "fileStatusGroup"
                                       << "File Status" << grouping << true;
    QTest::newRow("file status table") << "statusTable"
                                       << "File Status" << table << true;
    QTest::newRow("search") << "searchField"
                            << "Search" << int(QAccessible::EditableText) << true;
    QTest::newRow("files shown") << "shownCountLabel"
                                 << "1 of 1 file shown" << int(QAccessible::StaticText) << true;
    QTest::newRow("file details group") << "fileDetailsGroup"
                                        << "File Details" << grouping << true;
    QTest::newRow("hide file details") << "hideDetailsButton"
                                       << "Hide File Details" << int(QAccessible::Button) << true;
    QTest::newRow("file properties") << "detailsTable"
                                     << "File properties" << table << true;
    QTest::newRow("PE image fields toggle") << "imageFieldsToggle"
                                            << "PE Image" << checkBox << true;
    QTest::newRow("file history") << "historyTable"
                                  << "File history" << table << true;
    QTest::newRow("scan summary") << "scanSummaryLabel"
                                  << "Scan summary" << int(QAccessible::StaticText) << true;
    // Relies on the public key preference set in initTestCase. Without it the line is not shown,
    // and the visibility check would fail.
    QTest::newRow("baseline signature") << "baselineSealLabel"
                                        << "Baseline signature" << int(QAccessible::StaticText) << true;
    QTest::newRow("menu bar") << "mainMenuBar"
                              << "Menu bar" << int(QAccessible::MenuBar) << true;
    QTest::newRow("status bar") << "mainStatusBar"
                                << "Status bar" << int(QAccessible::StatusBar) << true;
    // Visible only while a file is selected, which is why initTestCase selects row 0 and waits for
    // this handle.
    QTest::newRow("splitter handle") << "statusDetailsSplitterHandle"
                                     << "Resize File Status and File Details" << int(QAccessible::Grip) << true;
    // The options dialog is a window of its own.
    QTest::newRow("option executables only") << "executablesOnlyCheckBox"
                                             << "Executable Files Only" << checkBox << false;
    QTest::newRow("option write hash file") << "writeHashFileCheckBox"
                                            << "Write Hash File" << checkBox << false;
    QTest::newRow("option include hidden files") << "includeHiddenCheckBox"
                                                 << "Include Hidden Files" << checkBox << false;
    const int button = QAccessible::Button;
    const int text = QAccessible::StaticText;
    QTest::newRow("signing keys group") << "signingKeysGroup"
                                        << "Baseline signature keys" << grouping << false;
    QTest::newRow("public key file") << "publicKeyField"
                                     << "Public key file" << int(QAccessible::EditableText) << false;
    QTest::newRow("choose public key") << "choosePublicKeyButton"
                                       << "Choose the public key file" << button << false;
    QTest::newRow("clear public key") << "clearPublicKeyButton"
                                      << "Clear the public key" << button << false;
    QTest::newRow("public key fingerprint") << "publicKeyState"
                                            << "Public key fingerprint" << text << false;
    QTest::newRow("secret key file") << "secretKeyField"
                                     << "Secret key file" << int(QAccessible::EditableText) << false;
    QTest::newRow("choose secret key") << "chooseSecretKeyButton"
                                       << "Choose the secret key file" << button << false;
    QTest::newRow("clear secret key") << "clearSecretKeyButton"
                                      << "Clear the secret key" << button << false;
    QTest::newRow("secret key state") << "secretKeyState"
                                      << "Secret key state" << text << false;
    QTest::newRow("baseline set group") << "baselineSetGroup"
                                        << "Baseline Set" << grouping << false;
    QTest::newRow("baseline roots") << "baselineRootList"
                                    << "Baseline roots" << int(QAccessible::List) << false;
    QTest::newRow("add root") << "addRootButton"
                              << "Add Root" << int(QAccessible::Button) << false;
    QTest::newRow("remove root") << "removeRootButton"
                                 << "Remove Root" << int(QAccessible::Button) << false;
    QTest::newRow("exclusion patterns") << "baselinePatternList"
                                        << "Exclusion patterns" << int(QAccessible::List) << false;
    QTest::newRow("new pattern") << "patternField"
                                 << "New exclusion pattern" << int(QAccessible::EditableText) << false;
    QTest::newRow("add pattern") << "addPatternButton"
                                 << "Add Pattern" << int(QAccessible::Button) << false;
    QTest::newRow("remove pattern") << "removePatternButton"
                                    << "Remove Pattern" << int(QAccessible::Button) << false;
    QTest::newRow("pattern preview") << "patternPreviewList"
                                     << "Stored files the pattern would leave out" << int(QAccessible::List) << false;
    // Worded differently from "Include Hidden Files" above. Two check boxes sharing a name could
    // not be told apart by findByName, which stops at the first, and the object comparison would
    // then fail for the other.
    QTest::newRow("baseline include hidden") << "baselineIncludeHiddenCheckBox"
                                             << "Include Hidden Files in the Baseline" << checkBox << false;
    QTest::newRow("baseline executables only") << "baselineExecutablesOnlyCheckBox"
                                               << "Baseline of Executable Files Only" << checkBox << false;
    QTest::newRow("baseline one file system") << "baselineOneFileSystemCheckBox"
                                              << "Stay on Each Root's File System" << checkBox << false;
    QTest::newRow("options OK") << "okButton"
                                << "OK" << int(QAccessible::Button) << false;
    QTest::newRow("options Cancel") << "cancelButton"
                                    << "Cancel" << int(QAccessible::Button) << false;
}

void TestAccessibility::controlsHaveNames()
{
    QFETCH(QString, objectName);
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(bool, inWindowTree);

    // A control of the options dialog is read on the page that holds it.
    if (auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("optionsTabs"))) {
        // Without the switch, a control on a page that is not current would be reported as
        // invisible. For a control on no page, such as those of the main window, the current page
        // stays as it is.
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->widget(i)->findChild<QWidget*>(objectName))
                tabs->setCurrentIndex(i);
        }
    }
    QAccessibleInterface* iface = interfaceOf(objectName);
    QVERIFY2(iface, qPrintable(objectName));
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(int(iface->role()), role);
    // Reading a name is not enough: a hidden control can have the right name and role too.
    QVERIFY(!iface->state().invisible);

    // The dialog's controls are searched from its own panel, so those rows need the dialog that
    // initTestCase left open.
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(
        inWindowTree ? static_cast<QWidget*>(window.get())
                     : window->findChild<QWidget*>(QStringLiteral("configurationPanel")));
    QAccessibleInterface* found = findByName(root, name, QAccessible::Role(role));
    QVERIFY2(found, qPrintable(QStringLiteral("no %1 named \"%2\" in the tree").arg(role).arg(name)));
    // Compares the underlying objects, so a different control with the same name and role, met
    // earlier in the walk, fails the test instead of passing for this one.
    QCOMPARE(found->object(), iface->object());
}

void TestAccessibility::tableCellsAreReadable()
{
    auto* status = window->findChild<QTableView*>(QStringLiteral("statusTable"));
    QCOMPARE(status->model()->rowCount(), 1);
    // Selected again so that the details read below belong to this file whatever ran before.
    status->selectRow(0);

    QAccessibleInterface* details = interfaceOf(QStringLiteral("detailsTable"));
    // tableInterface() is null for an interface that is no table; the test stops here rather than
    // call through a null pointer below.
    QVERIFY(details && details->tableInterface());
    QAccessibleTableInterface* cells = details->tableInterface();
    // Each row holds two pairs of name and value across four columns, so 20 facts take 10 rows.
    QCOMPARE(cells->rowCount(), 10); // the file's 20 facts; a PE image's fields apart
    QCOMPARE(cells->columnCount(), 4);
    QCOMPARE(cells->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("FilePath"));
    QCOMPARE(cells->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("/data/a.txt"));
    // Column 3 is the value of the row's second pair, here the hash stored by initTestCase;
    // columns 0 and 1 are the first pair.
    QCOMPARE(cells->cellAt(0, 3)->text(QAccessible::Name), QStringLiteral("hash-a"));
    QCOMPARE(cells->columnDescription(1), QStringLiteral("Value"));

    QAccessibleInterface* rows = interfaceOf(QStringLiteral("statusTable"));
    QVERIFY(rows && rows->tableInterface());
    // Column 2 of the status table holds the status, which must be readable as text.
    QCOMPARE(rows->tableInterface()->cellAt(0, 2)->text(QAccessible::Name), QStringLiteral("New"));
}

VESKA_WINDOW_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
