#include "prefs/configurationpanel.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// An option's check box with the line under it that says what it does.
QCheckBox* addOption(QVBoxLayout* layout, const QString& text, const char* objectName, const QString& explanation)
{
    auto* box = new QCheckBox(text);
    box->setObjectName(QLatin1String(objectName));
    box->setAccessibleName(QString(text).remove(QLatin1Char('&')));
    box->setAccessibleDescription(explanation);
    auto* line = new QLabel(explanation);
    line->setObjectName(QLatin1String(objectName) + QStringLiteral("Explanation"));
    line->setWordWrap(true);
    line->setForegroundRole(QPalette::PlaceholderText); // quieter than the option itself
    line->setBuddy(box);
    // Under the box's text, not under its indicator.
    const int indent = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                       box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
    line->setContentsMargins(indent, 0, 0, 0);
    layout->addWidget(box);
    layout->addWidget(line);
    return box;
}

} // namespace

ConfigurationPanel::ConfigurationPanel(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Options"));
    setAccessibleName(tr("Options"));

    auto* preferencesGroup = new QGroupBox(tr("User Preferences"));
    preferencesGroup->setAccessibleName(tr("User Preferences"));
    auto* preferencesLayout = new QVBoxLayout;
    executablesOnlyCheckBox =
        addOption(preferencesLayout, tr("Executable Files Only"), "executablesOnlyCheckBox",
                  tr("Scan only files marked executable; the others are neither hashed nor recorded."));
    writeHashFileCheckBox =
        addOption(preferencesLayout, tr("Write Hash File"), "writeHashFileCheckBox",
                  tr("Write voscan.txt into each scanned directory: the digest and path of every file found."));
    // Dot-named files are left out by default, as a listing leaves them out;
    // in /etc or /usr/lib they can matter as much as any other file.
    includeHiddenCheckBox = addOption(preferencesLayout, tr("Include Hidden Files"), "includeHiddenCheckBox",
                                      tr("Also scan files and directories whose names begin with a dot, as in /etc."));
    preferencesGroup->setLayout(preferencesLayout);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    QPushButton* okButton = buttons->button(QDialogButtonBox::Ok);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setAccessibleName(tr("OK"));
    okButton->setAccessibleDescription(tr("Keep these options for the next scans and close"));
    QPushButton* cancelButton = buttons->button(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setAccessibleName(tr("Cancel"));
    cancelButton->setAccessibleDescription(tr("Close without changing the options"));
    connect(buttons, SIGNAL(accepted()), this, SLOT(apply()));
    connect(buttons, SIGNAL(rejected()), this, SLOT(close()));

    auto* layout = new QVBoxLayout;
    layout->addWidget(preferencesGroup);
    layout->addStretch(1);
    layout->addWidget(buttons);
    setLayout(layout);

    loadSettings();
}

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
    settings.endGroup();
}

void ConfigurationPanel::apply()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("Preferences"));
    executablesOnly = executablesOnlyCheckBox->isChecked();
    writeHashFiles = writeHashFileCheckBox->isChecked();
    includeHidden = includeHiddenCheckBox->isChecked();
    settings.setValue(QStringLiteral("executablesOnly"), executablesOnly);
    settings.setValue(QStringLiteral("writeHashFiles"), writeHashFiles);
    settings.setValue(QStringLiteral("includeHidden"), includeHidden);
    settings.endGroup();
    close();
}
