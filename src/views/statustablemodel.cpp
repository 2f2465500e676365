#include "views/statustablemodel.h"

#include "fileinfo/filename.h"
#include "fileinfo/jsontext.h"
#include "store/datamodel.h"
#include "views/statuscolors.h"

#include <QCursor>
#include <QDate>
#include <QGuiApplication>
#include <QIODevice>
#include <QThread>
#include <QTime>

#include <algorithm>
#include <optional>
#include <string>

namespace {

// Shows the busy cursor while a query that may read a million rows runs.
class BusyCursor
{
public:
    BusyCursor() : shown(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    {
        if (shown)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~BusyCursor()
    {
        if (shown)
            QGuiApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    bool shown;
};

QString fromBytes(const std::string& bytes)
{
    return QString::fromStdString(displayPath(bytes));
}

// Exports read this many rows from the store at a time.
constexpr std::size_t ExportRows = 4096;

void appendCsvField(std::string& line, const std::string& field, bool first)
{
    if (!first)
        line += ',';
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        line += field;
        return;
    }
    line += '"';
    for (const char c : field) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

bool writeAll(QIODevice& out, const std::string& text)
{
    return out.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

} // namespace

StatusTableModel::StatusTableModel(QObject* parent) : QAbstractTableModel(parent), filterWords(statusFilterOrder()) {}

StatusTableModel::~StatusTableModel()
{
    stopIndexing();
}

void StatusTableModel::setStore(DataModel* store)
{
    // The job writes to the database being closed: it stops first.
    stopIndexing();
    dataModel = store;
    reload();
}

void StatusTableModel::reload()
{
    // After a scan, an index that could not be made before may be made now.
    indexingFailed = false;
    refresh();
}

void StatusTableModel::refresh()
{
    requery();
    if (complete) {
        readCounts();
        return;
    }
    // Counting reads every record until the status index is in place.
    counts.clear();
    totalCount = -1;
    countsRead = false;
    emit countsChanged();
}

void StatusTableModel::setStatusFilter(const QStringList& words)
{
    QStringList known;
    for (const QString& word : statusFilterOrder()) {
        if (words.contains(word))
            known.append(word);
    }
    if (known == filterWords)
        return;
    filterWords = known;
    requery();
}

void StatusTableModel::setSearchText(const QString& text)
{
    if (text == search)
        return;
    search = text;
    requery();
}

void StatusTableModel::sort(int column, Qt::SortOrder newOrder)
{
    if (column < 0 || column >= ColumnCount)
        return;
    if (column == sortedColumn && newOrder == order && !ids.empty())
        return;
    sortedColumn = column;
    order = newOrder;
    requery();
}

std::int64_t StatusTableModel::statusCount(const QString& word) const
{
    return counts.value(word, 0);
}

StatusListing::StatusRowQuery StatusTableModel::currentQuery() const
{
    StatusListing::StatusRowQuery query;
    for (const QString& word : statusQueryOrder()) {
        if (filterWords.contains(word))
            query.statuses.push_back(word.toStdString());
    }
    query.search = searchedBytes(search);
    query.glob =
        search.contains(QLatin1Char('*')) || search.contains(QLatin1Char('?')) || search.contains(QLatin1Char('['));
    query.sortColumn = sortedColumn;
    query.descending = order == Qt::DescendingOrder;
    return query;
}

void StatusTableModel::readCounts()
{
    counts.clear();
    totalCount = 0;
    countsRead = true;
    if (dataModel) {
        const StatusListing::StatusCounts read = dataModel->statusCounts();
        for (const auto& [status, count] : read.counts) {
            counts.insert(QString::fromStdString(status), count);
            totalCount += count;
        }
        if (!read.ok)
            totalCount = -1;
    }
    emit countsChanged();
}

void StatusTableModel::requery()
{
    BusyCursor busy;
    beginResetModel();
    ids.clear();
    cache.clear();
    fetchedBlocks = 0;
    lastQueryOk = true;
    lastError.clear();
    complete = true;
    if (dataModel) {
        const StatusListing::StatusRowQuery query = currentQuery();
        if (!query.statuses.empty()) {
            // The first open of a large database would otherwise wait for the
            // sort's index: the first rows are shown along the path index
            // meanwhile, and everything is read again once it is made.
            std::unique_ptr<StatusIndexJob> job = indexingFailed ? nullptr : dataModel->statusIndexJob(sortedColumn);
            if (job && job->records() < backgroundFrom && !indexThread)
                job.reset();
            if (job && (indexThread || startIndexing(std::move(job))))
                complete = false;
            // A read-only store keeps the indexes it has; its sorts are slower.
            // So does one whose index could not be made (it is not tried on
            // this thread again: a writer holding the lock would stall the window).
            else if (!indexingFailed)
                dataModel->prepareStatusRows(sortedColumn);
            StatusListing::StatusRowIds found =
                complete ? dataModel->statusRowIds(query) : dataModel->firstStatusRowIds(query, FirstRows);
            lastQueryOk = found.ok;
            if (found.ok)
                ids = std::move(found.ids);
            else
                lastError = QString::fromStdString(dataModel->errorMessage());
        }
    }
    endResetModel();
}

bool StatusTableModel::startIndexing(std::unique_ptr<StatusIndexJob> job)
{
    if (!job)
        return false;
    indexJob = std::shared_ptr<StatusIndexJob>(std::move(job));
    indexedColumn = sortedColumn;
    const int generation = ++indexGeneration;
    const std::shared_ptr<StatusIndexJob> running = indexJob;
    indexThread = QThread::create([this, running, generation] {
        const bool made = running->run();
        // Posted to the model's thread; dropped if the model is gone by then
        // (it waits for this thread before it goes).
        QMetaObject::invokeMethod(
            this, [this, generation, made] { indexingFinished(generation, made); }, Qt::QueuedConnection);
    });
    indexThread->setObjectName(QStringLiteral("statusIndexJob"));
    // Below the window's own thread: the rows shown are read meanwhile.
    indexThread->start(QThread::LowPriority);
    return true;
}

void StatusTableModel::stopIndexing()
{
    if (!indexThread)
        return;
    indexJob->cancel();
    indexThread->wait();
    delete indexThread;
    indexThread = nullptr;
    indexJob.reset();
    // A finish already posted belongs to the job stopped here.
    ++indexGeneration;
}

void StatusTableModel::indexingFinished(int generation, bool made)
{
    if (generation != indexGeneration || !indexThread)
        return;
    indexThread->wait();
    delete indexThread;
    indexThread = nullptr;
    indexJob.reset();
    // Made, yet still missing (a name the store does not find again): asking
    // once more would only repeat the job without end.
    if (!made || (dataModel && dataModel->statusIndexJob(indexedColumn)))
        indexingFailed = true;
    emit listingCompleting();
    refresh();
    emit listingCompleted();
}

StatusTableModel::Row StatusTableModel::makeRow(const StatusListing::StatusRow& stored)
{
    Row row;
    row.known = stored.id != 0;
    row.path = QByteArray::fromStdString(stored.path);
    row.file = fromBytes(statusFileName(stored.path));
    row.directory = fromBytes(statusDirectory(stored.path));
    row.hash = fromBytes(stored.hash);
    row.status = fromBytes(stored.status);
    row.modified = fromBytes(stored.modified);
    row.modifiedShort = compactDate(row.modified);
    row.previousHash = fromBytes(stored.previousHash);
    row.virusTotal = fromBytes(stored.virusTotal);
    return row;
}

const StatusTableModel::Row* StatusTableModel::rowAt(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= ids.size() || !dataModel)
        return nullptr;
    const int number = row / BlockRows;
    auto found = std::find_if(cache.begin(), cache.end(), [number](const Block& b) { return b.number == number; });
    if (found != cache.end()) {
        if (found != cache.begin())
            cache.splice(cache.begin(), cache, found);
    } else {
        const std::size_t first = static_cast<std::size_t>(number) * BlockRows;
        const std::size_t last = std::min(ids.size(), first + BlockRows);
        const std::vector<std::int64_t> blockIds(ids.begin() + static_cast<std::ptrdiff_t>(first),
                                                 ids.begin() + static_cast<std::ptrdiff_t>(last));
        Block block;
        block.number = number;
        for (const StatusListing::StatusRow& stored : dataModel->statusRows(blockIds))
            block.rows.push_back(makeRow(stored));
        ++fetchedBlocks;
        cache.push_front(std::move(block));
        if (cache.size() > CachedBlocks)
            cache.pop_back();
    }
    const std::vector<Row>& rows = cache.front().rows;
    const std::size_t at = static_cast<std::size_t>(row % BlockRows);
    return at < rows.size() ? &rows[at] : nullptr;
}

int StatusTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(ids.size());
}

int StatusTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant StatusTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const Row* row = rowAt(index.row());
    if (!row)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case FileColumn:
            return row->file;
        case HashColumn:
            return row->hash;
        case StatusColumn:
            return row->status;
        case ModifiedColumn:
            return row->modifiedShort;
        case PreviousHashColumn:
            return row->previousHash;
        case VirusTotalColumn:
            return row->virusTotal;
        case DirectoryColumn:
            return row->directory;
        default:
            return QVariant();
        }
    case Qt::ToolTipRole:
        if (index.column() == FileColumn || index.column() == DirectoryColumn)
            return shownPath(row->path);
        // The cell shows the date to the minute; the stored text keeps the seconds.
        if (index.column() == ModifiedColumn && !row->modified.isEmpty())
            return row->modified;
        return QVariant();
    case Qt::BackgroundRole:
        if (index.column() == StatusColumn) {
            const QColor color = statusBackground(row->status);
            if (color.isValid())
                return color;
        }
        return QVariant();
    case Qt::ForegroundRole:
        // The status colours are light: dark text stays readable on them in a dark theme too.
        if (index.column() == StatusColumn && statusBackground(row->status).isValid())
            return QColor(Qt::black);
        return QVariant();
    case PathRole:
        return row->path;
    default:
        return QVariant();
    }
}

