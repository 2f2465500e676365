#pragma once

// The journal as a hash chain (schema version 8). Each entry carries, in the
// columns chain_prev and chain of historys, the digest of the entry before it
// and its own digest:
//
//   digest = SHA-256(previous digest (32 bytes) || time || action || path ||
//                    old path || hash || old hash || detail || scan id)
//
// each field framed as FieldDigest frames a value (store/fielddigest.h), the
// scan id as its decimal text, a NULL column as the empty value (the journal
// writes an empty old path, old hash or detail as NULL). The first entry
// follows 32 zero bytes. Entries follow each other in the order of their ids
// (per host on a server), which a copy or a VACUUM keeps; no row id or file
// offset is part of a digest. The store computes the digests itself when it
// writes an entry, in the same transaction.
//
// Anyone can recompute such a chain, so it alone proves nothing: the head's
// digest is part of the signed root (store/baselineroot.h), and every entry is
// bound to it. Keeping the previous digest beside each entry lets a check tell
// an entry altered (its content no longer gives its digest) from one removed
// or inserted (it no longer follows the entry before it).

#include "store/fielddigest.h"
#include "store/journal.h"

namespace journalchain {

// What the first entry follows, and the head of an empty journal.
Sha256Bytes start();
// The digest of entry following previous; false when libcrypto failed.
bool entryDigest(const Sha256Bytes& previous, const JournalEntry& entry, Sha256Bytes& digest);
// The time an entry is written with: now, UTC, "YYYY-MM-DDTHH:MM:SSZ".
std::string utcNow();

} // namespace journalchain
