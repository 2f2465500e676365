#pragma once

#include "scan/scansession.h"

#include <QDialog>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

class DataModel;
class QLabel;
class QTableWidget;

// What the window knows of the entries its last scan could not read or left
// out: the problems a scan run in the window reported, or, for a database
// opened as another run left it, only the journal's counts of its last scan
// (the journal keeps no list of them).
struct ScanProblemsReport
{
    // True when the problems come from a scan run in this window.
    bool listed = false;
    // In the order met; a scan keeps at most ScanSession::maxProblems.
    std::vector<ScanProblem> problems;
    // All the problems met, kept or not.
    std::size_t problemCount = 0;
    // Not listed: the journal's words on its last scan.
    QString journalText;
};

// The journal's counts of the store's last scan, in one line (the status bar
// shows it beside the filters until a scan of this window replaces it);
// nothing when no scan was journaled or the journal could not be read.
std::optional<QString> lastJournaledScan(DataModel& store);

// What happened to an entry (unreadable, skipped, ...) and why, as the list says it.
QString problemWhat(const ScanProblem& problem);
QString problemWhy(const ScanProblem& problem);

// The unreadable and skipped entries of a scan, one row each: the path (in
// the escaped form the File Status table shows), what happened and why.
// Used on the GUI thread only.
class ScanProblemsDialog : public QDialog
{
    Q_OBJECT

public:
    ScanProblemsDialog(const ScanProblemsReport& report, QWidget* parent = nullptr);

    QTableWidget* table() const { return problemsTable; }

private:
    QLabel* summaryLabel = nullptr;
    QTableWidget* problemsTable = nullptr;
};
