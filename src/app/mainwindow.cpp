#include "app/mainwindow.h"

#include "app/platform.h"
#include "prefs/configurationpanel.h"
#include "scan/scansession.h"
#include "store/datamodel.h"
#include "views/tablewidget.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QTextStream>
#include <QVBoxLayout>

namespace {

constexpr int MessageTimeout = 5000;

QAction* makeAction(QObject* parent, const char* objectName, const QString& text, const QString& tip)
{
    auto* action = new QAction(text, parent);
    action->setObjectName(QLatin1String(objectName));
    action->setStatusTip(tip);
    return action;
}

} // namespace

MainWindow::MainWindow(DataModel* model) : QMainWindow(nullptr), systemDirectories(systemRoots())
{
    dataModel = model;
    setObjectName(QStringLiteral("MainWindow"));
    setCentralWidget(new QWidget(this));

    QIcon icon;
    icon.addFile(QStringLiteral(":/images/logo.png"));
    setWindowIcon(icon);

    createActions();
    createMenus();

    createStatusFilterGroup();
    createStatusTableGroup();
    createDetailsGroup();

    configurationPanel = new ConfigurationPanel(this);
    configurationPanel->setObjectName(QStringLiteral("configurationPanel"));

    setStyleSheet(QStringLiteral("QGroupBox{font-weight: bold;}"));

    auto* layout = new QVBoxLayout;
    layout->setMenuBar(mainMenuBar);
    layout->addWidget(statusFiltersGroup);
    layout->addWidget(fileStatusGroup);
    layout->addWidget(fileDetailsGroup);
    centralWidget()->setLayout(layout);

    setWindowTitle(tr("VESKA Dozu"));
    readSettings();
}

MainWindow::~MainWindow()
{
    // Nothing reads the last store after the window is gone; closing it here
    // ends its connection cleanly.
    delete dataModel;
}

void MainWindow::createActions()
{
    openDatabaseAction =
        makeAction(this, "openDatabaseAction", tr("&Open Existing Database"), tr("Open an existing database"));
    openDatabaseAction->setIcon(QIcon(QStringLiteral(":/images/database.png")));
    openDatabaseAction->setShortcuts(QKeySequence::Open);
    connect(openDatabaseAction, SIGNAL(triggered()), this, SLOT(getDatabase()));

    newDatabaseAction =
        makeAction(this, "newDatabaseAction", tr("Create &New Database"), tr("Create a new database file"));
    connect(newDatabaseAction, SIGNAL(triggered()), this, SLOT(createDatabase()));

    clearDatabaseHistoryAction =
        makeAction(this, "clearDatabaseHistoryAction", tr("Clear Database &History"), tr("Clear database history"));
    connect(clearDatabaseHistoryAction, SIGNAL(triggered()), this, SLOT(clearDBHistory()));

    for (int i = 0; i < MaxRecentFiles; ++i) {
        recentDatabaseActions[i] = new QAction(this);
        recentDatabaseActions[i]->setObjectName(QStringLiteral("recentDatabaseAction%1").arg(i + 1));
        recentDatabaseActions[i]->setVisible(false);
        connect(recentDatabaseActions[i], SIGNAL(triggered()), this, SLOT(openRecentDatabase()));
    }

    chooseDirectoryAction =
        makeAction(this, "chooseDirectoryAction", tr("&Choose Scan Directory"), tr("Scan Files in Directory"));
    chooseDirectoryAction->setEnabled(false);
    connect(chooseDirectoryAction, SIGNAL(triggered()), this, SLOT(getDirectoryPath()));

    scanSystemDirectoriesAction =
        makeAction(this, "scanSystemDirectoriesAction", tr("&Scan System Directories"), tr("Scan system directories"));
    scanSystemDirectoriesAction->setEnabled(false);
    connect(scanSystemDirectoriesAction, SIGNAL(triggered()), this, SLOT(scanSystemDirectories()));

    clearDirectoryHistoryAction =
        makeAction(this, "clearDirectoryHistoryAction", tr("Clear Directory &History"), tr("Clear directory history"));
    clearDirectoryHistoryAction->setVisible(false);
    connect(clearDirectoryHistoryAction, SIGNAL(triggered()), this, SLOT(clearDirHistory()));

    for (int i = 0; i < MaxRecentFiles; ++i) {
        recentDirectoryActions[i] = new QAction(this);
        recentDirectoryActions[i]->setObjectName(QStringLiteral("recentDirectoryAction%1").arg(i + 1));
        recentDirectoryActions[i]->setVisible(false);
        connect(recentDirectoryActions[i], SIGNAL(triggered()), this, SLOT(scanRecentDirectory()));
    }

    optionsAction = makeAction(this, "optionsAction", tr("&Options..."), tr("Set Configuration Options"));
    connect(optionsAction, SIGNAL(triggered()), this, SLOT(setConfiguration()));

    aboutAction = makeAction(this, "aboutAction", tr("&About VESKA"), tr("Show the application's About box"));
    connect(aboutAction, SIGNAL(triggered()), this, SLOT(about()));

    exitAction = makeAction(this, "exitAction", tr("E&xit"), tr("Exit the application"));
    exitAction->setShortcuts(QKeySequence::Quit);
    connect(exitAction, SIGNAL(triggered()), this, SLOT(exit()));
}

