#include "app/mainwindow.h"

#include "app/platform.h"
#include "app/servername.h"
#include "app/windowgeometry.h"
#include "prefs/configurationpanel.h"
#include "scan/scansession.h"
#include "store/datamodel.h"
#include "views/detailspanel.h"
#include "views/findingsdialog.h"
#include "views/journalview.h"
#include "views/scanproblemsdialog.h"
#include "views/statustablemodel.h"
#include "views/statustableview.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QIcon>
#include <QItemSelection>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStatusBar>
#include <QTableView>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWindow>

#include <functional>

static_assert(MainWindow::PathRole == StatusTableModel::PathRole, "a row's path is read under one role");

namespace {

// Small enough for an 800 x 500 screen, large enough that the filters, a few
// rows of the table and the file's properties stay readable.
constexpr QSize MinimumWindowSize(640, 400);

QAction* makeAction(QObject* parent, const char* objectName, const QString& text, const QString& tip)
{
    auto* action = new QAction(text, parent);
    action->setObjectName(QLatin1String(objectName));
    action->setStatusTip(tip);
    return action;
}

// Makes a label act as a button: a click that selects no text, or Enter or
// Space while it has the focus, calls activate.
class ActivationFilter : public QObject
{
public:
    ActivationFilter(QLabel* label, std::function<void()> activate)
        : QObject(label), label(label), activate(std::move(activate))
    {
        label->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != label)
            return false;
        if (event->type() == QEvent::MouseButtonRelease) {
            // A drag that selected text was for copying it.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !label->hasSelectedText())
                activate();
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                activate();
                return true;
            }
        }
        return false;
    }

private:
    QLabel* label;
    std::function<void()> activate;
};

} // namespace

