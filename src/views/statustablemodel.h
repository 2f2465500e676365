#pragma once

#include "store/statusrows.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class DataModel;
class QIODevice;
class QThread;

// The File Status table as a model over the store: the stored files whose status
// is one of the chosen words and whose path matches the search, in the chosen
// order. Filtering and sorting run in the store; the model keeps only the ids
// of the selected rows (8 bytes each) and the texts of a few recently shown
// blocks of rows, so a million stored files cost tens of megabytes, not hundreds.
//
// A sort reads an index of its own, made when first needed. While the store
// makes one on a worker thread, the model shows the first rows along the path
// index (listingComplete() false, counts unknown), then reads everything again
// once the index is in place.
// Used on the GUI thread only, like the store it reads.
class StatusTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        FileColumn = StatusFileColumn,
        HashColumn = StatusHashColumn,
        StatusColumn = StatusStatusColumn,
        ModifiedColumn = StatusModifiedColumn,
        PreviousHashColumn = StatusPreviousHashColumn,
        VirusTotalColumn = StatusVirusTotalColumn,
        DirectoryColumn = StatusDirectoryColumn,
        ColumnCount = StatusRowColumnCount
    };
    // The role under which every cell of a row gives the stored path's own bytes
    // (the value of MainWindow::PathRole), so the record is found by its identity.
    static constexpr int PathRole = Qt::UserRole + 1;
    // Rows fetched from the store at a time, and how many blocks stay cached.
    static constexpr int BlockRows = 256;
    static constexpr int CachedBlocks = 64;
    // Rows shown while the sort's index is being made.
    static constexpr int FirstRows = BlockRows;
    // A store of fewer records makes a sort's indexes at once (in well under a
    // second), before it answers; a larger one on a worker thread.
    static constexpr std::int64_t BackgroundIndexRecords = 50000;

    explicit StatusTableModel(QObject* parent = nullptr);
    ~StatusTableModel() override;

    // The store to read (not owned; null shows no rows); reloads at once.
    void setStore(DataModel* store);
    DataModel* store() const { return dataModel; }
    // Reads the counts and the rows again (after a scan changed the store).
    void reload();
    // The status words whose files are listed, in any order.
    void setStatusFilter(const QStringList& words);
    QStringList statusFilter() const { return filterWords; }
    // Path search as typed: a substring, or a glob over the path or the file
    // name when it holds '*', '?' or '['; ASCII letters match in either case.
    // A name shown in escaped form (\xHH) is found by typing that form.
    void setSearchText(const QString& text);
    QString searchText() const { return search; }
    // From how many records on the indexes are made on a worker thread.
    void setBackgroundIndexRecords(std::int64_t records) { backgroundFrom = records; }
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return sortedColumn; }
    Qt::SortOrder sortOrder() const { return order; }

    // How many stored files have this status (whatever the filter and search).
    std::int64_t statusCount(const QString& word) const;
    // How many files the store holds, whatever their status, from the same
    // read as the counts: -1 when that read failed, 0 without a store.
    std::int64_t storedCount() const { return totalCount; }
    // False while the sort's index is being made: the rows are then only the
    // first ones (in path order) and the counts are not known.
    bool listingComplete() const { return complete; }
    bool countsKnown() const { return countsRead; }
    // False when the last query failed; the table is then empty and errorText() says why.
    bool queryOk() const { return lastQueryOk; }
    QString errorText() const { return lastError; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    QByteArray pathAt(int row) const;
    QString digestAt(int row) const;
    // The row of the stored path, under the filter and search in use; -1 when
    // they leave it out or it is not stored.
    int rowOfPath(const QByteArray& path) const;
    // How many blocks have been read from the store since the last reload (for tests of the paging).
    int blocksFetched() const { return fetchedBlocks; }

    // The rows as shown (filter, search and order), all of them, read block by
    // block. CSV: one header line, then path, digest, status, modified date,
    // previous digest and Virus Total, quoted where needed. JSON: the array
    // veska-cli status --json prints.
    bool exportCsv(QIODevice& out) const;
    bool exportJson(QIODevice& out) const;
    // The same for the given rows of the table as shown, in ascending order.
    bool exportCsv(QIODevice& out, const QList<int>& rows) const;
    bool exportJson(QIODevice& out, const QList<int>& rows) const;

    // The colour of a status cell and filter box: "Deleted" is grey here, so
    // that it cannot be taken for the red of "Changed".
    static QColor statusBackground(const QString& status);
    // The folder that holds path, as a file URL that keeps the path's bytes.
    static QUrl containingFolderUrl(const QByteArray& path);
    // A path as shown: displayPath's reversible form.
    static QString shownPath(const QByteArray& path);
    // A stored "d MMMM yyyy hh:mm:ss" as "yyyy-MM-dd HH:mm", the form the table
    // shows; any other text as it is.
    static QString compactDate(const QString& stored);
    // The bytes a typed search stands for: a name shown in escaped form
    // (\xHH) is found by typing that form.
    static std::string searchedBytes(const QString& typed);

signals:
    // The per-status counts were read again.
    void countsChanged();
    // The sort's index is in place: the model is about to read all rows and the
    // counts again, and has done so.
    void listingCompleting();
    void listingCompleted();

private:
    struct Row
    {
        QByteArray path;
        QString file;
        QString directory;
        QString hash;
        QString status;
        QString modified;
        QString modifiedShort; // modified as "yyyy-MM-dd HH:mm", or as stored when in no known form
        QString previousHash;
        QString virusTotal;
        bool known = false; // false for an id no longer stored
    };
    struct Block
    {
        int number = 0;
        std::vector<Row> rows;
    };

    // Reads the rows again and, once the listing is complete, the counts.
    void refresh();
    void requery();
    void readCounts();
    // Runs the store's index job on a worker thread; false without one.
    bool startIndexing(std::unique_ptr<StatusIndexJob> job);
    void stopIndexing();
    void indexingFinished(int generation, bool made);
    StatusListing::StatusRowQuery currentQuery() const;
    const Row* rowAt(int row) const;
    // Every row of rowIds (ids of the current query), in order, block by block.
    template <typename Visit> bool forEachRow(const std::vector<std::int64_t>& rowIds, Visit visit) const;
    bool writeCsv(QIODevice& out, const std::vector<std::int64_t>& rowIds) const;
    bool writeJson(QIODevice& out, const std::vector<std::int64_t>& rowIds) const;
    std::vector<std::int64_t> idsOf(const QList<int>& rows) const;
    static Row makeRow(const StatusListing::StatusRow& stored);

    DataModel* dataModel = nullptr;
    QStringList filterWords;
    QString search;
    int sortedColumn = DirectoryColumn;
    Qt::SortOrder order = Qt::AscendingOrder;
    std::vector<std::int64_t> ids;
    QHash<QString, std::int64_t> counts;
    std::int64_t totalCount = 0;
    bool lastQueryOk = true;
    QString lastError;
    bool complete = true;
    bool countsRead = true;

    std::shared_ptr<StatusIndexJob> indexJob;
    QThread* indexThread = nullptr;
    // Tells a finished job of an earlier store from the current one.
    int indexGeneration = 0;
    int indexedColumn = DirectoryColumn; // the sort the running job makes indexes for
    // A job that failed is not started again for this store: the queries run
    // without the index instead (slower, but they answer).
    bool indexingFailed = false;
    std::int64_t backgroundFrom = BackgroundIndexRecords;

    // Most recently used first.
    mutable std::list<Block> cache;
    mutable int fetchedBlocks = 0;
};
