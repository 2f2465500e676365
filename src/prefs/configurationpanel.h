#pragma once

#include <QDialog>

class QCheckBox;

// The preferences dialog: the scan options, kept in the per-user settings
// ("Preferences" group) and in memory, where the scan driver reads them when a
// scan starts. Used on the GUI thread only.
class ConfigurationPanel : public QDialog
{
    Q_OBJECT

public:
    explicit ConfigurationPanel(QWidget* parent);

    // Loads the options from the settings into the values in force and the boxes.
    void loadSettings();

    // The values in force; they change only through loadSettings() and "Apply".
    bool executablesOnly = false;
    bool writeHashFiles = false;
    bool includeHidden = false;

private slots:
    void apply();

private:
    QCheckBox* executablesOnlyCheckBox = nullptr;
    QCheckBox* writeHashFileCheckBox = nullptr;
    QCheckBox* includeHiddenCheckBox = nullptr;
};