QVariant StatusTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case FileColumn:
        return tr("File");
    case HashColumn:
        return tr("Hash");
    case StatusColumn:
        return tr("Status");
    case ModifiedColumn:
        return tr("Modified Date");
    case PreviousHashColumn:
        return tr("Previous Hash");
    case VirusTotalColumn:
        return tr("Virus Total");
    case DirectoryColumn:
        return tr("Directory");
    default:
        return QVariant();
    }
}

QByteArray StatusTableModel::pathAt(int row) const
{
    const Row* found = rowAt(row);
    return found ? found->path : QByteArray();
}

QString StatusTableModel::digestAt(int row) const
{
    const Row* found = rowAt(row);
    return found ? found->hash : QString();
}

int StatusTableModel::rowOfPath(const QByteArray& path) const
{
    if (!dataModel || path.isEmpty() || ids.empty())
        return -1;
    // The stored rows whose path holds these bytes are few, the path's own
    // among them; its id then gives its place among the rows shown.
    StatusListing::StatusRowQuery query;
    query.statuses = currentQuery().statuses;
    query.search = path.toStdString();
    const StatusListing::StatusRowIds found = dataModel->statusRowIds(query);
    if (!found.ok)
        return -1;
    std::int64_t id = 0;
    for (std::size_t first = 0; first < found.ids.size() && id == 0; first += BlockRows) {
        const std::size_t last = std::min(found.ids.size(), first + BlockRows);
        const std::vector<std::int64_t> block(found.ids.begin() + static_cast<std::ptrdiff_t>(first),
                                              found.ids.begin() + static_cast<std::ptrdiff_t>(last));
        for (const StatusListing::StatusRow& row : dataModel->statusRows(block)) {
            if (row.id != 0 && row.path == query.search) {
                id = row.id;
                break;
            }
        }
    }
    const auto at = std::find(ids.begin(), ids.end(), id);
    return id == 0 || at == ids.end() ? -1 : static_cast<int>(at - ids.begin());
}

