#include "app/mainwindow.h"
#include "guitestsupport.h"
#include "store/datamodel.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextDocument>
#include <QtTest>

#include <memory>

// The window frame: actions, menus, layout, saved settings, message and About boxes.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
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
    void showMessageTitle();
    void aboutResourceForm();
    void aboutBox();

private:
    std::unique_ptr<MainWindow> makeWindow();
    QAction* action(const char* name) const;

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<MainWindow> window;
};

void TestMainWindow::initTestCase()
{
    settings = std::make_unique<TestSettings>();
    QVERIFY(settings->isValid());
}

void TestMainWindow::init()
{
    TestSettings::clear();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestMainWindow::cleanup()
{
    window.reset();
    dir.reset();
}

std::unique_ptr<MainWindow> TestMainWindow::makeWindow()
{
    return std::make_unique<MainWindow>(createDataModel(dir->filePath(QStringLiteral("start.db")).toStdString()));
}

QAction* TestMainWindow::action(const char* name) const
{
    return window->findChild<QAction*>(QLatin1String(name));
}

void TestMainWindow::actions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hasIcon");
    QTest::addColumn<int>("standardKey");

    const int none = -1;
    QTest::newRow("open database") << "openDatabaseAction"
                                   << "&Open Existing Database"
                                   << "Open an existing database" << true << true << int(QKeySequence::Open);
    QTest::newRow("new database") << "newDatabaseAction"
                                  << "Create &New Database"
                                  << "Create a new database file" << true << false << none;
    // Hidden while its list is empty; Qt reports a hidden action as disabled.
    QTest::newRow("clear database history") << "clearDatabaseHistoryAction"
                                            << "Clear Database &History"
                                            << "Clear database history" << false << false << none;
    QTest::newRow("choose directory") << "chooseDirectoryAction"
                                      << "&Choose Scan Directory"
                                      << "Scan Files in Directory" << false << false << none;
    QTest::newRow("scan system directories") << "scanSystemDirectoriesAction"
                                             << "&Scan System Directories"
                                             << "Scan system directories" << false << false << none;
    QTest::newRow("clear directory history") << "clearDirectoryHistoryAction"
                                             << "Clear Directory &History"
                                             << "Clear directory history" << false << false << none;
    QTest::newRow("options") << "optionsAction"
                             << "&Options..."
                             << "Set Configuration Options" << true << false << none;
    QTest::newRow("about") << "aboutAction"
                           << "&About VESKA"
                           << "Show the application's About box" << true << false << none;
    QTest::newRow("exit") << "exitAction"
                          << "E&xit"
                          << "Exit the application" << true << false << int(QKeySequence::Quit);
}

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
    if (standardKey >= 0)
        QCOMPARE(a->shortcuts(), QKeySequence::keyBindings(QKeySequence::StandardKey(standardKey)));
    else
        QVERIFY(a->shortcuts().isEmpty());
}

void TestMainWindow::menus()
{
    window = makeWindow();
    auto* bar = window->findChild<QMenuBar*>(QStringLiteral("mainMenuBar"));
    QVERIFY(bar);
    QStringList titles;
    for (QAction* a : bar->actions())
        titles << a->text();
    QCOMPARE(titles, (QStringList{"&File", "&Tools", "&Help"}));

    auto names = [](QMenu* menu) {
        QStringList list;
        for (QAction* a : menu->actions())
            list << (a->isSeparator() && a->objectName().isEmpty() ? QStringLiteral("-") : a->objectName());
        return list;
    };
    QStringList file{"openDatabaseAction", "newDatabaseAction", "databaseSeparator", "clearDatabaseHistoryAction"};
    QStringList tools{"scanSystemDirectoriesAction", "chooseDirectoryAction", "directorySeparator",
                      "clearDirectoryHistoryAction"};
    for (int i = 1; i <= 5; ++i) {
        file << QStringLiteral("recentDatabaseAction%1").arg(i);
        tools << QStringLiteral("recentDirectoryAction%1").arg(i);
    }
    file << "-"
         << "exitAction";
    tools << "-"
          << "optionsAction";
    QCOMPARE(names(window->findChild<QMenu*>(QStringLiteral("fileMenu"))), file);
    QCOMPARE(names(window->findChild<QMenu*>(QStringLiteral("toolsMenu"))), tools);
    QCOMPARE(names(window->findChild<QMenu*>(QStringLiteral("helpMenu"))), QStringList{"aboutAction"});
}

