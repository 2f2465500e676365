#pragma once

// The tests' own line to the PostgreSQL server of VESKA_TEST_PG_URI (started by
// scripts/pg-cluster.sh): a libpq connection that reads single values, URIs of
// other databases and users on that server, and databases made for one test.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <libpq-fe.h>

#include <vector>

// A connection of the test itself, beside the store's: used on one thread.
struct Connection
{
    explicit Connection(const QByteArray& uri) : handle(PQconnectdb(uri.constData())) {}
    ~Connection() { PQfinish(handle); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool ok() const { return PQstatus(handle) == CONNECTION_OK; }

    // The first column of the first row, or "error: ..." (texts only, bound).
    QString value(const char* sql, const QList<QByteArray>& params = {})
    {
        std::vector<const char*> values;
        for (const QByteArray& p : params)
            values.push_back(p.constData());
        PGresult* result =
            PQexecParams(handle, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
        QString text;
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0)
            text = QString::fromUtf8(PQgetvalue(result, 0, 0));
        else if (PQresultStatus(result) != PGRES_TUPLES_OK && PQresultStatus(result) != PGRES_COMMAND_OK)
            text = QStringLiteral("error: ") + QString::fromUtf8(PQresultErrorMessage(result));
        PQclear(result);
        return text;
    }

    // A name quoted for SQL by libpq, never spliced as it came.
    QByteArray identifier(const QString& name) const
    {
        const QByteArray bytes = name.toUtf8();
        char* quoted = PQescapeIdentifier(handle, bytes.constData(), static_cast<size_t>(bytes.size()));
        const QByteArray text(quoted ? quoted : "");
        PQfreemem(quoted);
        return text;
    }

    PGconn* handle;
};

// A URI on the same server as the test's one, with another database and user.
inline QString serverUri(const QByteArray& base, const QString& database, const QString& user)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(base.constData(), &error);
    PQfreemem(error);
    QString host;
    QString port;
    for (PQconninfoOption* o = options; o && o->keyword; ++o) {
        if (o->val && qstrcmp(o->keyword, "host") == 0)
            host = QString::fromUtf8(o->val);
        if (o->val && qstrcmp(o->keyword, "port") == 0)
            port = QString::fromUtf8(o->val);
    }
    PQconninfoFree(options);
    return QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4").arg(database, host, port, user);
}

inline QString uniqueName(const char* prefix)
{
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// Creates the empty database name on the server of base and answers its URI
// (for base's user); an empty string when it could not be made, the server's
// reason in *error.
inline QString createDatabase(const QByteArray& base, const QString& name, QString* error = nullptr)
{
    Connection admin(base);
    QString failure;
    if (!admin.ok())
        failure = QString::fromUtf8(PQerrorMessage(admin.handle));
    else
        failure = admin.value((QByteArray("CREATE DATABASE ") + admin.identifier(name)).constData());
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return QString();
    }
    return serverUri(base, name, QString::fromUtf8(PQuser(admin.handle)));
}

// Drops the database name from the server of base, ending the sessions still
// on it; answers the server's reason when it could not, else an empty string.
inline QString dropDatabase(const QByteArray& base, const QString& name)
{
    Connection admin(base);
    if (!admin.ok())
        return QString::fromUtf8(PQerrorMessage(admin.handle));
    return admin.value((QByteArray("DROP DATABASE ") + admin.identifier(name) + " WITH (FORCE)").constData());
}