MainWindow::MainWindow(std::unique_ptr<DataModel> model, const QString& startDatabase)
    : QMainWindow(nullptr), systemDirectories(systemRoots())
{
    dataModel = std::move(model);
    setObjectName(QStringLiteral("MainWindow"));
    setCentralWidget(new QWidget(this));

    QIcon icon;
    icon.addFile(QStringLiteral(":/images/logo.png"));
    setWindowIcon(icon);

    createActions();
    createMenus();

    statusView = new StatusTableView;
    statusView->setObjectName(QStringLiteral("statusTableView"));
    createDetailsGroup();
    // The details follow the selection model, whatever moves it; a model reset
    // drops the selection without a signal of its own.
    QItemSelectionModel* selection = statusView->tableView()->selectionModel();
    connect(selection, &QItemSelectionModel::selectionChanged, this, &MainWindow::followSelection);
    connect(selection, &QItemSelectionModel::currentChanged, this, &MainWindow::followSelection);
    connect(statusView->model(), &QAbstractItemModel::modelReset, this, &MainWindow::followSelection);
    connect(statusView, &StatusTableView::historyRequested, this, &MainWindow::showHistory);
    connect(statusView->model(), &QAbstractItemModel::modelReset, this, &MainWindow::reportStatusQuery);

    configurationPanel = new ConfigurationPanel(this);
    configurationPanel->setObjectName(QStringLiteral("configurationPanel"));
    connect(configurationPanel, &ConfigurationPanel::signingKeysChanged, this, &MainWindow::verifyBaseline);

    setStyleSheet(QStringLiteral("QGroupBox{font-weight: bold;}"));

    splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("statusDetailsSplitter"));
    splitter->setAccessibleName(tr("File Status and File Details"));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(statusView);
    splitter->addWidget(detailsPanel);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    QSplitterHandle* handle = splitter->handle(1);
    handle->setObjectName(QStringLiteral("statusDetailsSplitterHandle"));
    handle->setAccessibleName(tr("Resize File Status and File Details"));

    auto* layout = new QVBoxLayout;
    layout->setMenuBar(mainMenuBar);
    layout->addWidget(splitter, 1);
    centralWidget()->setLayout(layout);
    setMinimumSize(MinimumWindowSize);
    setAcceptDrops(true);

    // Not in a menu: they move between the panes, as F6 does in most programs.
    nextPaneAction = makeAction(this, "nextPaneAction", tr("Next Pane"), tr("Move the focus to the next pane"));
    nextPaneAction->setShortcut(QKeySequence(Qt::Key_F6));
    connect(nextPaneAction, &QAction::triggered, this, &MainWindow::focusNextPane);
    addAction(nextPaneAction);
    previousPaneAction =
        makeAction(this, "previousPaneAction", tr("Previous Pane"), tr("Move the focus to the previous pane"));
    previousPaneAction->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6));
    connect(previousPaneAction, &QAction::triggered, this, &MainWindow::focusPreviousPane);
    addAction(previousPaneAction);

    statusBar()->setObjectName(QStringLiteral("mainStatusBar"));
    statusBar()->setAccessibleName(tr("Status bar"));
    scanSummary = new QLabel;
    scanSummary->setObjectName(QStringLiteral("scanSummaryLabel"));
    scanSummary->setAccessibleName(tr("Scan summary"));
    scanSummary->setAccessibleDescription(
        tr("Press Enter to list the unreadable and skipped entries of the last scan"));
    scanSummary->setToolTip(tr("Click to list the unreadable and skipped entries of the last scan"));
    scanSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Reached with Tab, to open the list from the keyboard.
    scanSummary->setFocusPolicy(Qt::TabFocus);
    new ActivationFilter(scanSummary, [this] { showScanProblems(); });
    // A gap, so that a long message cut at the counts does not run into them.
    scanSummary->setContentsMargins(12, 0, 0, 0);
    statusBar()->addPermanentWidget(scanSummary);
    readOnlyMark = new QLabel(tr("Read-only"));
    readOnlyMark->setObjectName(QStringLiteral("readOnlyMark"));
    readOnlyMark->setAccessibleName(tr("The database in use cannot be written"));
    readOnlyMark->setStyleSheet(QStringLiteral("QLabel{font-weight: bold;}"));
    readOnlyMark->setVisible(false);
    statusBar()->addPermanentWidget(readOnlyMark);

    sealLabel = new QLabel;
    sealLabel->setObjectName(QStringLiteral("baselineSealLabel"));
    sealLabel->setAccessibleName(tr("Baseline signature"));
    sealLabel->setTextFormat(Qt::PlainText);
    // Reachable by keyboard, for a screen reader to read all the causes.
    sealLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    sealLabel->setContentsMargins(12, 0, 0, 0);
    statusBar()->addPermanentWidget(sealLabel);

    // The store handed over at start-up is in use as soon as it is open: the
    // scans need no database to be opened again first.
    if (dataModel && dataModel->isOpen()) {
        databaseOpened = true;
        databaseName = startDatabase;
        dataModel->setStallLimit(WindowStallSeconds);
    }
    setScanEntriesEnabled(true);
    updateTitle();
    readSettings();
    // Unless a saved database took its place, the start-up store's files are
    // listed; one that could not be opened has nothing to list.
    if (databaseOpened && currentDatabase.isEmpty()) {
        showStoreInViews(dataModel.get());
        verifyBaseline();
        showLastJournaledScan();
    }
    if (!databaseOpened) {
        const QString reason = dataModel ? QString::fromStdString(dataModel->errorMessage()) : QString();
        statusBar()->showMessage(
            reason.isEmpty() ? tr("No database is open: open or create one from the File menu to scan.")
                             : tr("The database %1 could not be opened (%2): open or create one from the File menu "
                                  "to scan.")
                                   .arg(startDatabase, reason));
    }
}

void MainWindow::updateTitle()
{
    // A server has no file name: its URI (without a password) names it.
    QString name = isServerName(databaseName) ? databaseName : QFileInfo(databaseName).fileName();
    // Said as soon as it is opened, not when a scan first fails to write.
    const bool readOnly = dataModel && dataModel->isOpen() && !dataModel->canWrite();
    if (readOnly && !name.isEmpty())
        name = tr("%1 (read-only)").arg(name);
    readOnlyMark->setVisible(readOnly);
    readOnlyMark->setToolTip(readOnly ? QString::fromStdString(dataModel->errorMessage()) : QString());
    setWindowTitle(name.isEmpty() ? tr("VESKA Dozu") : tr("%1 \u2014 %2").arg(name, tr("VESKA Dozu")));
}

