#include "prefs/configurationpanel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

ConfigurationPanel::ConfigurationPanel(QWidget* parent) : QDialog(parent)
{
    executablesOnlyCheckBox = new QCheckBox(tr("Executable Files Only"));
    executablesOnlyCheckBox->setObjectName(QStringLiteral("executablesOnlyCheckBox"));
    writeHashFileCheckBox = new QCheckBox(tr("Write Hash File"));
    writeHashFileCheckBox->setObjectName(QStringLiteral("writeHashFileCheckBox"));
    // Dot-named files are left out by default, as a listing leaves them out;
    // in /etc or /usr/lib they can matter as much as any other file.
    includeHiddenCheckBox = new QCheckBox(tr("Include Hidden Files"));
    includeHiddenCheckBox->setObjectName(QStringLiteral("includeHiddenCheckBox"));

    auto* preferencesGroup = new QGroupBox(tr("User Preferences"));
    auto* preferencesLayout = new QVBoxLayout;
    preferencesLayout->addWidget(executablesOnlyCheckBox);
    preferencesLayout->addWidget(writeHashFileCheckBox);
    preferencesLayout->addWidget(includeHiddenCheckBox);
    preferencesGroup->setLayout(preferencesLayout);

    auto* buttonGroup = new QGroupBox(QString());
    auto* buttonLayout = new QHBoxLayout;
    auto* applyButton = new QPushButton(tr("Apply"));
    applyButton->setObjectName(QStringLiteral("applyButton"));
    auto* closeButton = new QPushButton(tr("Close"));
    closeButton->setObjectName(QStringLiteral("closeButton"));
    buttonLayout->addWidget(applyButton);
    buttonLayout->addWidget(closeButton);
    buttonGroup->setLayout(buttonLayout);

    connect(closeButton, SIGNAL(clicked()), this, SLOT(close()));
    connect(applyButton, SIGNAL(clicked()), this, SLOT(apply()));

    auto* layout = new QVBoxLayout;
    layout->addWidget(preferencesGroup);
    layout->addStretch(1);
    layout->addWidget(buttonGroup);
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
