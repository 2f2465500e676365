/*
 * Builds the Options dialog from two pages, one for preferences kept in QSettings and one for the
 * baseline set kept in the database, and carries out OK for both. loadSettings() fills the
 * controls, and apply() takes them back in a fixed order: the key check, then the baseline set,
 * then the preferences. The first two can refuse and leave the dialog open, so they must come
 * before the preferences are written. The store and the scan state are passed straight on to the
 * baseline editor, which does its own checks.
 */
#include "prefs/configurationpanel.h"

#include "prefs/baselineseteditor.h"
#include "prefs/optionbox.h"
#include "prefs/signingkeyseditor.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QVBoxLayout>

// Editors and groups are created without a parent and pass to the dialog through the pages'
// layouts. The page order matters, because other methods here select a page by its index.
ConfigurationPanel::ConfigurationPanel(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Options"));
    setAccessibleName(tr("Options"));

    auto* preferencesGroup = new QGroupBox(tr("User Preferences: Scans of Chosen Directories"));
    preferencesGroup->setObjectName(QStringLiteral("userPreferencesGroup"));
    preferencesGroup->setAccessibleName(tr("User Preferences"));
    auto* preferencesLayout = new QVBoxLayout;
    auto* preferencesIntro =
        new QLabel(tr("Kept for you on this computer: Choose Scan Directory, Scan System Directories and the recent "
                      "directories use them. Scan Baseline and Check Against Baseline use the set stored in the "
                      "database instead."));
    preferencesIntro->setObjectName(QStringLiteral("userPreferencesIntro"));
    preferencesIntro->setWordWrap(true);
    preferencesIntro->setForegroundRole(QPalette::PlaceholderText);
    preferencesLayout->addWidget(preferencesIntro);
    executablesOnlyCheckBox =
        addExplainedOption(preferencesLayout, tr("Executable Files Only"), "executablesOnlyCheckBox",
                           tr("Scan only files marked executable; the others are neither hashed nor recorded."));
    writeHashFileCheckBox = addExplainedOption(
        preferencesLayout, tr("Write Hash File"), "writeHashFileCheckBox",
        tr("Write voscan.txt into each scanned directory: the digest and path of every file found."));
    // Dot-named files are left out by default, as a listing leaves them out;
    // in /etc or /usr/lib they can matter as much as any other file.
    includeHiddenCheckBox =
        addExplainedOption(preferencesLayout, tr("Include Hidden Files"), "includeHiddenCheckBox",
                           tr("Also scan files and directories whose names begin with a dot, as in /etc."));
    preferencesGroup->setLayout(preferencesLayout);

    keysEditor = new SigningKeysEditor;

    baselineEditor = new BaselineSetEditor;

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    QPushButton* okButton = buttons->button(QDialogButtonBox::Ok);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setAccessibleName(tr("OK"));
    okButton->setAccessibleDescription(tr("Keep these preferences, store the baseline set in the database, and close"));
    QPushButton* cancelButton = buttons->button(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setAccessibleName(tr("Cancel"));
    cancelButton->setAccessibleDescription(tr("Close without changing the options"));
    // Connected by name, so apply() and close() are looked up when the program runs. Renaming
    // apply() or taking it out of the slots would still compile, but OK would then do nothing
    // except log a warning.
    connect(buttons, SIGNAL(accepted()), this, SLOT(apply()));
    connect(buttons, SIGNAL(rejected()), this, SLOT(close()));

    // Two pages, so that whose each option is cannot be mistaken: the user's,
    // kept on this computer, or the baseline's, kept in the database.
    auto* preferencesPage = new QWidget;
    preferencesPage->setObjectName(QStringLiteral("userPreferencesPage"));
    auto* preferencesPageLayout = new QVBoxLayout;
    preferencesPageLayout->addWidget(preferencesGroup);
    preferencesPageLayout->addWidget(keysEditor);
    preferencesPageLayout->addStretch(1);
    preferencesPage->setLayout(preferencesPageLayout);
    auto* baselinePage = new QWidget;
    baselinePage->setObjectName(QStringLiteral("baselineSetPage"));
    auto* baselinePageLayout = new QVBoxLayout;
    baselinePageLayout->addWidget(baselineEditor);
    baselinePage->setLayout(baselinePageLayout);
    tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("optionsTabs"));
    tabs->setAccessibleName(tr("Options pages"));
    // Index 0 is the user's page and index 1 the baseline's. apply() and showBaselineSetPage() use
    // these numbers, so a page put in before them means changing both.
    tabs->addTab(preferencesPage, tr("&User Preferences"));
    tabs->addTab(baselinePage, tr("&Baseline Set (in the Database)"));

    auto* layout = new QVBoxLayout;
    layout->addWidget(tabs, 1);
    layout->addWidget(buttons);
    setLayout(layout);

    // Last, because it writes to the check boxes and both editors.
    loadSettings();
}

