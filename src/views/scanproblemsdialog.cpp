#include "views/scanproblemsdialog.h"

#include "fileinfo/filename.h"
#include "store/datamodel.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <system_error>

namespace {

// A name or a word read from the store, made safe to show: no byte of it can
// break a line or pass for markup.
QString shown(const std::string& bytes)
{
    return QString::fromStdString(displayPath(bytes));
}

// The decimal text of a count as the store answered it; "?" when it is not one.
QString countText(const CoveredField& field)
{
    bool ok = false;
    const qulonglong value = field ? QString::fromStdString(*field).toULongLong(&ok) : 0;
    return ok ? QString::number(value) : QStringLiteral("?");
}

// The fields of a scans row, as signedbaseline.h orders them.
enum ScanField { Started = 1, State = 5, Found, Processed, NewFiles, Matched, Changed, Renamed, Deleted, Unreadable };

} // namespace

std::optional<QString> lastJournaledScan(DataModel& store)
{
    const bool failedBefore = store.readFailed() || store.writeFailed();
    std::optional<CoveredScan> last;
    const bool read = store.visitCoveredScans([&last](const CoveredScan& scan) {
        last = scan;
        return true;
    });
    if (!read) {
        // Only a line of the status bar was lost: the next scan must not count
        // this read as its own failure.
        if (!failedBefore)
            store.clearWriteFailure();
        return std::nullopt;
    }
    if (!last)
        return std::nullopt;
    const CoveredScan& scan = *last;
    const QString started = scan[Started] ? shown(*scan[Started]) : QStringLiteral("?");
    const std::string state = scan[State].value_or(std::string());
    QString how;
    if (state == "completed")
        how = ScanProblemsDialog::tr("completed");
    else if (state == "interrupted")
        how = ScanProblemsDialog::tr("interrupted");
    else if (state == "failed")
        how = ScanProblemsDialog::tr("failed");
    else
        // Killed, or still running in another program: its end, and its counts, were never written.
        return ScanProblemsDialog::tr("Last scan %1: its end was not journaled (still running, or stopped without "
                                      "it)")
            .arg(started);
    return ScanProblemsDialog::tr("Last scan %1, %2, %3 of %4 files: New: %5, Match: %6, Changed: %7, Renamed: %8, "
                                  "Deleted: %9, Unreadable: %10")
        .arg(started, how, countText(scan[Processed]), countText(scan[Found]), countText(scan[NewFiles]),
             countText(scan[Matched]), countText(scan[Changed]), countText(scan[Renamed]), countText(scan[Deleted]),
             countText(scan[Unreadable]));
}

QString problemWhat(const ScanProblem& problem)
{
    switch (problem.kind) {
    case ScanProblem::UnreadableFile:
        return ScanProblemsDialog::tr("unreadable");
    case ScanProblem::UnreadableDirectory:
        return ScanProblemsDialog::tr("unreadable directory");
    case ScanProblem::Unsteady:
        return ScanProblemsDialog::tr("kept changing");
    case ScanProblem::Skipped:
        return ScanProblemsDialog::tr("skipped");
    }
    return QString();
}

QString problemWhy(const ScanProblem& problem)
{
    switch (problem.kind) {
    case ScanProblem::UnreadableFile:
        return ScanProblemsDialog::tr("%1; its record was left as it was")
            .arg(QString::fromStdString(std::generic_category().message(problem.error)));
    case ScanProblem::UnreadableDirectory:
        return ScanProblemsDialog::tr("%1; nothing below it was scanned")
            .arg(QString::fromStdString(std::generic_category().message(problem.error)));
    case ScanProblem::Unsteady:
        return ScanProblemsDialog::tr("it changed while it was read; its last digest was taken");
    case ScanProblem::Skipped:
        return ScanProblemsDialog::tr("%1, never opened for reading").arg(shown(problem.reason));
    }
    return QString();
}

ScanProblemsDialog::ScanProblemsDialog(const ScanProblemsReport& report, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("scanProblemsDialog"));
    setWindowTitle(tr("Unreadable and Skipped Entries"));
    setAccessibleName(tr("Unreadable and Skipped Entries"));

    summaryLabel = new QLabel;
    summaryLabel->setObjectName(QStringLiteral("scanProblemsSummary"));
    summaryLabel->setAccessibleName(tr("Scan problems summary"));
    summaryLabel->setTextFormat(Qt::PlainText);
    summaryLabel->setWordWrap(true);
    summaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    problemsTable = new QTableWidget(0, 3);
    problemsTable->setObjectName(QStringLiteral("scanProblemsTable"));
    problemsTable->setAccessibleName(tr("Unreadable and skipped entries"));
    problemsTable->setHorizontalHeaderLabels({tr("Path"), tr("What happened"), tr("Why")});
    problemsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    problemsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    problemsTable->setWordWrap(false);
    problemsTable->setTextElideMode(Qt::ElideMiddle);
    problemsTable->verticalHeader()->hide();
    problemsTable->horizontalHeader()->setStretchLastSection(true);

    if (report.listed) {
        problemsTable->setRowCount(static_cast<int>(report.problems.size()));
        int row = 0;
        for (const ScanProblem& problem : report.problems) {
            // Each cell is plain text; the path in the escaped form of the
            // File Status table, so that no name can pass for another.
            problemsTable->setItem(row, 0, new QTableWidgetItem(shown(problem.path)));
            problemsTable->setItem(row, 1, new QTableWidgetItem(problemWhat(problem)));
            problemsTable->setItem(row, 2, new QTableWidgetItem(problemWhy(problem)));
            ++row;
        }
        problemsTable->resizeColumnsToContents();
        QString text = report.problemCount == 0 ? tr("The last scan read every file it found; no entry was skipped.")
                                                : tr("The last scan could not read, or left out, %n entry(s):", nullptr,
                                                     static_cast<int>(report.problemCount));
        // A scan keeps a bounded list; the counts hold them all.
        if (report.problemCount > report.problems.size())
            text += QLatin1Char(' ') + tr("the first %1 are listed, %2 more were met.")
                                           .arg(report.problems.size())
                                           .arg(report.problemCount - report.problems.size());
        summaryLabel->setText(text);
    } else {
        problemsTable->hide();
        summaryLabel->setText(report.journalText + QStringLiteral("\n\n") +
                              tr("The database was not scanned in this window since it was opened: the journal "
                                 "keeps the counts of a scan, not its unreadable and skipped entries. A scan run "
                                 "here lists them."));
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QPushButton* close = buttons->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(tr("Close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summaryLabel);
    layout->addWidget(problemsTable, 1);
    layout->addWidget(buttons);
    resize(report.listed ? QSize(760, 420) : QSize(520, 200));
}
