#pragma once

#include "scan/baselinecheck.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

// The findings of a check as a table: status, path and what changed, and a
// note for a finding an accept refused. Paths are shown in displayPath's
// reversible form, as the File Status table shows them; the finding itself,
// bytes and all, is what an accept is given. Used on the GUI thread only.
class FindingsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { StatusColumn, PathColumn, ChangeColumn, NoteColumn, ColumnCount };
    // The role under which every cell of a row gives the finding's path bytes.
    static constexpr int PathRole = Qt::UserRole + 1;

    explicit FindingsModel(QObject* parent = nullptr);

    void setFindings(std::vector<Finding> findings);
    const std::vector<Finding>& findings() const { return rows; }
    const Finding& findingAt(int row) const { return rows[static_cast<std::size_t>(row)]; }
    // The findings at the rows given, in the list's order, each once.
    std::vector<Finding> findingsAt(QList<int> rowNumbers) const;
    // Why the last accept did not take the finding at row; empty when it was not refused.
    QString noteAt(int row) const { return notes[static_cast<std::size_t>(row)]; }

    // What an accept of the rows given did, in the list: the findings it
    // stored, and those the store already held so, leave it; a refused one
    // stays with its reason as its note. Rows the result does not account
    // for (a write failed) stay, noted as not stored. Answers how many left.
    int applyAcceptResult(QList<int> rowNumbers, const AcceptResult& result);

    // What changed, in words: one line for the table (the lines joined), all
    // of them for the tool tip.
    static QString changeText(const Finding& finding, bool multiline = false);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<Finding> rows;
    std::vector<QString> notes; // one per row
};
