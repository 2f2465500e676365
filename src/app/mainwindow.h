#pragma once

#include "sign/signing.h"

#include <QByteArray>
#include <QMainWindow>
#include <QModelIndex>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ConfigurationPanel;
class DataModel;
class DetailsPanel;
class FindingsDialog;
class JournalView;
class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QItemSelection;
class QLabel;
class QMenu;
class QMenuBar;
class QSplitter;
class ScanSession;
class StatusTableView;
struct ScanOptions;
struct ScanProblemsReport;

namespace signing {
class Passphrase;
struct SealCheck;
} // namespace signing

// The program's main window: menus, the preferences dialog and the scan driver,
// around the File Status view (status filters, search and table) and the File
// Details panel, which own their state. It owns the current data store and
// replaces it when another database or server is opened.
// Used on the GUI thread only. Elsewhere run only a scan's directory walk and
// the making of a server's connection, whose store is handed to the window
// once connected.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // databaseName is the file model was opened on (shown in the title); the
    // window is usable at once when model could open it.
    explicit MainWindow(std::unique_ptr<DataModel> model, const QString& databaseName = QString());
    ~MainWindow() override;

    // The role under which every cell of a File Status row gives the stored path's bytes.
    static constexpr int PathRole = Qt::UserRole + 1;

    // The store now in use (null after opening "None"); tests and the entry point read it.
    DataModel* currentDataModel() const { return dataModel.get(); }
    bool isScanning() const { return activeScan != nullptr; }

    // Asks the passphrase of the secret key (keyName: its file, escaped) before
    // whatFor ("the scan", "the accept") is written and signed, modal on
    // parent: false when the user cancelled. The window asks with a
    // PassphraseDialog; tests answer with a prompt of their own.
    using PassphrasePrompt =
        std::function<bool(QWidget* parent, const QString& keyName, const QString& whatFor, signing::Passphrase& out)>;
    void setPassphrasePrompt(PassphrasePrompt prompt);
    // What the status bar says of the baseline's signature, whole (the line
    // shown may be cut short); empty, and the line hidden, while no database
    // is open or no public key is set.
    QString sealStatusText() const;
    // How long a scan runs before Cancel asks first; within it a press stops
    // the scan at once. Tests shorten or lengthen it.
    void setCancelGrace(int milliseconds) { cancelGraceMs = milliseconds; }

signals:
    // Emitted after each file of a scan has been hashed and classified (index
    // counts from 1); lets observers follow or cancel a scan between two files.
    void scanFileProcessed(int index, int total);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Folders dropped from a file manager are scanned as a chosen directory
    // is, once the user has confirmed; anything else is refused.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void about();
    void exit();
    void getDirectoryPath();
    void scanSystemDirectories();
    // Scans the baseline's stored set: its roots, rules and walk options.
    void scanBaseline();
    // Runs the stored set's scan against a private copy of the store and lists
    // what differs, for the findings to be accepted one by one.
    void checkAgainstBaseline();
    void getDatabase();
    void scanRecentDirectory();
    void clearDirHistory();
    void setConfiguration();
    void createDatabase();
    // Asks for a PostgreSQL connection URI and opens it like a database.
    void connectToServer();
    void openRecentDatabase();
    void clearDBHistory();
    // dbName is an existing database file, a server URI or "None"; a password
    // in the URI is used to connect and never kept, shown or written to the
    // settings. A file that is missing is never made anew in its place.
    void openDatabase(const QString& dbName);
    // Shows the details of the File Status row now selected, however it was
    // selected (a click, the keys, the accessibility interface); with none
    // selected, the details fold away.
    void followSelection();
    void checkBoxChanged(bool val);
    // Verifies the baseline in use with the public key of the Options and
    // says how it stands in the status bar.
    void verifyBaseline();
    // Lists the unreadable and skipped entries of the last scan run in this
    // window, or the journal's counts of the last scan of a database just opened.
    void showScanProblems();
    // F6 and Shift+F6: the focus to the next or previous pane shown (status
    // filters and search, File Status table, File Details).
    void focusNextPane();
    void focusPreviousPane();
    // Opens the journal's window on the store in use.
    void showJournal();

