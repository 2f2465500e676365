/*
 * Lists what a check found and lets the user accept findings into the baseline, while the storing
 * itself is left to a callback given from outside. Both accept buttons reduce to a list of row
 * numbers that goes through one routine, which runs the callback, updates the model and words the
 * outcome. While it runs, the callback can report back through stopAccept and noteAfterAccept,
 * whose members are read once it returns. The buttons follow three things: whether a callback is
 * set, the selection and the row count.
 */
#include "views/findingsdialog.h"

#include "views/findingsmodel.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

FindingsDialog::FindingsDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("findingsDialog"));
    setWindowTitle(tr("Check Against Baseline"));
    setAccessibleName(tr("Check Against Baseline"));

    summaryLabel = new QLabel;
    summaryLabel->setObjectName(QStringLiteral("checkSummaryLabel"));
    summaryLabel->setAccessibleName(tr("Check summary"));
    // The default format guesses, so a text holding something like <b> could be shown as markup.
    // The result label is set the same way.
    summaryLabel->setTextFormat(Qt::PlainText);
    summaryLabel->setWordWrap(true);
    summaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    findings = new FindingsModel(this);
    table = new QTableView;
    table->setObjectName(QStringLiteral("findingsTable"));
    table->setAccessibleName(tr("Findings"));
    table->setModel(findings);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->verticalHeader()->hide();
    // Fixed row heights: a check of a large tree lists many thousands of rows.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(FindingsModel::StatusColumn, 80);
    table->setColumnWidth(FindingsModel::PathColumn, 380);
    table->setColumnWidth(FindingsModel::ChangeColumn, 300);

    resultLabel = new QLabel;
    resultLabel->setObjectName(QStringLiteral("acceptResultLabel"));
    resultLabel->setAccessibleName(tr("Accept result"));
    resultLabel->setTextFormat(Qt::PlainText);
    resultLabel->setWordWrap(true);
    resultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QDialogButtonBox;
    acceptSelectedButton = buttons->addButton(tr("Accept &Selected"), QDialogButtonBox::ActionRole);
    acceptSelectedButton->setObjectName(QStringLiteral("acceptSelectedButton"));
    acceptSelectedButton->setAccessibleName(tr("Accept Selected"));
    acceptSelectedButton->setAccessibleDescription(
        tr("Store the selected findings in the baseline, each only if its file is still as found"));
    acceptAllButton = buttons->addButton(tr("Accept &All"), QDialogButtonBox::ActionRole);
    acceptAllButton->setObjectName(QStringLiteral("acceptAllButton"));
    acceptAllButton->setAccessibleName(tr("Accept All"));
    acceptAllButton->setAccessibleDescription(
        tr("Store every finding listed in the baseline, each only if its file is still as found"));
    closeButton = buttons->addButton(QDialogButtonBox::Close);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setAccessibleName(tr("Close"));
    closeButton->setAccessibleDescription(tr("Close the findings; what was not accepted stays as the baseline has it"));
    // Push buttons in a dialog are auto-default, so Enter could otherwise trigger an accept nobody
    // asked for.
    for (QPushButton* button : {acceptSelectedButton, acceptAllButton})
        button->setAutoDefault(false);
    connect(acceptSelectedButton, &QPushButton::clicked, this, &FindingsDialog::acceptSelected);
    connect(acceptAllButton, &QPushButton::clicked, this, &FindingsDialog::acceptAll);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // Connected after setModel, which gives the view a new selection model; a connection made
    // earlier would watch the old one.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FindingsDialog::updateButtons);
    connect(findings, &QAbstractItemModel::rowsRemoved, this, &FindingsDialog::updateButtons);
    // A reset drops the selection without emitting selectionChanged, so it needs a connection of
    // its own.
    connect(findings, &QAbstractItemModel::modelReset, this, &FindingsDialog::updateButtons);

    auto* layout = new QVBoxLayout;
    layout->addWidget(summaryLabel);
    layout->addWidget(table, 1);
    layout->addWidget(resultLabel);
    layout->addWidget(buttons);
    setLayout(layout);
    resize(960, 520);
    // The signals above report later changes only, so the starting state is set by hand.
    updateButtons();
}

void FindingsDialog::setFindings(std::vector<Finding> list)
{
    findings->setFindings(std::move(list));
    // This also wipes the text setAcceptRefusal puts there, so give the list first and the refusal
    // after it.
    resultLabel->clear();
    if (findings->rowCount() > 0)
        table->setCurrentIndex(findings->index(0, 0));
    // Making the first row current also selects it. Clearing the selection keeps it current, so
    // the arrow keys start there while nothing is yet chosen for accepting.
    table->clearSelection();
}