void TestMainWindow::layoutAndLook()
{
    window = makeWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("VESKA Dozu"));
    QCOMPARE(window->styleSheet(), QStringLiteral("QGroupBox{font-weight: bold;}"));
    QVERIFY(!window->windowIcon().isNull());
    QCOMPARE(QImage(QStringLiteral(":/images/logo.png")).size(), QSize(1024, 1024));
    QCOMPARE(QImage(QStringLiteral(":/images/database.png")).size(), QSize(32, 32));

    // The menu bar sits inside the central layout, not in the main window's own area.
    QLayout* layout = window->centralWidget()->layout();
    QVERIFY(layout);
    QCOMPARE(layout->menuBar(), window->findChild<QMenuBar*>(QStringLiteral("mainMenuBar")));
    QStringList groups;
    for (int i = 0; i < layout->count(); ++i)
        groups << layout->itemAt(i)->widget()->objectName();
    QCOMPARE(groups, (QStringList{"statusFiltersGroup", "fileStatusGroup", "fileDetailsGroup"}));
    QCOMPARE(window->findChild<QGroupBox*>(QStringLiteral("statusFiltersGroup"))->title(),
             QStringLiteral("Status Filters"));
    QCOMPARE(window->findChild<QGroupBox*>(QStringLiteral("fileStatusGroup"))->title(), QStringLiteral("File Status"));
    QCOMPARE(window->findChild<QGroupBox*>(QStringLiteral("fileDetailsGroup"))->title(),
             QStringLiteral("File Details"));
}

void TestMainWindow::firstStartDefaults()
{
    window = makeWindow();
    QCOMPARE(window->size(), QSize(1200, 600));
    QCOMPARE(window->pos(), QPoint(200, 200));
    QVERIFY(!window->isMaximized());
    QVERIFY(window->isVisible());
    QVERIFY(window->windowFilePath().isEmpty());
    QVERIFY(!action("chooseDirectoryAction")->isEnabled());
    QVERIFY(!action("scanSystemDirectoriesAction")->isEnabled());
    for (const char* name :
         {"databaseSeparator", "directorySeparator", "clearDatabaseHistoryAction", "clearDirectoryHistoryAction"})
        QVERIFY2(!action(name)->isVisible(), name);
    for (int i = 1; i <= 5; ++i) {
        QVERIFY(!window->findChild<QAction*>(QStringLiteral("recentDatabaseAction%1").arg(i))->isVisible());
        QVERIFY(!window->findChild<QAction*>(QStringLiteral("recentDirectoryAction%1").arg(i))->isVisible());
    }
}

void TestMainWindow::settingsRoundTrip()
{
    const QString db = dir->filePath(QStringLiteral("kept.db"));
    window = makeWindow();
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, db)));
    window->resize(900, 500);
    window->move(120, 80);
    window->close();
    {
        QSettings s;
        s.beginGroup(QStringLiteral("MainWindow"));
        QCOMPARE(s.value(QStringLiteral("size")).toSize(), QSize(900, 500));
        QCOMPARE(s.value(QStringLiteral("pos")).toPoint(), QPoint(120, 80));
        QCOMPARE(s.value(QStringLiteral("maximized")).toBool(), false);
        QCOMPARE(s.value(QStringLiteral("currentDatabase")).toString(), db);
        QVERIFY(!s.value(QStringLiteral("state")).toByteArray().isEmpty());
    }
    window.reset();

    window = makeWindow();
    QCOMPARE(window->size(), QSize(900, 500));
    QCOMPARE(window->pos(), QPoint(120, 80));
    QCOMPARE(window->windowFilePath(), db);
    QVERIFY(action("scanSystemDirectoriesAction")->isEnabled());
}