MainWindow::~MainWindow()
{
    // Nothing reads the last store after the window is gone; closing it here
    // ends its connection cleanly. The views, destroyed later, let go first.
    showStoreInViews(nullptr);
    dataModel.reset();
}

void MainWindow::showStoreInViews(DataModel* store)
{
    // Findings are accepted into the store they were found against, and no
    // other: the list goes with that store.
    delete findingsDialog;
    detailsPanel->setDataModel(store);
    statusView->setStore(store);
    if (journalView)
        journalView->setStore(store);
    if (configurationPanel)
        configurationPanel->setStore(store);
}

void MainWindow::createDetailsGroup()
{
    detailsPanel = new DetailsPanel(dataModel.get());
    detailsAction->setChecked(!detailsPanel->isClosed());
    connect(detailsAction, &QAction::toggled, detailsPanel, [this](bool shown) { detailsPanel->setClosed(!shown); });
    connect(detailsPanel, &DetailsPanel::closedChanged, this, [this](bool closed) {
        detailsAction->setChecked(!closed);
        // The keyboard goes back to the table, not to wherever the focus chain wraps.
        if (closed && detailsPanel->isAncestorOf(QApplication::focusWidget()))
            statusView->tableView()->setFocus(Qt::OtherFocusReason);
    });
    statusView->addRowMenuAction(detailsAction);
}

void MainWindow::followSelection()
{
    // Every cell of a row knows its record's path: the file is found by that
    // identity, never by its name and digest.
    // Of several selected rows, the current one (where the user clicked or
    // moved last); a selection made without moving the current row (a screen
    // reader's) shows its first row.
    const QItemSelectionModel* selection = statusView->tableView()->selectionModel();
    QModelIndex shown = selection->currentIndex();
    if (!shown.isValid() || !selection->isRowSelected(shown.row(), shown.parent())) {
        const QModelIndexList rows = selection->selectedRows();
        shown = rows.isEmpty() ? QModelIndex() : rows.first();
    }
    const QByteArray path = shown.isValid() ? shown.data(StatusTableModel::PathRole).toByteArray() : QByteArray();
    if (path == selectedPath)
        return;
    selectedPath = path;
    showDetails(path);
}

void MainWindow::showDetails(const QByteArray& path)
{
    if (path.isEmpty()) {
        detailsPanel->clear();
        return;
    }
    if (!dataModel || !databaseOpened)
        return;
    if (!detailsPanel->showPath(path))
        showError(tr("File Details"), tr("Error locating file"));
}

void MainWindow::showHistory(const QByteArray& path)
{
    if (!dataModel || !databaseOpened || path.isEmpty())
        return;
    if (!detailsPanel->showHistory(path))
        showError(tr("File Details"), tr("Error locating file"));
}

void MainWindow::focusNextPane()
{
    focusPane(1);
}

void MainWindow::focusPreviousPane()
{
    focusPane(-1);
}