template <typename Visit> bool StatusTableModel::forEachRow(const std::vector<std::int64_t>& rowIds, Visit visit) const
{
    if (!dataModel)
        return true;
    const bool failedBefore = dataModel->readFailed();
    for (std::size_t first = 0; first < rowIds.size(); first += ExportRows) {
        const std::size_t last = std::min(rowIds.size(), first + ExportRows);
        const std::vector<std::int64_t> chunk(rowIds.begin() + static_cast<std::ptrdiff_t>(first),
                                              rowIds.begin() + static_cast<std::ptrdiff_t>(last));
        const std::vector<StatusListing::StatusRow> rows = dataModel->statusRows(chunk);
        if (!failedBefore && dataModel->readFailed())
            return false;
        for (const StatusListing::StatusRow& row : rows) {
            if (row.id != 0 && !visit(row))
                return false;
        }
    }
    return true;
}

std::vector<std::int64_t> StatusTableModel::idsOf(const QList<int>& rows) const
{
    std::vector<std::int64_t> found;
    found.reserve(static_cast<std::size_t>(rows.size()));
    for (const int row : rows) {
        if (row >= 0 && static_cast<std::size_t>(row) < ids.size())
            found.push_back(ids[static_cast<std::size_t>(row)]);
    }
    return found;
}