void TestMainWindow::savedEmptyDatabaseIsIgnored()
{
    QSettings().setValue(QStringLiteral("MainWindow/currentDatabase"), QString());
    window = makeWindow();
    QVERIFY(window->windowFilePath().isEmpty());
    QVERIFY(!action("chooseDirectoryAction")->isEnabled());
    QVERIFY(QSettings().value(QStringLiteral("recentDBList")).toStringList().isEmpty());
}

void TestMainWindow::savedDatabaseIsReopened()
{
    const QString db = dir->filePath(QStringLiteral("saved.db"));
    QSettings().setValue(QStringLiteral("MainWindow/currentDatabase"), db);
    window = makeWindow();
    QCOMPARE(window->windowFilePath(), db);
    QVERIFY(QFile::exists(db));
    // The store given to the constructor was replaced by one on the saved file.
    QVERIFY(window->currentDataModel());
    QCOMPARE(QSettings().value(QStringLiteral("recentDBList")).toStringList(), QStringList{db});
}

void TestMainWindow::maximizedIsRestored()
{
    QSettings s;
    s.setValue(QStringLiteral("MainWindow/maximized"), true);
    s.setValue(QStringLiteral("MainWindow/size"), QSize(700, 400));
    s.sync();
    window = makeWindow();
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
    window.reset();
    QCOMPARE(QSettings().value(QStringLiteral("MainWindow/size")).toSize(), QSize(1, 1));
}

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
    window.reset();
    QCOMPARE(QSettings().value(QStringLiteral("MainWindow/size")).toSize(), QSize(2, 2));
}

void TestMainWindow::showMessageTitle()
{
    window = makeWindow();
    ModalCatcher catcher;
    QVERIFY(QMetaObject::invokeMethod(window.get(), "showMessage", Q_ARG(QString, QString())));
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("Message"));
    QVERIFY(catcher.boxes[0].text.isEmpty());
}

void TestMainWindow::aboutResourceForm()
{
    QFile file(QStringLiteral(":/data/about.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QList<QByteArray> lines = bytes.split('\n');
    QCOMPARE(lines.size(), 8);
    for (int i = 0; i < 7; ++i)
        QVERIFY2(lines[i].endsWith('\r'), qPrintable(QStringLiteral("line %1 lacks CR LF").arg(i + 1)));
    QVERIFY(!bytes.endsWith('\n') && !bytes.endsWith('\r'));
    QVERIFY(lines[0].startsWith("<b>VESKA</b> Dozu"));
    QVERIFY(lines[0].endsWith(".<br>\r"));
    QCOMPARE(lines[1], QByteArray("<center>\r"));
    QCOMPARE(lines[2], QByteArray("VESKA Version 1.4<br>\r"));
    QVERIFY(lines[3].endsWith("<br>\r"));
    QCOMPARE(lines[4], QByteArray("Contact:<br>\r"));
    QVERIFY(lines[5].endsWith("<br>\r") && lines[6].endsWith("<br>\r"));
    QCOMPARE(lines[7], QByteArray("</center>"));
    for (char c : bytes)
        QVERIFY(static_cast<unsigned char>(c) < 128);
}

void TestMainWindow::aboutBox()
{
    window = makeWindow();
    QFile file(QStringLiteral(":/data/about.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString expected = QString::fromLatin1(file.readAll()).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));

    ModalCatcher catcher;
    action("aboutAction")->trigger();
    action("aboutAction")->trigger();
    QCOMPARE(catcher.boxes.size(), 2);
    for (const ModalCatcher::Box& box : catcher.boxes) {
        QCOMPARE(box.title, QStringLiteral("VESKA Dozu"));
        QCOMPARE(box.text, expected);
        QVERIFY(Qt::mightBeRichText(box.text));
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
