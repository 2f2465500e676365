/*
 * Builds one option as a check box with a wrapped explanation beneath it, adds both to the
 * caller's layout and returns the box for the caller to read and set.
 */
#include "prefs/optionbox.h"

#include <QCheckBox>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

QCheckBox* addExplainedOption(QVBoxLayout* layout, const QString& text, const char* objectName,
                              const QString& explanation)
{
    auto* box = new QCheckBox(text);
    box->setObjectName(QLatin1String(objectName));
    // The mnemonic mark would be part of the spoken name: "Include &hidden" becomes "Include
    // hidden".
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
    // Both widgets were made without a parent; the layout hands them to the widget it is installed
    // on.
    layout->addWidget(box);
    layout->addWidget(line);
    return box;
}
