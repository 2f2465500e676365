/*
 * Drives the options dialog as a user would, through check boxes and buttons found by object name,
 * and compares the three places where an option can stand: the box on screen, the panel's public
 * field in force, and the stored entry under Preferences/. A toggle may reach the box alone, OK
 * carries it to the field and the store, and loadSettings() brings the stored value back into
 * both. QtTest runs init() and cleanup() around each test function and each data row, so every
 * case starts from cleared settings and a new panel.
 */
#include "../app/guitestsupport.h"
#include "prefs/configurationpanel.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include <memory>

class TestConfigurationPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layout();
    void optionsAreExplained_data();
    void optionsAreExplained();
    void emptySettingsGiveFalse();
    void applyStoresAndCloses_data();
    void applyStoresAndCloses();
    void closeStoresNothing();
    void reopeningReloadsStoredValues();

private:
    // findChild searches the whole tree below the panel, so a box is found on whichever page it
    // lies. The callers use the pointer directly, so the object names must match exactly.
    QCheckBox* box(const char* name) const { return panel->findChild<QCheckBox*>(QLatin1String(name)); }
    QPushButton* button(const char* name) const { return panel->findChild<QPushButton*>(QLatin1String(name)); }
    // Gives an invalid QVariant when the entry was never written, which lets closeStoresNothing()
    // tell "not stored" from "stored as false".
    static QVariant stored(const char* key) { return QSettings().value(QStringLiteral("Preferences/") + key); }

    std::unique_ptr<TestSettings> settings;
    // Owns the panel through Qt's parent and child relation, which is why the panel is held as a
    // plain pointer.
    std::unique_ptr<QWidget> parent;
    ConfigurationPanel* panel = nullptr;
};

void TestConfigurationPanel::initTestCase()
{
    settings = std::make_unique<TestSettings>();
}

void TestConfigurationPanel::init()
{
    // Cleared before the panel is made, since the constructor already reads the stored options.
    TestSettings::clear();
    parent = std::make_unique<QWidget>();
    panel = new ConfigurationPanel(parent.get());
}

void TestConfigurationPanel::cleanup()
{
    // Deletes the panel along with its parent; the pointer is not valid again until the next
    // init().
    parent.reset();
}

void TestConfigurationPanel::layout()
{
    QCOMPARE(panel->windowTitle(), QStringLiteral("Options"));
    QCOMPARE(box("executablesOnlyCheckBox")->text(), QStringLiteral("Executable Files Only"));
    QCOMPARE(box("writeHashFileCheckBox")->text(), QStringLiteral("Write Hash File"));
    QCOMPARE(box("includeHiddenCheckBox")->text(), QStringLiteral("Include Hidden Files"));
    auto* buttons = panel->findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    // An exact comparison of the flags: a third standard button, such as Apply, would fail here as
    // well as a missing one.
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(button("okButton"), buttons->button(QDialogButtonBox::Ok));
    QCOMPARE(button("cancelButton"), buttons->button(QDialogButtonBox::Cancel));
    QStringList titles;
    for (QGroupBox* g : panel->findChildren<QGroupBox*>())
        titles << g->title();
    // Sorted so that the comparison does not depend on the order in which the groups are created.
    titles.sort();
    // The user's preferences and keys, and the store's set, each saying whose it is.
    QCOMPARE(titles, (QStringList{"Baseline Set: Stored in the Database", "Baseline Signature: Your Key Files",
                                  "User Preferences: Scans of Chosen Directories"}));
    // Each on a page of its own, the user's first.
    auto* tabs = panel->findChild<QTabWidget*>(QStringLiteral("optionsTabs"));
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(tabs->widget(0)->isAncestorOf(box("includeHiddenCheckBox")));
    QVERIFY(tabs->widget(0)->isAncestorOf(panel->findChild<QWidget*>(QStringLiteral("signingKeysGroup"))));
    QVERIFY(tabs->widget(1)->isAncestorOf(panel->findChild<QWidget*>(QStringLiteral("baselineSetGroup"))));
    QVERIFY(!panel->isModal());
}

void TestConfigurationPanel::optionsAreExplained_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("says"); // a word the explanation must hold
    QTest::newRow("executables only") << "executablesOnlyCheckBox"
                                      << "executable";
    QTest::newRow("write hash file") << "writeHashFileCheckBox"
                                     << "voscan.txt";
    QTest::newRow("include hidden files") << "includeHiddenCheckBox"
                                          << "dot";
}

void TestConfigurationPanel::optionsAreExplained()
{
    QFETCH(QString, option);
    QFETCH(QString, says);
    // The temporary byte array lives until the end of this statement, long enough for box() to
    // search with its characters.
    QCheckBox* checkBox = box(option.toLatin1().constData());
    auto* line = panel->findChild<QLabel*>(option + QStringLiteral("Explanation"));
    QVERIFY(line);
    QVERIFY2(line->text().contains(says), qPrintable(line->text()));
    QCOMPARE(line->buddy(), checkBox);
    QVERIFY(line->wordWrap());
    // Right under its own box, and told to a screen reader with it.
    auto* layout = checkBox->parentWidget()->layout();
    // indexOf gives -1 for a label outside this layout, which cannot equal the box's index plus
    // one, as that is at least 0.
    QCOMPARE(layout->indexOf(line), layout->indexOf(checkBox) + 1);
    QCOMPARE(checkBox->accessibleDescription(), line->text());
    QCOMPARE(checkBox->accessibleName(), checkBox->text());
}

