#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class DataModel;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTableView;
class QTimer;
class StatusTableModel;

// The "Status Filters" and "File Status" group boxes as one widget: the six
// status filter boxes with their counts, the path search, and the table over a
// StatusTableModel with its context menu (copy path or digest, open the
// containing folder, show history, export) and a header menu that shows or
// hides columns. It keeps its column layout, shown columns, sort order,
// filters and search in the settings group "statusTable".
// Used on the GUI thread only.
class StatusTableView : public QWidget
{
    Q_OBJECT

public:
    explicit StatusTableView(QWidget* parent = nullptr);
    ~StatusTableView() override;

    // The store to show (not owned; null empties the table).
    void setStore(DataModel* store);
    StatusTableModel* model() const { return tableModel; }
    QTableView* tableView() const { return table; }
    // The stored path of the current row; empty when no row is current.
    QByteArray currentPath() const;
    // The selected rows in ascending order; the current row alone when none is selected.
    QList<int> selectedRows() const;
    // Writes the rows as shown (only the selected ones with selectedOnly) to
    // fileName: JSON for a ".json" name, CSV otherwise. False, with the reason
    // in *error, when it could not.
    bool exportTo(const QString& fileName, QString* error = nullptr, bool selectedOnly = false) const;
    // Makes the row of the stored path current and shows it; false when the
    // filters or the search leave it out, or it is not stored.
    bool selectPath(const QByteArray& path);
    // Writes the column layout, sort order, filters and search to the settings.
    void saveSettings() const;
    // Adds an action the window owns (not this view) to the table's context
    // menu, after the entries for the row.
    void addRowMenuAction(QAction* action);

    // The settings group and keys.
    static const char* const SettingsGroup;

public slots:
    // Reads the store again (after a scan), keeping filters, search and order.
    void reload();
    void copyPath();
    void copyDigest();
    void openContainingFolder();
    void showHistory();
    // Asks for a file name and exports the rows as shown.
    void exportRows();
    // The same for the selected rows only.
    void exportSelectedRows();
    // Puts the focus in the search field with its text selected (Ctrl+F anywhere in the window).
    void focusSearch();
    // Shows or hides a column (model order); the last one shown stays.
    void setColumnShown(int column, bool shown);

signals:
    // The current row changed; the path is empty when no row is current.
    void currentPathChanged(const QByteArray& path);
    void historyRequested(const QByteArray& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createFilters(QWidget* group);
    void createActions();
    void restoreSettings();
    void applyFilters();
    void updateCounts();
    void updateShown();
    void updateActions();
    void fitColumns();
    void showContextMenu(const QPoint& at);
    void createColumnsMenu();
    void updateColumnActions();
    void applyHiddenColumns(const QStringList& keys, bool shareFreedWidth);
    // Widens the file name and directory columns by width (narrows them when
    // negative), shared by their weights.
    void shareWidth(int width);
    void exportAs(bool selectedOnly);

    StatusTableModel* tableModel = nullptr;
    QTableView* table = nullptr;
    QLineEdit* searchField = nullptr;
    QTimer* searchTimer = nullptr;
    QList<QCheckBox*> filterBoxes; // in the order of statusFilterOrder()
    QLabel* shownLabel = nullptr;  // "N of M files shown"
    QLabel* emptyHint = nullptr;   // over the table while it shows no row
    QAction* copyPathAction = nullptr;
    QAction* copyDigestAction = nullptr;
    QAction* openFolderAction = nullptr;
    QAction* historyAction = nullptr;
    QAction* exportAction = nullptr;
    QAction* exportSelectedAction = nullptr;
    QMenu* columnsMenu = nullptr;
    QList<QAction*> columnActions; // in model order
    QList<QAction*> rowMenuActions;
    QByteArray lastPath;
    // Whether the column widths and order are the user's (resized or moved by
    // hand, or restored from the settings) rather than fitted to the width.
    bool columnsChosen = false;
    bool fitting = false;
    // The model is reading all rows again once the sort's index is made.
    bool completing = false;
};
