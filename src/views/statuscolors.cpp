#include "views/statuscolors.h"

#include <QHash>

namespace {

const QHash<QString, QColor>& colors()
{
    static const QHash<QString, QColor> table{
        {QStringLiteral("New"), QColor(255, 153, 51)},
        {QStringLiteral("Match"), QColor(0, 255, 128)},
        {QStringLiteral("Changed"), QColor(255, 100, 100)},
        {QStringLiteral("Deleted"), QColor(255, 70, 70)},
        {QStringLiteral("Renamed"), QColor(255, 255, 0)},
        // Altered (content equal, mode, owner or security attributes not) is a
        // sky blue: the hue farthest from Changed's red, and a pair that a reader
        // who confuses red and green still tells apart (the red reads as a dull
        // yellow-brown then, the blue stays blue). Black text on it has a contrast
        // of 9.6:1 (Changed's 7.3:1, New's 9.9:1); on a white table it stands
        // out 2.2:1 as New and Deleted do, and 6.3:1 on a dark theme's base.
        {QStringLiteral("Altered"), QColor(110, 180, 255)},
    };
    return table;
}

} // namespace

const QStringList& statusFilterOrder()
{
    static const QStringList order{QStringLiteral("New"),     QStringLiteral("Match"),   QStringLiteral("Changed"),
                                   QStringLiteral("Altered"), QStringLiteral("Deleted"), QStringLiteral("Renamed")};
    return order;
}

const QStringList& statusQueryOrder()
{
    static const QStringList order{QStringLiteral("New"),     QStringLiteral("Changed"), QStringLiteral("Altered"),
                                   QStringLiteral("Renamed"), QStringLiteral("Match"),   QStringLiteral("Deleted")};
    return order;
}

QColor statusColor(const QString& status)
{
    return colors().value(status);
}