private:
    // How long a passing message stays in the status bar, in milliseconds.
    static constexpr int MessageTimeout = 5000;
    // Seconds a statement of the window may wait on a silent server before it
    // fails: the window is frozen meanwhile. A scan's commit, the longest
    // silence a working server keeps, takes far less for the trees the window
    // scans.
    static constexpr int WindowStallSeconds = 15;
    // How long a connection may take before its dialog (and Cancel) shows.
    static constexpr int ConnectDialogDelayMs = 400;
    // Within this time of its start a scan stops at the first Cancel (a wrong
    // folder, a wrong click); past it, the work done so far is worth a question.
    static constexpr int CancelGraceMs = 3000;

    // What an opening is for: a database that must exist already, or the one
    // Create New Database has just chosen (made when missing).
    enum class Opening { Existing, New };
    // Opens dbName in the window; false, having said why, when the window
    // stays on the store it had.
    bool openStore(const QString& dbName, Opening how);
    // Makes the server's store on a worker thread while the window keeps
    // turning, with a busy cursor and a dialog whose Cancel ends it within a
    // second. stop receives the flag the store watches, kept as long as the
    // store; stopped tells a cancel, the store then being null.
    std::unique_ptr<DataModel> connectInBackground(const std::string& uri, const QString& shownName,
                                                   std::unique_ptr<std::atomic<bool>>& stop, bool& stopped);
    // Says that the database name is gone, offering to take it off the recent list.
    void reportMissingDatabase(const QString& name);
    // A modal warning box: its text is shown as it is written, line breaks kept.
    void showError(const QString& title, const QString& text);
    void createActions();
    void createMenus();
    void readSettings();
    void writeSettings();

    // Databases and recent lists.
    void setCurrentDatabase(const QString& name);
    void setCurrentDirectory(const QString& path);
    void updateRecentDatabaseActions();
    void updateRecentDirectoryActions();

    // The title names the database in use, and the title and status bar mark
    // one that cannot be written.
    void updateTitle();
    // Fits the saved geometry to the screen it lands on.
    void placeWindow(const QSize& size, const QPoint& position);
    // Writes a fresh database beside name and puts it in name's place; false
    // (and says why) when it could not, the old file then being untouched.
    bool replaceWithEmptyDatabase(const QString& name);

    // Result views: the window builds them, points them at the store in use
    // and answers what they emit; they keep their own state.
    void createDetailsGroup();
    // Reads the File Status view again from the store in use.
    void refreshStatusTable();
    // Points both result views at the store in use (null: none).
    void showStoreInViews(DataModel* store);
    // Fills the File Details panel with the record at path; says so when the
    // store holds none there. An empty path empties the panel.
    void showDetails(const QByteArray& path);
    void showHistory(const QByteArray& path);
    // Says in the status bar why the File Status table is empty, if a query failed.
    void reportStatusQuery();

    // What a running scan holds back until it has finished.
    enum class HeldBack {
        // Another scan: a running one keeps the window's event loop turning, so
        // its menus stay live, and a scan started from there would run nested
        // inside the first.
        SecondScan,
        // Another database: the scan writes to the store in use.
        DatabaseChange,
    };
    // True, saying so in the status bar, while a scan runs or a server is being
    // connected to: the one check of every entry that would start a scan or
    // change the database (both keep the window's event loop turning).
    bool heldBack(HeldBack what);

    // Scan driver.
    // A one-off scan of roots with the user's preferences, and no rules: the
    // stored set is left as it is.
    void scanDirectories(std::vector<std::string> roots);
    // One whole scan of roots into the store in use, then its summary.
    void scanWith(const std::vector<std::string>& roots, ScanOptions options, const signing::SecretKey& key,
                  const QString& signingNotice);
    // Drives session to its end with the window's progress display (a busy
    // bar while it walks, then a dialog counting the files, Cancel stopping
    // before the next one), holding back other scans and database changes.
    void driveSession(ScanSession& session, const QString& walkingText);
    // The stored set as a scan's roots and options, checked as veska-cli scan
    // checks it; false, having said why (in a box of that title), when there
    // is none to use.
    bool storedScanPlan(std::vector<std::string>& roots, ScanOptions& options, const QString& whatFor,
                        const QString& title);
    // Why the store in use cannot be written now; empty when it can.
    QString writeRefusal() const;
    void classifyFile(const std::string& path, const std::string& hash);

    // The signed baseline (baselinesignature.cpp). Before a write from the
    // window, with a secret key set in the Options: the key file read, its
    // passphrase asked and checked, then the baseline verified with the key's
    // own public key, all before anything is written. Go: key holds the
    // opened key (null when no secret key is set) and said may hold a
    // notice; else said tells why nothing may be written (empty when the
    // user cancelled).
    enum class SignedWrite { Go, Cancelled, Refused };
    SignedWrite prepareSignedWrite(signing::SecretKey& key, QWidget* parent, const QString& whatFor,
                                   const QString& nothingDone, QString& said);
    // Signs the baseline as the write left it; false, with why in said, when
    // it could not.
    bool signWritten(const signing::SecretKey& key, QString& said);
    // prepareSignedWrite for a scan, saying why in the window when it may
    // not start; notice: what to tell once it is signed.
    bool signedScanAllowed(signing::SecretKey& key, QString& notice);
    // checkBaseline with a busy display: the store is read on this thread,
    // the status bar counting the rows read.
    signing::SealCheck checkSealBusy(const signing::PublicKey& key);
    void showSealCheck(const signing::SealCheck& check, const QString& keyFingerprint);
    void setSealStatus(const QString& text, const QString& details, bool problem);
    // Shows how far a long read of the baseline has come, without running
    // the event loop (see baselinesignature.cpp).
    void showSealProgress(const QString& text);
    // False (and says why) when no scan may start now.
    bool scanAllowed();
    void setScanEntriesEnabled(bool enabled);
    // Asks before a scan of roots begins, naming them; false when the user
    // declined (said in the status bar).
    bool confirmScan(const std::vector<std::string>& roots, const QString& title, const QString& question);
    // The dropped folders, once a drop has ended: asked about, then scanned.
    void scanDroppedFolders(const std::vector<std::string>& folders);
    // Shows in the summary's place the journal's counts of the last scan of
    // the store in use, when it keeps any.
    void showLastJournaledScan();
    void focusPane(int step);

    QString currentDatabase;
    QString currentDirectory;
    QMenuBar* mainMenuBar = nullptr;
    // The status filters, the search and the File Status table.
    StatusTableView* statusView = nullptr;
    // The "File Details" group box.
    DetailsPanel* detailsPanel = nullptr;
    // The stored path of the row selected when the selection last moved: a
    // click moves both the selection and the current row, and the record is
    // read (or its absence reported) once.
    QByteArray selectedPath;
    // Between the File Status table and the details; its state is kept.
    QSplitter* splitter = nullptr;
    // The counts of the last scan, shown until the next scan or database;
    // activated, it lists what scanReport holds.
    QLabel* scanSummary = nullptr;
    // The unreadable and skipped entries of the last scan of this window, or
    // the journal's words on the last scan of a database just opened.
    std::unique_ptr<ScanProblemsReport> scanReport;
    int cancelGraceMs = CancelGraceMs;
    QAction* nextPaneAction = nullptr;
    QAction* previousPaneAction = nullptr;
    // How the baseline stands against the public key of the Options.
    QLabel* sealLabel = nullptr;
    QString sealText;
    PassphrasePrompt passphrasePrompt;
    // Shown in the status bar while the store in use cannot be written.
    QLabel* readOnlyMark = nullptr;
    ConfigurationPanel* configurationPanel = nullptr;
    QMenu* fileMenu = nullptr;
    QMenu* toolsMenu = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* helpMenu = nullptr;
    QAction* exitAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* openDatabaseAction = nullptr;
    QAction* newDatabaseAction = nullptr;
    QAction* connectServerAction = nullptr;
    QAction* chooseDirectoryAction = nullptr;
    QAction* scanSystemDirectoriesAction = nullptr;
    QAction* scanBaselineAction = nullptr;
    QAction* checkBaselineAction = nullptr;
    QAction* databaseSeparator = nullptr;
    QAction* directorySeparator = nullptr;
    QAction* clearDatabaseHistoryAction = nullptr;
    QAction* clearDirectoryHistoryAction = nullptr;
    QAction* optionsAction = nullptr;
    // Checked while the user has not closed the File Details panel.
    QAction* detailsAction = nullptr;
    // The stop flag a server's store watches; declared first so that it
    // outlives the store. Null for a file.
    std::unique_ptr<std::atomic<bool>> storeStop;
    std::unique_ptr<DataModel> dataModel;
    static constexpr int MaxRecentFiles = 5;
    QAction* recentDirectoryActions[MaxRecentFiles] = {};
    QAction* recentDatabaseActions[MaxRecentFiles] = {};
    std::vector<std::string> systemDirectories;

    // The scan in progress, if any; its presence refuses a second scan and any
    // change of database until it has finished.
    ScanSession* activeScan = nullptr;
    // The stop flag of the connection being made, if any: Cancel and closing
    // the window set it.
    std::atomic<bool>* connectingStop = nullptr;
    // The findings of the last check while they are shown: they belong to the
    // store in use and go when it does.
    QPointer<FindingsDialog> findingsDialog;
    // The journal's window, made when first asked for; it follows the store in use.
    QPointer<JournalView> journalView;
    QAction* showJournalAction = nullptr;
    // Whether a database is in use: opened in this run, or the one the window
    // was given and could open (the scan entries follow it).
    bool databaseOpened = false;
    // The file or server (without its password) of the store in use, for the
    // title; empty when there is none.
    QString databaseName;
};