void MainWindow::focusPane(int step)
{
    // The panes in the order F6 visits them; one hidden or folded away is passed over.
    const QList<QWidget*> panes{statusView->findChild<QWidget*>(QStringLiteral("statusFiltersGroup")),
                                statusView->tableView(), detailsPanel};
    const auto shown = [](const QWidget* pane) { return pane && pane->isVisible() && !pane->size().isEmpty(); };
    const auto takesFocus = [](const QWidget* widget) {
        return widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
    };
    // Where the focus lands in a pane: the search in the filters' pane and the
    // file's facts in the details (what one goes there for), else the pane or
    // its first control.
    const auto target = [&takesFocus](QWidget* pane) -> QWidget* {
        for (const char* name : {"searchField", "detailsTable"}) {
            if (auto* chosen = pane->findChild<QWidget*>(QLatin1String(name)); chosen && takesFocus(chosen))
                return chosen;
        }
        if (takesFocus(pane))
            return pane;
        for (QWidget* widget = pane->nextInFocusChain(); widget && widget != pane;
             widget = widget->nextInFocusChain()) {
            if (pane->isAncestorOf(widget) && takesFocus(widget))
                return widget;
        }
        return nullptr;
    };
    const int count = static_cast<int>(panes.size());
    const QWidget* focused = QApplication::focusWidget();
    // From outside every pane (the menu, the status bar), F6 starts at the
    // first pane and Shift+F6 at the last.
    int at = step > 0 ? -1 : count;
    for (int i = 0; i < count; ++i) {
        if (panes[i] && focused && (panes[i] == focused || panes[i]->isAncestorOf(focused)))
            at = i;
    }
    for (int tried = 0; tried < count; ++tried) {
        at = (at + step + count) % count;
        if (!shown(panes[at]))
            continue;
        if (QWidget* widget = target(panes[at])) {
            widget->setFocus(Qt::ShortcutFocusReason);
            return;
        }
    }
}

void MainWindow::refreshStatusTable()
{
    statusView->reload();
    if (journalView)
        journalView->reload();
}

void MainWindow::showJournal()
{
    if (!journalView) {
        journalView = new JournalView(this);
        journalView->setStore(databaseOpened ? dataModel.get() : nullptr);
        connect(journalView, &JournalView::fileSelected, this, [this](const QByteArray& path) {
            if (!statusView->selectPath(path))
                statusBar()->showMessage(tr("%1 is not in the File Status table: its status is not checked, the "
                                            "search leaves it out, or it is no longer stored.")
                                             .arg(StatusTableModel::shownPath(path)),
                                         MessageTimeout);
        });
    }
    journalView->show();
    journalView->raise();
    journalView->activateWindow();
}

void MainWindow::checkBoxChanged(bool val)
{
    Q_UNUSED(val)
    refreshStatusTable();
}

