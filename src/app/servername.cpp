#include "app/servername.h"

#include <QStringList>
#include <QUrl>

namespace {

const QString schemes[] = {QStringLiteral("postgresql://"), QStringLiteral("postgres://")};

} // namespace

bool isServerName(const QString& name)
{
    for (const QString& scheme : schemes) {
        if (name.startsWith(scheme, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString withoutPassword(const QString& name)
{
    if (!isServerName(name))
        return name;
    const qsizetype start = name.indexOf(QLatin1String("://")) + 3;
    const qsizetype query = name.indexOf(QLatin1Char('?'), start);
    QString head = name.mid(0, query < 0 ? name.size() : query);
    QString tail = query < 0 ? QString() : name.mid(query + 1);

    // The user part ends at the last '@' before the query: a password typed
    // with a raw '@' or '/' in it is still taken whole. A database name holding
    // an '@' may lose a little more than the password, never less.
    const qsizetype at = head.lastIndexOf(QLatin1Char('@'));
    if (at >= start) {
        const qsizetype colon = head.indexOf(QLatin1Char(':'), start);
        if (colon >= 0 && colon < at)
            head.remove(colon, at - colon);
    }

    if (query < 0)
        return head;
    QStringList kept;
    for (const QString& parameter : tail.split(QLatin1Char('&'))) {
        const QString key = QUrl::fromPercentEncoding(parameter.section(QLatin1Char('='), 0, 0).toUtf8()).trimmed();
        if (key.compare(QLatin1String("password"), Qt::CaseInsensitive) != 0 && !parameter.isEmpty())
            kept.append(parameter);
    }
    return kept.isEmpty() ? head : head + QLatin1Char('?') + kept.join(QLatin1Char('&'));
}
