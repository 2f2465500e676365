#include "views/statuscolors.h"

#include <QHash>

namespace {

const QHash<QString, QColor>& colors()
{
    static const QHash<QString, QColor> table{
        {QStringLiteral("New"), QColor(255, 153, 51)},      {QStringLiteral("Match"), QColor(0, 255, 128)},
        {QStringLiteral("Changed"), QColor(255, 100, 100)}, {QStringLiteral("Deleted"), QColor(255, 70, 70)},
        {QStringLiteral("Renamed"), QColor(255, 255, 0)},
    };
    return table;
}

} // namespace

const QStringList& statusFilterOrder()
{
    static const QStringList order{QStringLiteral("New"), QStringLiteral("Match"), QStringLiteral("Changed"),
                                   QStringLiteral("Deleted"), QStringLiteral("Renamed")};
    return order;
}

const QStringList& statusQueryOrder()
{
    static const QStringList order{QStringLiteral("New"), QStringLiteral("Changed"), QStringLiteral("Renamed"),
                                   QStringLiteral("Match"), QStringLiteral("Deleted")};
    return order;
}

QColor statusColor(const QString& status)
{
    return colors().value(status);
}