void MainWindow::createMenus()
{
    mainMenuBar = new QMenuBar;
    mainMenuBar->setObjectName(QStringLiteral("mainMenuBar"));

    fileMenu = mainMenuBar->addMenu(tr("&File"));
    fileMenu->setObjectName(QStringLiteral("fileMenu"));
    fileMenu->addAction(openDatabaseAction);
    fileMenu->addAction(newDatabaseAction);
    databaseSeparator = fileMenu->addSeparator();
    databaseSeparator->setObjectName(QStringLiteral("databaseSeparator"));
    fileMenu->addAction(clearDatabaseHistoryAction);
    for (QAction* action : recentDatabaseActions)
        fileMenu->addAction(action);
    fileMenu->addSeparator();
    fileMenu->addAction(exitAction);

    toolsMenu = mainMenuBar->addMenu(tr("&Tools"));
    toolsMenu->setObjectName(QStringLiteral("toolsMenu"));
    toolsMenu->addAction(scanSystemDirectoriesAction);
    toolsMenu->addAction(chooseDirectoryAction);
    directorySeparator = toolsMenu->addSeparator();
    directorySeparator->setObjectName(QStringLiteral("directorySeparator"));
    toolsMenu->addAction(clearDirectoryHistoryAction);
    for (QAction* action : recentDirectoryActions)
        toolsMenu->addAction(action);
    toolsMenu->addSeparator();
    toolsMenu->addAction(optionsAction);

    helpMenu = mainMenuBar->addMenu(tr("&Help"));
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    helpMenu->addAction(aboutAction);
}

void MainWindow::readSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    const QString savedDatabase = settings.value(QStringLiteral("currentDatabase")).toString();
    if (!savedDatabase.isEmpty())
        openDatabase(savedDatabase);
    resize(settings.value(QStringLiteral("size"), QSize(1200, 600)).toSize());
    move(settings.value(QStringLiteral("pos"), QPoint(200, 200)).toPoint());
    if (settings.value(QStringLiteral("maximized"), false).toBool())
        showMaximized();
    else
        showNormal();
    settings.endGroup();
    updateRecentDatabaseActions();
    updateRecentDirectoryActions();
}

void MainWindow::writeSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("size"), size());
    settings.setValue(QStringLiteral("pos"), pos());
    settings.setValue(QStringLiteral("state"), saveState(0));
    settings.setValue(QStringLiteral("maximized"), isMaximized());
    settings.setValue(QStringLiteral("currentDatabase"), currentDatabase);
    settings.endGroup();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    writeSettings();
    event->accept();
}

void MainWindow::exit()
{
    writeSettings();
    QCoreApplication::quit();
}

void MainWindow::showMessage(const QString& msg)
{
    QMessageBox::about(this, tr("Message"), msg);
}

void MainWindow::setConfiguration()
{
    configurationPanel->loadSettings();
    configurationPanel->show();
}

void MainWindow::about()
{
    QFile file(QStringLiteral(":/data/about.txt"));
    if (!file.open(QIODevice::ReadOnly))
        QMessageBox::information(nullptr, QStringLiteral("error"), file.errorString(), QMessageBox::Ok,
                                 QMessageBox::NoButton);
    QString text;
    if (file.isOpen()) {
        // The line ends of the resource carry no meaning; <br> tags break the lines.
        QTextStream in(&file);
        while (!in.atEnd())
            text += in.readLine();
        file.close();
    }
    QMessageBox::about(this, tr("VESKA Dozu"), tr(text.toUtf8().constData()));
}
