#pragma once

#include <QByteArray>
#include <QGroupBox>

#include <string>

class DataModel;
class FileInfo;
class QLabel;
class QTableWidget;
class QToolButton;

// The "File Details" group box: what the store keeps of one file as name/value
// pairs, two pairs a row. On top the file's own facts, under the names and in
// the forms veska-cli details prints them; below them the fields a PE image
// gives, in a group of their own that is folded unless the file is an image
// (the user may unfold it); then what the scan journal recorded of the file,
// newest first. Every name, link target and stored text is shown in
// displayPath's escaped form, as the File Status table shows names.
//
// A file is found by its stored path's own bytes, which are the record's
// identity (two files of one name and content are two records).
//
// The panel folds away (hides itself) while it shows no file, and while the
// user has closed it with its close button; it stays closed until setClosed(false).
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
    // showPath, then takes the eye to the history: the panel is opened if the
    // user had closed it, its table gets the focus and its newest entry is
    // made current.
    bool showHistory(const QByteArray& path);

    // Empties the tables; the panel folds away.
    void clear();

    // The stored path now shown; empty when nothing is.
    const QByteArray& shownPath() const { return currentPath; }

    // Whether the user has closed the panel.
    bool isClosed() const { return closedByUser; }
    // Whether the PE image fields are unfolded.
    bool imageFieldsShown() const;

public slots:
    // Closes the panel (it stays folded whatever is selected) or opens it
    // again (it shows whenever a file is shown).
    void setClosed(bool closed);

signals:
    void closedChanged(bool closed);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placeCloseButton();
    void fillProperties(const FileInfo& record);
    void fillHistory(const std::string& path);
    // Shows or hides the panel by what it shows and what the user chose.
    void updateFold();

    DataModel* dataModel = nullptr;
    QToolButton* closeButton = nullptr;
    QTableWidget* propertiesTable = nullptr;
    QToolButton* imageToggle = nullptr;
    QTableWidget* imageTable = nullptr;
    QLabel* historyLabel = nullptr;
    QTableWidget* historyTable = nullptr;
    QByteArray currentPath;
    bool closedByUser = false;
};
