#include "app/servername.h"

#include "store/servername.h"

namespace {

std::string bytesOf(const QString& name)
{
    return name.toUtf8().toStdString();
}

} // namespace

bool isServerName(const QString& name)
{
    // The store's own reading, so that the window never opens as a file what
    // the store would take for a server, nor the other way round.
    return postgres::isServerName(bytesOf(name));
}

QString withoutPassword(const QString& name)
{
    if (!isServerName(name))
        return name;
    const postgres::ServerName parsed = postgres::parseServerName(bytesOf(name));
    if (!parsed.ok)
        return QStringLiteral("(a server URI that cannot be used; not shown: it may hold a password)");
    return QString::fromStdString(parsed.kept);
}