void FindingsDialog::setSummary(const QString& text)
{
    summaryLabel->setText(text);
}

void FindingsDialog::setAcceptor(Acceptor accept)
{
    // This and setAcceptRefusal each drop what the other stored, so the last call decides whether
    // accepting is possible.
    acceptor = std::move(accept);
    refusal.clear();
    updateButtons();
}

void FindingsDialog::setAcceptRefusal(const QString& reason)
{
    acceptor = nullptr;
    refusal = reason;
    resultLabel->setText(tr("Findings cannot be accepted here: %1").arg(reason));
    updateButtons();
}

QString FindingsDialog::resultText() const
{
    return resultLabel->text();
}

void FindingsDialog::updateButtons()
{
    const bool can = static_cast<bool>(acceptor);
    // With a callback set, 12 rows and no selection, Accept All is enabled and this button is not.
    acceptSelectedButton->setEnabled(can && table->selectionModel()->hasSelection());
    acceptAllButton->setEnabled(can && findings->rowCount() > 0);
}

void FindingsDialog::acceptSelected()
{
    QList<int> rows;
    // selectedRows gives one index per row, not per cell, so no finding is passed twice.
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        rows.append(index.row());
    acceptRows(rows);
}

void FindingsDialog::acceptAll()
{
    QList<int> rows;
    for (int row = 0; row < findings->rowCount(); ++row)
        rows.append(row);
    acceptRows(rows);
}

// Takes effect when called while the callback runs: acceptRows clears the reason just before and
// tests it just after. An empty reason does not stop anything.
void FindingsDialog::stopAccept(const QString& reason)
{
    stopped = reason;
}

// Subject to the same timing as stopAccept. The text is added below the counts, and problem
// colours the whole result even if no finding was refused; after a stop the note is not shown.
void FindingsDialog::noteAfterAccept(const QString& text, bool problem)
{
    note = text;
    noteIsProblem = problem;
}

void FindingsDialog::acceptRows(const QList<int>& rows)
{
    if (!acceptor || rows.isEmpty())
        return;
    const std::vector<Finding> chosen = findings->findingsAt(rows);
    stopped.clear();
    note.clear();
    noteIsProblem = false;
    // Each file is read again: a large one takes a while.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const AcceptResult result = acceptor(chosen);
    // Override cursors stack, so this one is taken off before the early return below can leave it
    // in place.
    QApplication::restoreOverrideCursor();
    if (!stopped.isEmpty()) {
        // Nothing was accepted: the rows and their selection stay.
        showResult(stopped, true);
        return;
    }
    // Rows that stay listed, such as refused ones, must not remain selected for a second accept.
    table->clearSelection();
    findings->applyAcceptResult(rows, result);

    QStringList parts;
    // With 3 accepted, 1 unchanged and none refused the text reads "3 accepted; 1 already stored
    // so." The accepted count is given even when it is 0.
    parts << tr("%n accepted", nullptr, static_cast<int>(result.accepted.size()));
    if (result.unchanged > 0)
        parts << tr("%n already stored so", nullptr, static_cast<int>(result.unchanged));
    if (!result.refused.empty())
        parts << tr("%n refused: the file is no longer as the check found it (see the Note column)", nullptr,
                    static_cast<int>(result.refused.size()));
    QString text = parts.join(QStringLiteral("; ")) + QLatin1Char('.');
    // The counts move into the brackets of the failure message, since they may not hold. The note
    // is added afterwards and so stays outside them.
    if (result.storeFailed)
        text = tr("The database failed while accepting: what is listed may not be stored; check again. (%1)").arg(text);
    if (!note.isEmpty())
        text += QLatin1Char('\n') + note;
    showResult(text, !result.refused.empty() || result.storeFailed || noteIsProblem);
    // Sent after a store failure or when all were refused too, so a listener should reread the
    // store rather than assume something changed.
    emit findingsAccepted();
}

void FindingsDialog::showResult(const QString& text, bool problem)
{
    resultLabel->setText(text);
    QPalette palette = resultLabel->palette();
    // The normal colour comes from the application's palette, as the label's own may still hold
    // the red of an earlier problem.
    palette.setColor(QPalette::WindowText,
                     problem ? QColor(176, 0, 32) : QApplication::palette().color(QPalette::WindowText));
    resultLabel->setPalette(palette);
}
