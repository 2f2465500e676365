/*
 * Keeps the findings of one check as table rows and turns each into text, tool tips and colours
 * for a view. setFindings fills the list, findingsAt copies the chosen findings out for an accept,
 * and applyAcceptResult then matches what the accept did back to the same rows by path, so the
 * list must not change between these two. Findings and notes lie in two vectors that share the row
 * number, so a step that replaces or removes entries does so in both, inside the model's begin and
 * end calls.
 */
#include "views/findingsmodel.h"

#include "fileinfo/filename.h"
#include "scan/classifier.h"
#include "views/statustablemodel.h"

#include <QColor>

#include <algorithm>
#include <unordered_map>

namespace {

QString shown(const std::string& bytes)
{
    return QString::fromStdString(displayPath(bytes));
}

// The head of a digest, enough to tell two apart at a glance.
QString shortDigest(const std::string& digest)
{
    // A digest under eight characters is given whole, and an empty one stays empty: substr stops
    // at the end of the text.
    return QString::fromStdString(digest.substr(0, 8));
}

} // namespace

FindingsModel::FindingsModel(QObject* parent) : QAbstractTableModel(parent) {}

void FindingsModel::setFindings(std::vector<Finding> findings)
{
    beginResetModel();
    rows = std::move(findings);
    // A fresh list starts with blank notes, so a refusal from an earlier accept cannot end up
    // beside another finding.
    notes.assign(rows.size(), QString());
    endResetModel();
}

std::vector<Finding> FindingsModel::findingsAt(QList<int> rowNumbers) const
{
    // unique drops only neighbours that are equal, so the sort must come first. With five rows, 3,
    // 1, 3, 9 becomes 1, 3, 9, and the range check below then leaves 1 and 3.
    std::sort(rowNumbers.begin(), rowNumbers.end());
    rowNumbers.erase(std::unique(rowNumbers.begin(), rowNumbers.end()), rowNumbers.end());
    std::vector<Finding> chosen;
    for (int row : rowNumbers) {
        if (row >= 0 && row < rowCount())
            chosen.push_back(findingAt(row));
    }
    return chosen;
}

int FindingsModel::applyAcceptResult(QList<int> rowNumbers, const AcceptResult& result)
{
    std::sort(rowNumbers.begin(), rowNumbers.end());
    rowNumbers.erase(std::unique(rowNumbers.begin(), rowNumbers.end()), rowNumbers.end());
    rowNumbers.erase(
        std::remove_if(rowNumbers.begin(), rowNumbers.end(), [this](int row) { return row < 0 || row >= rowCount(); }),
        rowNumbers.end());
    // An accept names each finding by the path it was found at.
    std::unordered_map<std::string, std::size_t> acceptedAt;
    // Counted, not just noted, as two rows can have one path: with one of them accepted, the first
    // row leaves and the second goes on to the unaccounted ones.
    for (const Finding& done : result.accepted)
        ++acceptedAt[done.path];
    std::unordered_map<std::string, std::string> refusedWhy;
    // The first reason given for a path is kept, since emplace does not overwrite, and it goes to
    // each chosen row with that path.
    for (const AcceptResult::Refusal& refusal : result.refused)
        refusedWhy.emplace(refusal.path, refusal.reason);

    std::vector<int> leaving;
    std::vector<int> unaccounted;
    for (int row : rowNumbers) {
        const Finding& finding = findingAt(row);
        const auto refused = refusedWhy.find(finding.path);
        if (refused != refusedWhy.end()) {
            notes[static_cast<std::size_t>(row)] = tr("Refused: %1").arg(shown(refused->second));
            continue;
        }
        auto accepted = acceptedAt.find(finding.path);
        if (accepted != acceptedAt.end() && accepted->second > 0 && !result.storeFailed) {
            --accepted->second;
            leaving.push_back(row);
            continue;
        }
        // What these rows are can be told only by their number, once the loop is done. Of five
        // rows with three accepted and two unchanged, the other two leave; were unchanged 1,
        // nothing would say which one it is, so both stay.
        unaccounted.push_back(row);
    }
    // The rest are those the store already held so, when their number says
    // that is all they are; after a failed write nothing is taken for stored.
    if (!result.storeFailed && unaccounted.size() == result.unchanged) {
        leaving.insert(leaving.end(), unaccounted.begin(), unaccounted.end());
    } else {
        for (int row : unaccounted)
            notes[static_cast<std::size_t>(row)] =
                result.storeFailed ? tr("Not stored: the database failed") : tr("Not stored");
    }
    // Sent before the removal, while the row numbers still hold. The sorted list gives the lowest
    // and highest row, and the span may include rows that were not chosen.
    if (!rowNumbers.isEmpty())
        emit dataChanged(index(rowNumbers.front(), NoteColumn), index(rowNumbers.back(), NoteColumn));

    // Removed from the last up, in runs, so that the rows still to go keep their numbers.
    std::sort(leaving.begin(), leaving.end(), std::greater<int>());
    // leaving runs downwards here: 7, 6, 5, 2 is removed as rows 5 to 7 in one step, then row 2.
    for (std::size_t i = 0; i < leaving.size();) {
        const int last = leaving[i];
        int first = last;
        while (i + 1 < leaving.size() && leaving[i + 1] == first - 1) {
            ++i;
            --first;
        }
        ++i;
        beginRemoveRows(QModelIndex(), first, last);
        rows.erase(rows.begin() + first, rows.begin() + last + 1);
        notes.erase(notes.begin() + first, notes.begin() + last + 1);
        endRemoveRows();
    }
    return static_cast<int>(leaving.size());
}

