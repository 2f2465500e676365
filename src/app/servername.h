#pragma once

#include <QString>

// Database names that name a PostgreSQL server rather than a file, and the form
// of such a name that may be kept and shown: a password never leaves the
// connection attempt, so the settings, the title, the recent list and every
// message hold the name without it (libpq then finds the password in
// ~/.pgpass or PGPASSWORD, as psql does).

// Whether name is a connection URI ("postgresql://" or "postgres://", in any
// letter case: one in another case is a server's name that cannot be used, never
// a file's). The same reading as the store's and the command line's.
bool isServerName(const QString& name);

// A server's name rebuilt from what libpq parses of it, without the password in
// any spelling (user:secret@, ?password=, a percent-encoded key); a name libpq
// cannot parse becomes a fixed text that quotes nothing of it. Any other name is
// returned as it is.
QString withoutPassword(const QString& name);
