#pragma once

#include "store/storedbaseline.h"

#include <QGroupBox>

#include <optional>
#include <string>
#include <vector>

class DataModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

// The "Baseline Set" part of the Options dialog: the roots, exclusion patterns
// and walk options kept in the store beside the baseline (what Scan Baseline,
// Check Against Baseline and veska-cli scan without roots use), shown and
// edited apart from the per-user preferences. Nothing reaches the store until
// save(); a pattern that ExcludeRules cannot parse is refused as it is added.
// Used on the GUI thread only, like the store it reads.
class BaselineSetEditor : public QGroupBox
{
    Q_OBJECT

public:
    explicit BaselineSetEditor(QWidget* parent = nullptr);

    // The store whose set is shown (not owned; null or not open: none). Reads
    // the set and the stored paths at once, dropping edits not saved.
    void setStore(DataModel* store);
    // Reads the set and the live records' paths again (the dialog opens).
    void reload();
    // Lets go of the stored paths read for the preview (the dialog closes):
    // a large baseline's are many megabytes.
    void release();
    // While a scan runs it writes the store: the set is shown, not changed.
    void setScanRunning(bool running);

    // The set as the controls now hold it.
    BaselineSet editedSet() const;
    // Whether the edited set differs from the stored one.
    bool isModified() const;
    // Whether the set can be changed now (a writable store, read whole, no scan).
    bool isEditable() const;
    // Writes the edited set when it differs from the stored one, in a
    // transaction of its own; false, saying why in the section, when it could not.
    bool save();

    // The line that says where the set comes from, or why it cannot be changed.
    QString stateText() const;
    // Stored live paths read for the preview, and the preview's list limit.
    std::size_t storedPathCount() const { return livePaths.size(); }
    static constexpr int PreviewLimit = 200;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void chooseRoot();
    void removeRoots();
    void addPattern();
    void removePatterns();
    void updatePreview();
    void updateButtons();

private:
    void readStore();
    void showSet(const BaselineSet& set);
    void showPatternError(const QString& text);
    void setState(const QString& text);

    DataModel* store = nullptr;
    // The set as stored (an empty one when none is), and the editor's copy of
    // the lists as bytes: the widgets show them escaped.
    BaselineSet stored;
    std::vector<std::string> roots;
    std::vector<std::string> patterns;
    bool readOk = false;
    bool scanRunning = false;
    std::vector<std::string> livePaths;
    bool livePathsRead = false;

    QLabel* stateLabel = nullptr;
    QListWidget* rootList = nullptr;
    QPushButton* addRootButton = nullptr;
    QPushButton* removeRootButton = nullptr;
    QListWidget* patternList = nullptr;
    QLineEdit* patternField = nullptr;
    QPushButton* addPatternButton = nullptr;
    QPushButton* removePatternButton = nullptr;
    QLabel* patternError = nullptr;
    QLabel* previewLabel = nullptr;
    QListWidget* previewList = nullptr;
    QTimer* previewTimer = nullptr;
    QCheckBox* includeHiddenBox = nullptr;
    QCheckBox* executablesOnlyBox = nullptr;
    QCheckBox* oneFileSystemBox = nullptr;
};
