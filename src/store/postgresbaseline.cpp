// The server store's baseline sets (schema version 7): each host's roots,
// exclusion patterns and walk options, a row each, in the order given.

#include "store/postgresdatamodel.h"

#include <libpq-fe.h>

namespace {

using postgres::cell;
using postgres::Result;

} // namespace

std::optional<BaselineSet> PostgresDataModel::baselineSet()
{
    // A store older than the set (read as it is), or a host never scanned into
    // it, has none stored.
    if (!connection || !baselineSetStored || hostRow == 0)
        return std::nullopt;
    Result rows(
        query("SELECT kind, value FROM baselineset WHERE host_id = $1 ORDER BY position", {{hostParam(), false}}));
    if (!rows)
        return std::nullopt;
    if (PQntuples(rows.get()) == 0)
        return std::nullopt;
    BaselineSet set;
    for (int row = 0; row < PQntuples(rows.get()); ++row)
        addBaselineSetRow(set, cell(rows.get(), row, 0), cell(rows.get(), row, 1));
    return set;
}

void PostgresDataModel::setBaselineSet(const BaselineSet& set)
{
    // Queued after the scan's other writes, so that they commit together.
    queue("DELETE FROM baselineset WHERE host_id = $1", {{hostParam(), false}});
    int position = 0;
    for (const BaselineSetRow& row : baselineSetRows(set)) {
        queue("INSERT INTO baselineset (host_id, position, kind, value) VALUES ($1, $2, $3, $4)",
              {{hostParam(), false}, {std::to_string(++position), false}, {row.kind, false}, {row.value, true}});
    }
}
