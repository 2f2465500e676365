#pragma once

#include <QDialog>

class BaselineSetEditor;
class DataModel;
class SigningKeysEditor;
class QCheckBox;
class QTabWidget;

// The Options dialog, in two parts that are kept apart. The user's
// preferences for the scans of chosen directories and the paths of the
// user's signing keys, kept in the per-user settings ("Preferences" group)
// and in memory, where the window reads them when it scans or verifies. And
// the baseline's own set (roots, exclusion patterns, walk options), kept in
// the store in use and written there only by OK. Used on the GUI thread only.
class ConfigurationPanel : public QDialog
{
    Q_OBJECT

public:
    explicit ConfigurationPanel(QWidget* parent);

    // Loads the preferences from the settings into the values in force and the
    // boxes, and reads the store's set again.
    void loadSettings();
    // The store whose baseline set the dialog shows (not owned; null: none).
    void setStore(DataModel* store);
    // While a scan runs the store's set is shown, not changed.
    void setScanRunning(bool running);
    BaselineSetEditor* baselineSetEditor() const { return baselineEditor; }
    SigningKeysEditor* signingKeysEditor() const { return keysEditor; }
    // Turns to the page of the baseline set (the user's preferences come first).
    void showBaselineSetPage();

    // The values in force; they change only through loadSettings() and "Apply".
    bool executablesOnly = false;
    bool writeHashFiles = false;
    bool includeHidden = false;
    // The key files in force, as chosen (empty: none): the public key verifies
    // the baseline, the secret key signs what the window writes.
    QString publicKeyFile;
    QString secretKeyFile;

signals:
    // OK changed the key files in force: the baseline is to be verified again.
    void signingKeysChanged();

protected:
    void hideEvent(QHideEvent* event) override;

private slots:
    void apply();

private:
    QCheckBox* executablesOnlyCheckBox = nullptr;
    QCheckBox* writeHashFileCheckBox = nullptr;
    QCheckBox* includeHiddenCheckBox = nullptr;
    BaselineSetEditor* baselineEditor = nullptr;
    SigningKeysEditor* keysEditor = nullptr;
    QTabWidget* tabs = nullptr;
};
