#pragma once

#include "store/journal.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

class DataModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTableView;
class QTimer;
class JournalChangesModel;
class JournalScansModel;

// The scan journal in a window of its own: the scans above (start, end, state,
// each action's count, roots, options), their changes below (time, action,
// path, previous path, digests, detail), both filtered by time ("since", in
// the forms veska-cli history takes), the changes also by action and a part of
// their path. A selected scan lists its own changes; with none selected every
// scan's are listed. At most the newest ChangeLimit changes are held, with how
// many there are in all, so a journal of a million entries never fills the
// widgets. Selecting a change tells its path (fileSelected), for the File
// Status table to select that file.
// Used on the GUI thread only, like the store it reads.
class JournalView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int ChangeLimit = 10000;
    // The role under which every cell of a change gives its path's own bytes.
    static constexpr int PathRole = Qt::UserRole + 1;
    // The role under which every cell of a scan gives its id.
    static constexpr int ScanIdRole = Qt::UserRole + 2;

    explicit JournalView(QWidget* parent = nullptr);
    ~JournalView() override;

    // The store to read (not owned; null empties both tables).
    void setStore(DataModel* store);
    QTableView* scansTable() const { return scans; }
    QTableView* changesTable() const { return changes; }
    // What the line under the changes says: how many, or why there are none.
    QString changesNote() const;
    // Why the text typed for "since" is not a time; empty when it is one.
    QString sinceError() const;

public slots:
    // Reads the store again (after a scan); while hidden, once shown again.
    void reload();
    // Lists every scan's changes: no scan selected.
    void showAllChanges();

signals:
    // A change was selected; path is the file's own bytes.
    void fileSelected(const QByteArray& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void createFilters(QWidget* group);
    // Reads the "since" field; false (and says why) when it holds no time.
    bool applySince();
    void readScans();
    void readChanges();
    std::int64_t selectedScan() const;

    DataModel* store = nullptr;
    JournalScansModel* scansModel = nullptr;
    JournalChangesModel* changesModel = nullptr;
    QComboBox* sinceField = nullptr;
    QLabel* sinceProblem = nullptr;
    QComboBox* actionField = nullptr;
    QLineEdit* pathField = nullptr;
    QTimer* pathTimer = nullptr;
    QTableView* scans = nullptr;
    QTableView* changes = nullptr;
    QLabel* scansLabel = nullptr;
    QLabel* changesLabel = nullptr;
    QPushButton* allChangesButton = nullptr;
    QPushButton* refreshButton = nullptr;
    QPushButton* closeButton = nullptr;
    QSplitter* splitter = nullptr;
    // The time the lists start at, in the journal's form; empty: any time.
    std::string since;
    // Whether the store changed while the view was hidden.
    bool stale = true;
};
