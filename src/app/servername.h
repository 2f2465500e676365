#pragma once

#include <QString>

// Database names that name a PostgreSQL server rather than a file, and the form
// of such a name that may be kept and shown: a password never leaves the
// connection attempt, so the settings, the title, the recent list and every
// message hold the name without it (libpq then finds the password in
// ~/.pgpass or PGPASSWORD, as psql does).

// Whether name is a connection URI ("postgresql://" or "postgres://", in any case).
bool isServerName(const QString& name);

// name with the password of its user part ("user:secret@" becomes "user@") and
// every "password" query parameter removed; any other name is returned as it is.
QString withoutPassword(const QString& name);
