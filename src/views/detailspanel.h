#pragma once

#include <QByteArray>
#include <QGroupBox>

#include <string>

class DataModel;
class FileInfo;
class QLabel;
class QTableWidget;

// The "File Details" group box: every stored property of one file as name/value
// pairs, two pairs a row, and below them what the scan journal recorded of that
// file, newest first. A file is found by its stored path's own bytes, which are
// the record's identity (two files of one name and content are two records).
// Used on the GUI thread only.
class DetailsPanel : public QGroupBox
{
    Q_OBJECT

public:
    // The panel reads store (which may be null) but never owns it.
    explicit DetailsPanel(DataModel* store, QWidget* parent = nullptr);

    // The store to read from from now on; the panel is emptied.
    void setDataModel(DataModel* store);

    // Shows the record stored at path and its history. False when there is no
    // store or it holds no record at path: the panel then keeps what it showed.
    bool showPath(const QByteArray& path);
    // showPath, then takes the eye to the history: its table gets the focus and
    // its newest entry is made current.
    bool showHistory(const QByteArray& path);

    // Empties both tables.
    void clear();

    // The stored path now shown; empty when nothing is.
    const QByteArray& shownPath() const { return currentPath; }

private:
    void fillProperties(const FileInfo& record);
    void fillHistory(const std::string& path);

    DataModel* dataModel = nullptr;
    QTableWidget* propertiesTable = nullptr;
    QLabel* historyLabel = nullptr;
    QTableWidget* historyTable = nullptr;
    QByteArray currentPath;
};