QString FindingsModel::changeText(const Finding& finding, bool multiline)
{
    QStringList lines;
    switch (finding.status) {
    case FileStatus::New:
        lines << (finding.digest == unreadDigest ? tr("new file, which could not be read") : tr("new file"));
        break;
    case FileStatus::Changed:
        lines << tr("content changed (%1 \u2192 %2)")
                     .arg(shortDigest(finding.previousDigest), shortDigest(finding.digest));
        break;
    case FileStatus::Altered:
        // With changes at hand their own lines say it all; this general line keeps the text from
        // being empty without them.
        if (finding.changes.empty())
            lines << tr("attributes changed");
        break;
    case FileStatus::Renamed:
        lines << tr("moved from %1").arg(shown(finding.previousPath));
        break;
    case FileStatus::Deleted:
        lines << (finding.changes.empty() ? tr("gone") : tr("gone; now there:"));
        break;
    case FileStatus::Match:
        lines << tr("unchanged");
        break;
    }
    // The lines are attributeChanges' own, escaped already; escaping them
    // again keeps any other text from breaking the cell.
    for (const std::string& change : finding.changes)
        lines << shown(change);
    if (multiline)
        return lines.join(QLatin1Char('\n'));
    // The first line ends in a colon, so a space follows it, not a semicolon: two changes a and b
    // give "gone; now there: a; b".
    if (finding.status == FileStatus::Deleted && lines.size() > 1) {
        const QString head = lines.takeFirst();
        return head + QLatin1Char(' ') + lines.join(QStringLiteral("; "));
    }
    return lines.join(QStringLiteral("; "));
}

int FindingsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int FindingsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FindingsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const Finding& finding = findingAt(index.row());
    const QString status = QString::fromLatin1(statusWord(finding.status));
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case StatusColumn:
            return status;
        case PathColumn:
            return shown(finding.path);
        case ChangeColumn:
            return changeText(finding);
        case NoteColumn:
            return notes[static_cast<std::size_t>(index.row())];
        }
        return QVariant();
    case Qt::ToolTipRole:
        switch (index.column()) {
        case PathColumn:
            return shown(finding.path);
        case ChangeColumn: {
            QString text = changeText(finding, true);
            // The cell has only the first eight characters of each digest, and just for changed
            // content; the tool tip gives them in full when there are any.
            if (!finding.digest.empty())
                text += tr("\ndigest: %1").arg(QString::fromStdString(finding.digest));
            if (!finding.previousDigest.empty())
                text += tr("\nbefore: %1").arg(QString::fromStdString(finding.previousDigest));
            return text;
        }
        case NoteColumn:
            return notes[static_cast<std::size_t>(index.row())];
        }
        return QVariant();
    case Qt::BackgroundRole:
        if (index.column() == StatusColumn) {
            const QColor color = StatusTableModel::statusBackground(status);
            if (color.isValid())
                return color;
        }
        return QVariant();
    case Qt::ForegroundRole:
        // The status colours are light: dark text stays readable on them in a dark theme too.
        if (index.column() == StatusColumn && StatusTableModel::statusBackground(status).isValid())
            return QColor(Qt::black);
        if (index.column() == NoteColumn && !notes[static_cast<std::size_t>(index.row())].isEmpty())
            return QColor(176, 0, 32);
        return QVariant();
    case PathRole:
        return QByteArray::fromStdString(finding.path);
    default:
        return QVariant();
    }
}

QVariant FindingsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The base class answers the rest: down the side it numbers the rows from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case StatusColumn:
        return tr("Status");
    case PathColumn:
        return tr("Path");
    case ChangeColumn:
        return tr("What Changed");
    case NoteColumn:
        return tr("Note");
    }
    return QVariant();
}
