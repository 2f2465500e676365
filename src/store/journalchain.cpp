/*
 * Links journal entries by hashing the previous digest ahead of each entry's fields, so altering
 * one entry changes the digests computed after it.
 */
#include "store/journalchain.h"

#include <QDateTime>

namespace journalchain {

Sha256Bytes start()
{
    return Sha256Bytes{};
}

bool entryDigest(const Sha256Bytes& previous, const JournalEntry& entry, Sha256Bytes& digest)
{
    FieldDigest hashing;
    hashing.raw(previous.data(), previous.size());
    // The field order is part of the digest: reordering these calls would make stored chains fail
    // to match.
    hashing.field(entry.time);
    hashing.field(entry.action);
    hashing.field(entry.path);
    hashing.field(entry.oldPath);
    hashing.field(entry.hash);
    hashing.field(entry.oldHash);
    hashing.field(entry.detail);
    hashing.number(entry.scan);
    return hashing.finish(digest);
}

std::string utcNow()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString();
}

} // namespace journalchain
