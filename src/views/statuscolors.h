#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

// The six status words in the order of the filter check boxes.
const QStringList& statusFilterOrder();
// The order in which checked statuses are handed to the status query.
const QStringList& statusQueryOrder();

// The colour of a status word; invalid for any other text.
QColor statusColor(const QString& status);
