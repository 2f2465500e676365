#pragma once

#include <QMainWindow>
#include <QModelIndex>
#include <QString>

#include <string>
#include <vector>

class ConfigurationPanel;
class DataModel;
class DetailsPanel;
class QAction;
class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QItemSelection;
class QLabel;
class QMenu;
class QMenuBar;
class QSplitter;
class ScanSession;
class TableWidget;

// The program's main window: menus, the status filters, the File Status table,
// the File Details panel, the preferences dialog and the scan driver. It owns the
// current data store and replaces it when another database is opened.
// Used on the GUI thread only; during a scan only the directory walk runs elsewhere.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // databaseName is the file model was opened on (shown in the title); the
    // window is usable at once when model could open it.
    explicit MainWindow(DataModel* model, const QString& databaseName = QString());
    ~MainWindow() override;

    // The role under which a File Status row's first cell keeps the stored path's bytes.
    static constexpr int PathRole = Qt::UserRole + 1;

    // The store now in use (null after opening "None"); tests and the entry point read it.
    DataModel* currentDataModel() const { return dataModel; }
    bool isScanning() const { return activeScan != nullptr; }

signals:
    // Emitted after each file of a scan has been hashed and classified (index
    // counts from 1); lets observers follow or cancel a scan between two files.
    void scanFileProcessed(int index, int total);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void about();
    void exit();
    void getDirectoryPath();
    void scanSystemDirectories();
    void getDatabase();
    void scanRecentDirectory();
    void clearDirHistory();
    void setConfiguration();
    void createDatabase();
    void openRecentDatabase();
    void clearDBHistory();
    void openDatabase(const QString& dbName);
    void showMessage(const QString& msg);
    void rowClicked(const QModelIndex& index);
    void rowChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void checkBoxChanged(bool val);

private:
    void createActions();
    void createMenus();
    void readSettings();
    void writeSettings();

    // Databases and recent lists.
    void setCurrentDatabase(const QString& name);
    void setCurrentDirectory(const QString& path);
    void updateRecentDatabaseActions();
    void updateRecentDirectoryActions();

    // The title names the database in use.
    void updateTitle();
    // Fits the saved geometry to the screen it lands on.
    void placeWindow(const QSize& size, const QPoint& position);
    // Writes a fresh database beside name and puts it in name's place; false
    // (and says why) when it could not, the old file then being untouched.
    bool replaceWithEmptyDatabase(const QString& name);

    // Result views.
    void createStatusFilterGroup();
    void createStatusTableGroup();
    void createDetailsGroup();
    void refreshStatusTable();

    // Scan driver.
    void scanDirectories(std::vector<std::string> roots);
    void markDeletedFiles();
    void classifyFile(const std::string& path, const std::string& hash);
    // False (and says why) when no scan may start now.
    bool scanAllowed();
    void setScanEntriesEnabled(bool enabled);
    void showScanSummary(const ScanSession& session);

    QString currentDatabase;
    QString currentDirectory;
    QMenuBar* mainMenuBar = nullptr;
    QGroupBox* statusFiltersGroup = nullptr;
    QGroupBox* fileStatusGroup = nullptr;
    QGroupBox* fileDetailsGroup = nullptr;
    QCheckBox* newCheckBox = nullptr;
    QCheckBox* matchCheckBox = nullptr;
    QCheckBox* changedCheckBox = nullptr;
    QCheckBox* deletedCheckBox = nullptr;
    QCheckBox* renamedCheckBox = nullptr;
    TableWidget* statusTable = nullptr;
    DetailsPanel* detailsPanel = nullptr;
    // Between the File Status table and the details; its state is kept.
    QSplitter* splitter = nullptr;
    // The counts of the last scan, shown until the next scan or database.
    QLabel* scanSummary = nullptr;
    ConfigurationPanel* configurationPanel = nullptr;
    QMenu* fileMenu = nullptr;
    QMenu* toolsMenu = nullptr;
    QMenu* helpMenu = nullptr;
    QAction* exitAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* openDatabaseAction = nullptr;
    QAction* newDatabaseAction = nullptr;
    QAction* chooseDirectoryAction = nullptr;
    QAction* scanSystemDirectoriesAction = nullptr;
    QAction* databaseSeparator = nullptr;
    QAction* directorySeparator = nullptr;
    QAction* clearDatabaseHistoryAction = nullptr;
    QAction* clearDirectoryHistoryAction = nullptr;
    QAction* optionsAction = nullptr;
    DataModel* dataModel = nullptr;
    static constexpr int MaxRecentFiles = 5;
    QAction* recentDirectoryActions[MaxRecentFiles] = {};
    QAction* recentDatabaseActions[MaxRecentFiles] = {};
    std::vector<std::string> systemDirectories;

    // The scan in progress, if any; its presence refuses a second scan and any
    // change of database until it has finished.
    ScanSession* activeScan = nullptr;
    // Whether a database is in use: opened in this run, or the one the window
    // was given and could open (the scan entries follow it).
    bool databaseOpened = false;
    // The file of the store in use, for the title; empty when there is none.
    QString databaseName;
};
