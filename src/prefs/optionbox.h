#pragma once

#include <QString>

class QCheckBox;
class QVBoxLayout;

// An option's check box with the quieter line under it that says what it
// does, the line told to a screen reader as the box's description.
QCheckBox* addExplainedOption(QVBoxLayout* layout, const QString& text, const char* objectName,
                              const QString& explanation);
