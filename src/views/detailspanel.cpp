#include "views/detailspanel.h"

#include "fileinfo/fileinfo.h"
#include "fileinfo/filename.h"
#include "fileinfo/recorddetails.h"
#include "store/datamodel.h"

#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>
#include <utility>
#include <vector>

namespace {

const QStringList detailHeaders{QStringLiteral("Name"), QStringLiteral("Value"), QStringLiteral("Name"),
                                QStringLiteral("Value")};

QString fromBytes(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A name or link target in displayPath's form: no byte of it can break the
// row or pass for other text.
QString escaped(const std::string& bytes)
{
    return fromBytes(displayPath(bytes));
}

// A text that is already in the escaped form (a change line, the readable
// security attributes) shown as it is, unless a control byte or invalid UTF-8
// says that it was written by something that did not escape it.
QString escapedText(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(bytes + i, text.size() - i);
        if (length == 0 || (length == 1 && (bytes[i] < 0x20 || bytes[i] == 0x7f)) ||
            (length == 2 && bytes[i] == 0xc2 && bytes[i + 1] < 0xa0))
            return escaped(text);
        i += length;
    }
    return fromBytes(text);
}

// An account as "name (id)", or the id alone where no name was known.
QString account(const std::string& name, std::uint32_t id)
{
    return name.empty() ? QString::number(id) : QStringLiteral("%1 (%2)").arg(escaped(name)).arg(id);
}

// The stored attributes as name/value pairs shown after the named properties,
// under the names veska-cli details gives them. Mode, owner and group are
// always listed, so that a record without them says so; the security
// attributes and the link target only where there are some.
std::vector<std::pair<QString, QString>> attributeRows(const FileInfo& record)
{
    const FileAttributes& attributes = record.attributes();
    const QString notRecorded = QStringLiteral("Not recorded (stored before attributes were kept)");
    if (!attributes.known)
        return {{QStringLiteral("Mode"), notRecorded},
                {QStringLiteral("Owner"), notRecorded},
                {QStringLiteral("Group"), notRecorded}};
    std::vector<std::pair<QString, QString>> rows{
        {QStringLiteral("Mode"), QStringLiteral("%1 (%2)").arg(QString::fromStdString(octalMode(attributes.mode)),
                                                               QString::fromStdString(symbolicMode(attributes.mode)))},
        {QStringLiteral("Owner"), account(attributes.ownerName, attributes.uid)},
        {QStringLiteral("Group"), account(attributes.groupName, attributes.gid)},
    };
    const SecurityAttributes& security = attributes.security;
    if (security.error != 0 || !security.digest.empty()) {
        for (const auto& [key, value] : recordDetails(record)) {
            if (key == "Security" && value)
                rows.emplace_back(fromBytes(key), escapedText(*value));
        }
    }
    if (!attributes.linkTarget.empty())
        rows.emplace_back(QStringLiteral("Link target"), escaped(attributes.linkTarget));
    return rows;
}

// The change lines of an Altered or Changed entry's detail, one a line.
QStringList changeLines(const std::string& detail)
{
    QStringList lines;
    std::size_t start = 0;
    while (start <= detail.size()) {
        std::size_t end = detail.find('\n', start);
        if (end == std::string::npos)
            end = detail.size();
        if (end > start)
            lines.append(escapedText(detail.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// What a journal entry of the file at path says beyond its time and action,
// as the cell's text and, where they differ, its tip: which digests it went
// between, or where it came from. A path's history also holds the move of an
// earlier file away from it, which names where that went. The entry's own
// detail follows: what stood at a deleted path, that a move superseded the
// deletion its scan had recorded, or, for an Altered or Changed file, what
// changed besides the content, one line each, joined by "; " in the cell so
// that the row keeps one line, and a line each in the tip.
struct HistoryText
{
    QString text;
    QString tip;
};

HistoryText historyDetail(const JournalEntry& entry, const std::string& path)
{
    if ((entry.action == "Altered" || entry.action == "Changed") && !entry.detail.empty()) {
        QStringList lines = changeLines(entry.detail);
        if (entry.action == "Changed")
            lines.prepend(fromBytes(entry.oldHash + " -> " + entry.hash));
        return {lines.join(QStringLiteral("; ")), lines.join(QLatin1Char('\n'))};
    }
    QString text;
    if (entry.action == "Changed")
        text = fromBytes(entry.oldHash + " -> " + entry.hash);
    else if (entry.action == "Renamed" && entry.path != path && entry.oldPath == path)
        text = QStringLiteral("to ") + fromBytes(entry.path);
    else if (entry.action == "Renamed")
        text = QStringLiteral("from ") + fromBytes(entry.oldPath);
    else
        text = fromBytes(entry.hash);
    if (!entry.detail.empty())
        text +=
            (entry.action == "Deleted" ? QStringLiteral("; now: ") : QStringLiteral("; ")) + fromBytes(entry.detail);
    return {text, text};
}

// A value too wide for its column loses its middle, where a path or digest is
// least telling; the whole of it is one hover away.
QTableWidgetItem* valueItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setToolTip(text);
    return item;
}

QTableWidget* makeTable(const QStringList& headers, const QString& name, QWidget* parent)
{
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->setAccessibleName(name);
    return table;
}

} // namespace

DetailsPanel::DetailsPanel(DataModel* store, QWidget* parent) : QGroupBox(tr("File Details"), parent), dataModel(store)
{
    setObjectName(QStringLiteral("fileDetailsGroup"));
    setAccessibleName(tr("File Details"));

    QStringList headers = detailHeaders;
    if (dataModel && dataModel->getDetailColumnCount() == static_cast<int>(detailHeaders.size())) {
        headers.clear();
        for (const std::string& h : dataModel->getDetailHeaders())
            headers.append(fromBytes(h));
    }
    propertiesTable = makeTable(headers, tr("File properties"), this);
    propertiesTable->setObjectName(QStringLiteral("detailsTable"));
    // Names are short and must be read whole; the values share what is left
    // and are cut in the middle when they must be.
    QHeaderView* header = propertiesTable->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(3, QHeaderView::Stretch);

    historyLabel = new QLabel(tr("History"), this);
    historyLabel->setObjectName(QStringLiteral("historyLabel"));
    QFont bold = historyLabel->font();
    bold.setBold(true);
    historyLabel->setFont(bold);

    historyTable = makeTable({tr("Time"), tr("Action"), tr("Details")}, tr("File history"), this);
    historyTable->setObjectName(QStringLiteral("historyTable"));
    historyLabel->setBuddy(historyTable);
    header = historyTable->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Stretch);

    auto* layout = new QVBoxLayout;
    layout->addWidget(propertiesTable, 3);
    layout->addWidget(historyLabel);
    layout->addWidget(historyTable, 2);
    setLayout(layout);
}

void DetailsPanel::setDataModel(DataModel* store)
{
    dataModel = store;
    clear();
}

void DetailsPanel::clear()
{
    propertiesTable->setRowCount(0);
    historyTable->setRowCount(0);
    currentPath.clear();
}

bool DetailsPanel::showPath(const QByteArray& path)
{
    if (!dataModel || path.isEmpty())
        return false;
    const std::unique_ptr<FileInfo> record = dataModel->findFileByPath(path.toStdString());
    if (!record)
        return false;
    fillProperties(*record);
    fillHistory(record->getFilePath());
    currentPath = path;
    return true;
}

bool DetailsPanel::showHistory(const QByteArray& path)
{
    if (!showPath(path))
        return false;
    historyTable->scrollToTop();
    if (historyTable->rowCount() > 0)
        historyTable->setCurrentCell(0, 0);
    historyTable->setFocus(Qt::OtherFocusReason);
    return true;
}

void DetailsPanel::fillProperties(const FileInfo& record)
{
    QFont bold = propertiesTable->font();
    bold.setBold(true);
    std::vector<std::pair<QString, QString>> pairs;
    for (const std::string& key : record.getPropertyKeys())
        pairs.emplace_back(fromBytes(key), fromBytes(record.getValue(key)));
    // The second digest of the content, beside FileHash's SHA-1. The database
    // may hold anything there: shown escaped.
    pairs.emplace_back(QStringLiteral("SHA-256"),
                       record.sha256().empty()
                           ? QStringLiteral("Not recorded (stored before SHA-256 digests were kept)")
                           : escaped(record.sha256()));
    // The file's own mode and owners after the record's properties, whose
    // "Permissions" is what the account that scanned it could do.
    for (auto& pair : attributeRows(record))
        pairs.push_back(std::move(pair));
    // Emptied first: with an odd count the last row's second pair must not
    // show what an earlier record put there.
    propertiesTable->clearContents();
    propertiesTable->setRowCount(static_cast<int>((pairs.size() + 1) / 2));
    for (int k = 0; k < static_cast<int>(pairs.size()); ++k) {
        const int row = k / 2;
        const int column = 2 * (k % 2);
        auto* name = new QTableWidgetItem(pairs[k].first);
        name->setFont(bold);
        name->setBackground(QColor(Qt::lightGray));
        propertiesTable->setItem(row, column, name);
        propertiesTable->setItem(row, column + 1, valueItem(pairs[k].second));
    }
}

void DetailsPanel::fillHistory(const std::string& path)
{
    // A database from before the journal has no history to ask for.
    const std::vector<JournalEntry> history =
        dataModel->hasJournal() ? dataModel->history(std::string(), &path) : std::vector<JournalEntry>();
    historyTable->setRowCount(static_cast<int>(history.size()));
    int row = 0;
    for (const JournalEntry& entry : history) {
        historyTable->setItem(row, 0, new QTableWidgetItem(fromBytes(entry.time)));
        historyTable->setItem(row, 1, new QTableWidgetItem(fromBytes(entry.action)));
        const HistoryText detail = historyDetail(entry, path);
        QTableWidgetItem* item = valueItem(detail.text);
        item->setToolTip(detail.tip);
        historyTable->setItem(row, 2, item);
        ++row;
    }
}