bool StatusTableModel::exportCsv(QIODevice& out) const
{
    return writeCsv(out, ids);
}

bool StatusTableModel::exportCsv(QIODevice& out, const QList<int>& rows) const
{
    return writeCsv(out, idsOf(rows));
}

bool StatusTableModel::exportJson(QIODevice& out) const
{
    return writeJson(out, ids);
}

bool StatusTableModel::exportJson(QIODevice& out, const QList<int>& rows) const
{
    return writeJson(out, idsOf(rows));
}

bool StatusTableModel::writeCsv(QIODevice& out, const std::vector<std::int64_t>& rowIds) const
{
    BusyCursor busy;
    if (!writeAll(out, "Path,Hash,Status,Modified Date,Previous Hash,Virus Total\r\n"))
        return false;
    return forEachRow(rowIds, [&out](const StatusListing::StatusRow& row) {
        std::string line;
        // Every text in its shown form: no stored text can add a line or a field.
        appendCsvField(line, displayPath(row.path), true);
        for (const std::string* field : {&row.hash, &row.status, &row.modified, &row.previousHash, &row.virusTotal})
            appendCsvField(line, displayPath(*field), false);
        line += "\r\n";
        return writeAll(out, line);
    });
}

bool StatusTableModel::writeJson(QIODevice& out, const std::vector<std::int64_t>& rowIds) const
{
    BusyCursor busy;
    bool first = true;
    if (!writeAll(out, "["))
        return false;
    const bool rowsWritten = forEachRow(rowIds, [&out, &first](const StatusListing::StatusRow& row) {
        std::string object = first ? "\n  {" : ",\n  {";
        first = false;
        appendJsonMember(object, "FilePath", row.path, true);
        appendJsonMember(object, "FileHash", row.hash);
        appendJsonMember(object, "Status", row.status);
        appendJsonMember(object, "LastUpdateTime", row.modified);
        appendJsonMember(object, "PreviousHash", row.previousHash);
        appendJsonMember(object, "Sha256", row.sha256);
        object += "}";
        return writeAll(out, object);
    });
    return rowsWritten && writeAll(out, first ? "]\n" : "\n]\n");
}

QColor StatusTableModel::statusBackground(const QString& status)
{
    if (status == QLatin1String("Deleted"))
        return QColor(176, 176, 176);
    return statusColor(status);
}

QUrl StatusTableModel::containingFolderUrl(const QByteArray& path)
{
    const std::string directory = statusDirectory(path.toStdString());
    if (directory.empty())
        return QUrl();
    // Percent-encoded bytes, not text: a folder whose name is not UTF-8 is still
    // the folder opened.
    return QUrl::fromEncoded("file://" + QByteArray::fromStdString(directory).toPercentEncoding("/"), QUrl::StrictMode);
}

std::string StatusTableModel::searchedBytes(const QString& typed)
{
    const std::string text = typed.toStdString();
    // What the table shows of a name that is not UTF-8 is its escaped form;
    // typed in that form, it stands for the name's own bytes.
    const std::optional<std::string> bytes =
        text.find('\\') != std::string::npos ? unescapePath(text) : std::optional<std::string>(text);
    return bytes ? *bytes : text;
}

QString StatusTableModel::shownPath(const QByteArray& path)
{
    return fromBytes(path.toStdString());
}

QString StatusTableModel::compactDate(const QString& stored)
{
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    // Read by hand rather than as a local time: a time in a daylight-saving gap
    // is still the time the file system gave, and must not turn invalid.
    const QStringList parts = stored.split(QLatin1Char(' '));
    if (parts.size() != 4 || parts[3].size() != 8 || parts[3][2] != QLatin1Char(':') || parts[3][5] != QLatin1Char(':'))
        return stored;
    bool dayOk = false;
    bool yearOk = false;
    const int day = parts[0].toInt(&dayOk);
    const int year = parts[2].toInt(&yearOk);
    int month = 0;
    for (int i = 0; i < 12 && month == 0; ++i) {
        if (parts[1] == QLatin1String(months[i]))
            month = i + 1;
    }
    const QTime time = QTime::fromString(parts[3], QStringLiteral("hh:mm:ss"));
    if (!dayOk || !yearOk || month == 0 || parts[2].size() != 4 || !QDate(year, month, day).isValid() ||
        !time.isValid())
        return stored;
    return QStringLiteral("%1-%2-%3 %4")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(parts[3].left(5));
}