// Puts the dialog back to what is saved and drops edits on both pages, the baseline's through
// reload(). Missing keys give false for the options and an empty path for the key files. QSettings
// finds its storage by the application's and organization's names, which must be set before the
// panel is built, as the constructor calls this.
void ConfigurationPanel::loadSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("Preferences"));
    executablesOnly = settings.value(QStringLiteral("executablesOnly"), false).toBool();
    writeHashFiles = settings.value(QStringLiteral("writeHashFiles"), false).toBool();
    includeHidden = settings.value(QStringLiteral("includeHidden"), false).toBool();
    executablesOnlyCheckBox->setChecked(executablesOnly);
    writeHashFileCheckBox->setChecked(writeHashFiles);
    includeHiddenCheckBox->setChecked(includeHidden);
    // Kept as members as well as shown, because apply() compares the editor's paths with them to
    // see whether the keys have changed.
    publicKeyFile = settings.value(QStringLiteral("publicKeyFile")).toString();
    secretKeyFile = settings.value(QStringLiteral("secretKeyFile")).toString();
    settings.endGroup();
    keysEditor->showKeys(publicKeyFile, secretKeyFile);
    baselineEditor->reload();
}

// A spontaneous event comes from the window system, as when the window is minimized, and the
// preview must still work once it is restored. close() and hide() give an event that is not
// spontaneous.
void ConfigurationPanel::hideEvent(QHideEvent* event)
{
    // Closed, not minimized: the stored paths are read again when it opens.
    if (!event->spontaneous())
        baselineEditor->release();
    QDialog::hideEvent(event);
}

void ConfigurationPanel::showBaselineSetPage()
{
    tabs->setCurrentIndex(1);
}

void ConfigurationPanel::setStore(DataModel* store)
{
    baselineEditor->setStore(store);
}

void ConfigurationPanel::setScanRunning(bool running)
{
    baselineEditor->setScanRunning(running);
}

void ConfigurationPanel::apply()
{
    // A set the store would not take, or keys that are not one pair, keep
    // the dialog open, saying why, with nothing else applied: OK does all of
    // it or none. The keys are checked first: they write nothing.
    const bool keysChanged =
        keysEditor->publicKeyPath() != publicKeyFile || keysEditor->secretKeyPath() != secretKeyFile;
    // Paths that were not touched are not checked again, so OK for another option does not depend
    // on the key files. On a refusal the user's page is brought to the front, since that is where
    // the keys are edited.
    if (keysChanged && !keysEditor->validate()) {
        tabs->setCurrentIndex(0);
        return;
    }
    // The last step that can stop apply(). It returns true without writing when the set is
    // unchanged, so OK also works with no database open.
    if (!baselineEditor->save())
        return;
    QSettings settings;
    settings.beginGroup(QStringLiteral("Preferences"));
    executablesOnly = executablesOnlyCheckBox->isChecked();
    writeHashFiles = writeHashFileCheckBox->isChecked();
    includeHidden = includeHiddenCheckBox->isChecked();
    settings.setValue(QStringLiteral("executablesOnly"), executablesOnly);
    settings.setValue(QStringLiteral("writeHashFiles"), writeHashFiles);
    settings.setValue(QStringLiteral("includeHidden"), includeHidden);
    // Paths only: the passphrase is asked each time and kept nowhere.
    publicKeyFile = keysEditor->publicKeyPath();
    secretKeyFile = keysEditor->secretKeyPath();
    settings.setValue(QStringLiteral("publicKeyFile"), publicKeyFile);
    settings.setValue(QStringLiteral("secretKeyFile"), secretKeyFile);
    settings.endGroup();
    // Hides the dialog, and hideEvent() then lets go of the preview's paths. The signal goes out
    // after that, when the members and the settings already hold the new key paths, so a receiver
    // that reads either sees the new ones.
    close();
    if (keysChanged)
        emit signingKeysChanged();
}