void TestConfigurationPanel::emptySettingsGiveFalse()
{
    // No loadSettings() call comes before these checks, so fields and boxes must be false from
    // construction alone.
    QVERIFY(!panel->executablesOnly);
    QVERIFY(!panel->writeHashFiles);
    QVERIFY(!panel->includeHidden);
    QVERIFY(!box("executablesOnlyCheckBox")->isChecked());
    QVERIFY(!box("writeHashFileCheckBox")->isChecked());
    QVERIFY(!box("includeHiddenCheckBox")->isChecked());
}

void TestConfigurationPanel::applyStoresAndCloses_data()
{
    QTest::addColumn<bool>("executablesOnly");
    QTest::addColumn<bool>("writeHashFiles");
    QTest::addColumn<bool>("includeHidden");
    // The rows with a single true option catch two options whose boxes, fields or entries are
    // crossed, which "all three" and "none" would let pass.
    QTest::newRow("executables only") << true << false << false;
    QTest::newRow("write hash files") << false << true << false;
    QTest::newRow("include hidden files") << false << false << true;
    QTest::newRow("all three") << true << true << true;
    QTest::newRow("none") << false << false << false;
}

void TestConfigurationPanel::applyStoresAndCloses()
{
    QFETCH(bool, executablesOnly);
    QFETCH(bool, writeHashFiles);
    QFETCH(bool, includeHidden);
    panel->loadSettings();
    panel->show();
    box("executablesOnlyCheckBox")->setChecked(executablesOnly);
    box("writeHashFileCheckBox")->setChecked(writeHashFiles);
    box("includeHiddenCheckBox")->setChecked(includeHidden);
    // Toggling alone changes nothing in force.
    QVERIFY(!panel->executablesOnly && !panel->writeHashFiles && !panel->includeHidden);
    // click() emits its signals before it returns, so the results can be checked at once, without
    // waiting on the event loop.
    button("okButton")->click();
    QVERIFY(!panel->isVisible());
    QCOMPARE(panel->executablesOnly, executablesOnly);
    QCOMPARE(panel->writeHashFiles, writeHashFiles);
    QCOMPARE(panel->includeHidden, includeHidden);
    QCOMPARE(stored("executablesOnly"), QVariant(executablesOnly));
    QCOMPARE(stored("writeHashFiles"), QVariant(writeHashFiles));
    QCOMPARE(stored("includeHidden"), QVariant(includeHidden));

    // A new dialog (a new run) loads the stored values, into its boxes too.
    ConfigurationPanel second(parent.get());
    // The second panel gets no loadSettings() call: its constructor must have read the store. It
    // is a local object, destroyed when this function ends and so before cleanup() deletes its
    // parent.
    QCOMPARE(second.executablesOnly, executablesOnly);
    QCOMPARE(second.writeHashFiles, writeHashFiles);
    QCOMPARE(second.includeHidden, includeHidden);
    const auto* secondBox = second.findChild<QCheckBox*>(QStringLiteral("includeHiddenCheckBox"));
    QVERIFY(secondBox);
    QCOMPARE(secondBox->isChecked(), includeHidden);
}

void TestConfigurationPanel::closeStoresNothing()
{
    panel->show();
    box("writeHashFileCheckBox")->setChecked(true);
    box("includeHiddenCheckBox")->setChecked(true);
    button("cancelButton")->click();
    QVERIFY(!panel->isVisible());
    QVERIFY(!panel->writeHashFiles);
    QVERIFY(!panel->includeHidden);
    // The entries must be absent, not just false, and that includes executablesOnly, which was not
    // toggled: Cancel may not write out the current state either.
    QVERIFY(!stored("writeHashFiles").isValid());
    QVERIFY(!stored("executablesOnly").isValid());
    QVERIFY(!stored("includeHidden").isValid());
}

void TestConfigurationPanel::reopeningReloadsStoredValues()
{
    // Written behind the back of a panel that already exists, so its fields and boxes stay false
    // until loadSettings() reads the store again.
    QSettings().setValue(QStringLiteral("Preferences/executablesOnly"), true);
    QSettings().setValue(QStringLiteral("Preferences/includeHidden"), true);
    panel->loadSettings();
    panel->show();
    QVERIFY(box("executablesOnlyCheckBox")->isChecked());
    QVERIFY(box("includeHiddenCheckBox")->isChecked());
    QVERIFY(panel->includeHidden);
    // Changes closed without Apply are gone when the dialog opens again,
    // also when it is reopened while still open.
    box("executablesOnlyCheckBox")->setChecked(false);
    box("writeHashFileCheckBox")->setChecked(true);
    box("includeHiddenCheckBox")->setChecked(false);
    // Called while the dialog is visible and all three boxes differ from the store; each must
    // return to its stored state, the absent writeHashFiles entry counting as false.
    panel->loadSettings();
    QVERIFY(box("executablesOnlyCheckBox")->isChecked());
    QVERIFY(!box("writeHashFileCheckBox")->isChecked());
    QVERIFY(box("includeHiddenCheckBox")->isChecked());
    QVERIFY(panel->executablesOnly);
    QVERIFY(panel->includeHidden);
}

// Widgets need the QApplication this macro creates. The .moc include after it supplies the
// meta-object code of a Q_OBJECT class declared in a .cpp file.
QTEST_MAIN(TestConfigurationPanel)
#include "tst_configurationpanel.moc"