void MainWindow::reportStatusQuery()
{
    const StatusTableModel* model = statusView->model();
    if (model->queryOk() || !model->store())
        return;
    // Not a modal box: a filter toggle or a keystroke in the search may run the
    // query again, and the table must stay usable meanwhile.
    const QString reason = model->errorText();
    QString text = reason.isEmpty() ? tr("The File Status table could not be read from this database.")
                                    : tr("The File Status table could not be read: %1").arg(reason);
    // A server that stopped answering is let go; nothing more can be read from it.
    if (!model->store()->isOpen())
        text += tr(" The connection was closed: connect again from File > Connect to Server.");
    statusBar()->showMessage(text);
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

    connectServerAction = makeAction(this, "connectServerAction", tr("Connect to &Server..."),
                                     tr("Open a database on a PostgreSQL server"));
    connect(connectServerAction, SIGNAL(triggered()), this, SLOT(connectToServer()));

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

    scanBaselineAction =
        makeAction(this, "scanBaselineAction", tr("Scan &Baseline"),
                   tr("Scan the roots stored with the baseline, with its exclusion rules and options"));
    scanBaselineAction->setEnabled(false);
    connect(scanBaselineAction, &QAction::triggered, this, &MainWindow::scanBaseline);

    checkBaselineAction = makeAction(this, "checkBaselineAction", tr("Chec&k Against Baseline"),
                                     tr("List what differs from the baseline without changing it, to accept "
                                        "findings one by one"));
    checkBaselineAction->setEnabled(false);
    connect(checkBaselineAction, &QAction::triggered, this, &MainWindow::checkAgainstBaseline);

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

    showJournalAction =
        makeAction(this, "showJournalAction", tr("Show &Journal"), tr("List the scans and the changes they recorded"));
    showJournalAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    connect(showJournalAction, &QAction::triggered, this, &MainWindow::showJournal);

    optionsAction = makeAction(this, "optionsAction", tr("&Options..."), tr("Set Configuration Options"));
    connect(optionsAction, SIGNAL(triggered()), this, SLOT(setConfiguration()));

    detailsAction = makeAction(this, "fileDetailsAction", tr("File &Details"),
                               tr("Show the details of the selected file, or hide them"));
    detailsAction->setCheckable(true);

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
    mainMenuBar->setAccessibleName(tr("Menu bar"));

    fileMenu = mainMenuBar->addMenu(tr("&File"));
    fileMenu->setObjectName(QStringLiteral("fileMenu"));
    fileMenu->addAction(openDatabaseAction);
    fileMenu->addAction(newDatabaseAction);
    fileMenu->addAction(connectServerAction);
    databaseSeparator = fileMenu->addSeparator();
    databaseSeparator->setObjectName(QStringLiteral("databaseSeparator"));
    fileMenu->addAction(clearDatabaseHistoryAction);
    for (QAction* action : recentDatabaseActions)
        fileMenu->addAction(action);
    fileMenu->addSeparator();
    fileMenu->addAction(exitAction);

    viewMenu = mainMenuBar->addMenu(tr("&View"));
    viewMenu->setObjectName(QStringLiteral("viewMenu"));
    viewMenu->addAction(detailsAction);

    toolsMenu = mainMenuBar->addMenu(tr("&Tools"));
    toolsMenu->setObjectName(QStringLiteral("toolsMenu"));
    toolsMenu->addAction(scanBaselineAction);
    toolsMenu->addAction(checkBaselineAction);
    toolsMenu->addAction(showJournalAction);
    toolsMenu->addSeparator();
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
    placeWindow(settings.value(QStringLiteral("size"), QSize(1200, 600)).toSize(),
                settings.value(QStringLiteral("pos"), QPoint(200, 200)).toPoint());
    if (settings.value(QStringLiteral("maximized"), false).toBool())
        showMaximized();
    else
        showNormal();
    // Restored once the splitter has its height, or a later resize would share
    // the height out again by stretch factors.
    centralWidget()->layout()->activate();
    splitter->restoreState(settings.value(QStringLiteral("splitter")).toByteArray());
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
    settings.setValue(QStringLiteral("splitter"), splitter->saveState());
    settings.endGroup();
    statusView->saveSettings();
}

void MainWindow::placeWindow(const QSize& size, const QPoint& position)
{
    // The position is the frame's, the size the inside's: the frame is what
    // must fit. Its margins are known once the platform window exists.
    create();
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QSize frameExtra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QRect saved(position, size + frameExtra);
    QScreen* screen = QGuiApplication::screenAt(saved.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect placed = screen ? fitToArea(saved, screen->availableGeometry(), minimumSize() + frameExtra) : saved;
    resize(placed.size() - frameExtra);
    move(placed.topLeft());
}

bool MainWindow::heldBack(HeldBack what)
{
    if (connectingStop) {
        statusBar()->showMessage(tr("Connecting to a server: wait for it, or cancel it."), MessageTimeout);
        return true;
    }
    if (!activeScan)
        return false;
    statusBar()->showMessage(what == HeldBack::SecondScan
                                 ? tr("A scan is already running.")
                                 : tr("A scan is running; the database cannot change until it has finished."),
                             MessageTimeout);
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A connection under way is not wanted by a closed window.
    if (connectingStop)
        connectingStop->store(true);
    writeSettings();
    event->accept();
}

void MainWindow::exit()
{
    writeSettings();
    QCoreApplication::quit();
}

void MainWindow::showError(const QString& title, const QString& text)
{
    // Plain text: a server's message keeps its line breaks, and a name or
    // reason holding '<' is never read as markup.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("errorBox"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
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
    // The version is the build's own, not a number written into the text.
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(VESKA_VERSION);
    text = tr(text.toUtf8().constData());
    text.replace(QStringLiteral("%1"), version);
    QMessageBox::about(this, tr("VESKA Dozu"), text);
}
