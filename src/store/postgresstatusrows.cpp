// The File Status table's reads on the server store: the ordered ids of the rows
// a filter, a search and a sort select, and the texts of one block of them; the
// listing of the records by status, row by row; and the counts by status.
//
// They give the rows of the SQLite store in its order. Paths are bytea, which
// compares bytewise as SQLite compares its path texts; the text columns sort
// under the "C" collation for the same reason, the status by severity with the
// SQLite store's expression, and empty keys (NULL) come first in an ascending
// sort as they do in SQLite. Ties go by path in the sort's direction, so the
// order is total.
//
// A search is a regular expression over the hexadecimal form of the path, built
// here from the search bytes and bound as a parameter: the bytes of a name that
// is not UTF-8 cannot reach the server's text functions, and their hex form can.
// The expression reads the path one character at a time as SQLite's LIKE and
// GLOB do (a lead byte with the continuation bytes after it, any other byte
// alone), so that "?" takes one character and a match never starts inside one.

#include "store/postgresdatamodel.h"
#include "store/postgrestext.h"
#include "store/statusrows.h"

#include "fileinfo/filename.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using postgres::Result;

// Every byte but '/' (2f), as a bytea literal: what rtrim strips off the end of
// a path to leave its directory part, as the SQLite store's file name key does.
const std::string& nonSlashBytes()
{
    static const std::string literal = [] {
        std::string bytes;
        for (int byte = 0; byte < 256; ++byte) {
            if (byte != '/')
                bytes += static_cast<char>(byte);
        }
        return "'\\x" + postgres::hexText(bytes) + "'::bytea";
    }();
    return literal;
}

std::string fileNameKey()
{
    return "substr(FilePath, length(rtrim(FilePath, " + nonSlashBytes() + ")) + 1)";
}

// SQLite's CAST(text AS INTEGER): the leading integer, 0 when there is none.
std::string integerOf(const std::string& text)
{
    return "coalesce(substring(" + text + " from '^\\s*([-+]?[0-9]+)')::numeric, 0)";
}

// "d MMMM yyyy hh:mm:ss" as the number yyyyMMddhhmmss, the key the SQLite store
// computes, so that dates sort in time order; NULL for a text too short to be a date.
std::string modifiedKey()
{
    const std::string t = "LastUpdateTime";
    return "(CASE WHEN length(" + t + ") >= 19 THEN ((" + integerOf("substr(" + t + ", length(" + t + ") - 12, 4)") +
           " * 100 + (strpos('JanFebMarAprMayJunJulAugSepOctNovDec', substr(" + t + ", strpos(" + t +
           ", ' ') + 1, 3)) + 2) / 3) * 100 + " + integerOf(t) + ") * 1000000 + " +
           integerOf("replace(right(" + t + ", 8), ':', '')") + " END)";
}

// The sort key of a column, without its table's alias; empty for the path itself.
std::string sortKey(int column)
{
    switch (column) {
    case StatusFileColumn:
        return fileNameKey();
    case StatusHashColumn:
        return "h.hash COLLATE \"C\"";
    case StatusStatusColumn:
        // By severity, as the SQLite store sorts.
        return statusSeverityKey("Status");
    case StatusModifiedColumn:
        return modifiedKey();
    case StatusPreviousHashColumn:
        return "PreviousHash COLLATE \"C\"";
    case StatusVirusTotalColumn:
        return "InternalName COLLATE \"C\"";
    default:
        return std::string();
    }
}

// --- The search, as a regular expression over encode(FilePath, 'hex').

// One character as SQLite reads it: an ASCII byte, a lone continuation byte, or
// a lead byte with every continuation byte after it.
const char* const anyCharacter = "(?:[0-7][0-9a-f]|[89ab][0-9a-f]|[c-f][0-9a-f](?:[89ab][0-9a-f])*(?![89ab][0-9a-f]))";
// After a lead byte's continuation bytes: the path's character ends there too.
const char* const characterEnds = "(?![89ab][0-9a-f])";
// Never found in a hex text: what a set that holds no character becomes.
const char* const nothing = "g";

std::string hexByte(unsigned char byte)
{
    return postgres::hexText(std::string(1, static_cast<char>(byte)));
}

// One character of a pattern, split and decoded as SQLite's sqlite3Utf8Read
// does: a malformed sequence decodes to U+FFFD.
struct PatternCharacter
{
    std::string bytes;
    std::uint32_t value = 0;
};

PatternCharacter readCharacter(const std::string& text, std::size_t& at)
{
    PatternCharacter c;
    const auto lead = static_cast<unsigned char>(text[at++]);
    c.bytes += static_cast<char>(lead);
    c.value = lead;
    if (lead < 0xc0)
        return c;
    // The bits a lead byte gives, as SQLite's table of them.
    if (lead < 0xe0)
        c.value = lead - 0xc0u;
    else if (lead < 0xf0)
        c.value = lead - 0xe0u;
    else if (lead < 0xf8)
        c.value = lead - 0xf0u;
    else if (lead < 0xfc)
        c.value = lead - 0xf8u;
    else if (lead < 0xfe)
        c.value = lead - 0xfcu;
    else
        c.value = 0;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) {
        c.value = (c.value << 6) + (static_cast<unsigned char>(text[at]) & 0x3fu);
        c.bytes += text[at++];
    }
    if (c.value < 0x80 || (c.value & 0xfffff800u) == 0xd800 || (c.value & 0xfffffffeu) == 0xfffe)
        c.value = 0xfffd;
    return c;
}

// A character of the pattern matched by its bytes.
std::string literal(const PatternCharacter& c)
{
    const auto first = static_cast<unsigned char>(c.bytes[0]);
    std::string text;
    for (const char byte : c.bytes)
        text += hexByte(static_cast<unsigned char>(byte));
    return first >= 0xc0 ? text + characterEnds : text;
}

std::string byteRange(unsigned char low, unsigned char high)
{
    if (low == high)
        return hexByte(low);
    std::string text = "(?:";
    for (unsigned byte = low; byte <= high; ++byte)
        text += (byte == low ? "" : "|") + hexByte(static_cast<unsigned char>(byte));
    return text + ")";
}

// The characters low..high (code points) in their UTF-8 form, as alternatives:
// the range is cut until each piece is a run of byte ranges, one per byte.
void addRange(std::uint32_t low, std::uint32_t high, std::vector<std::string>& alternatives)
{
    if (low > high)
        return;
    for (const std::uint32_t last : {0x7fu, 0x7ffu, 0xffffu}) {
        if (low <= last && high > last) {
            addRange(low, last, alternatives);
            addRange(last + 1, high, alternatives);
            return;
        }
    }
    if (low < 0x80) {
        for (std::uint32_t c = low; c <= high; ++c)
            alternatives.push_back(hexByte(static_cast<unsigned char>(c)));
        return;
    }
    const int length = low < 0x800 ? 2 : low < 0x10000 ? 3 : 4;
    for (int i = 1; i < length; ++i) {
        const std::uint32_t tail = (1u << (6 * i)) - 1;
        if ((low & ~tail) != (high & ~tail)) {
            if ((low & tail) != 0) {
                addRange(low, low | tail, alternatives);
                addRange((low | tail) + 1, high, alternatives);
                return;
            }
            if ((high & tail) != tail) {
                addRange(low, (high & ~tail) - 1, alternatives);
                addRange(high & ~tail, high, alternatives);
                return;
            }
        }
    }
    std::string from;
    std::string to;
    appendUtf8(from, low);
    appendUtf8(to, high);
    std::string text;
    for (std::size_t i = 0; i < from.size(); ++i)
        text += byteRange(static_cast<unsigned char>(from[i]), static_cast<unsigned char>(to[i]));
    alternatives.push_back(text + characterEnds);
}

// A GLOB set "[...]" whose '[' was just read, as SQLite reads it: ']' first is
// a member, '-' between two members a range of code points, '^' first inverts.
// Nullopt when the set is not closed: then SQLite matches nothing.
std::optional<std::string> globSet(const std::string& pattern, std::size_t& at)
{
    std::vector<std::string> alternatives;
    const auto member = [&](const PatternCharacter& c) {
        // A well-formed character by its code point; a malformed one by its bytes.
        if (c.value == 0xfffd && c.bytes != "\xef\xbf\xbd")
            alternatives.push_back(literal(c));
        else
            addRange(c.value, c.value, alternatives);
    };
    if (at >= pattern.size())
        return std::nullopt;
    PatternCharacter c = readCharacter(pattern, at);
    bool invert = false;
    if (c.value == '^') {
        invert = true;
        if (at >= pattern.size())
            return std::nullopt;
        c = readCharacter(pattern, at);
    }
    if (c.value == ']') {
        member(c);
        if (at >= pattern.size())
            return std::nullopt;
        c = readCharacter(pattern, at);
    }
    std::uint32_t prior = 0;
    while (c.value != ']') {
        if (c.value == '-' && at < pattern.size() && pattern[at] != ']' && prior > 0) {
            const PatternCharacter high = readCharacter(pattern, at);
            // Surrogates decode to U+FFFD in SQLite: no character has their values.
            addRange(prior, std::min<std::uint32_t>(high.value, 0xd7ff), alternatives);
            addRange(std::max<std::uint32_t>(prior, 0xe000), std::min<std::uint32_t>(high.value, 0x10ffff),
                     alternatives);
            prior = 0;
        } else {
            member(c);
            prior = c.value;
        }
        if (at >= pattern.size())
            return std::nullopt;
        c = readCharacter(pattern, at);
    }
    std::string set;
    for (const std::string& alternative : alternatives)
        set += (set.empty() ? "" : "|") + alternative;
    if (invert)
        return set.empty() ? std::string(anyCharacter) : "(?!(?:" + set + "))" + anyCharacter;
    return set.empty() ? std::string(nothing) : "(?:" + set + ")";
}

// SQLite's GLOB as an expression over the hex of a whole text; nullopt when it
// matches no text.
std::optional<std::string> globExpression(const std::string& pattern)
{
    std::string expression;
    std::size_t at = 0;
    while (at < pattern.size()) {
        const PatternCharacter c = readCharacter(pattern, at);
        if (c.value == '*') {
            expression += std::string(anyCharacter) + "*";
        } else if (c.value == '?') {
            expression += anyCharacter;
        } else if (c.value == '[') {
            const std::optional<std::string> set = globSet(pattern, at);
            if (!set)
                return std::nullopt;
            expression += *set;
        } else {
            expression += literal(c);
        }
    }
    return expression;
}

} // namespace

// Both kinds go through the folded GLOB pattern the SQLite store matches; the
// NUL that ends SQLite's reading of a pattern ends it there too.
std::optional<std::string> postgres::pathSearchExpression(const std::string& search, bool glob)
{
    if (!glob) {
        const std::optional<std::string> substring = globExpression(substringGlob(search));
        if (!substring)
            return std::nullopt;
        return "^" + *substring + "$";
    }
    // The whole path, or what follows its last '/'.
    const std::optional<std::string> pattern = globExpression(caseFoldedGlob(search));
    if (!pattern)
        return std::nullopt;
    return "^(?:(?:[0-9a-f]{2})*2f(?!(?:[0-9a-f]{2})*2f))?" + *pattern + "$";
}

namespace {

std::int64_t bigint(const PGresult* result, int row, int column)
{
    // Binary results: eight bytes, most significant first.
    const auto* bytes = reinterpret_cast<const unsigned char*>(PQgetvalue(result, row, column));
    if (PQgetlength(result, row, column) != 8)
        return 0;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return static_cast<std::int64_t>(value);
}

// The columns of a status row, in the order readStatusRow takes them, but for
// the SHA-256 last (NULL in a store that has none).
const char* const statusRowColumns =
    "f.id, f.FilePath, h.hash, f.Status, f.LastUpdateTime, f.PreviousHash, f.InternalName, ";

void readStatusRow(const PGresult* result, int row, StatusListing::StatusRow& stored)
{
    stored.id = bigint(result, row, 0);
    stored.path = postgres::cell(result, row, 1);
    stored.hash = postgres::cell(result, row, 2);
    stored.status = postgres::cell(result, row, 3);
    stored.modified = postgres::cell(result, row, 4);
    stored.previousHash = postgres::cell(result, row, 5);
    stored.virusTotal = postgres::cell(result, row, 6);
    stored.sha256 = postgres::cell(result, row, 7);
}

// Ids per statement when rows are read by id: one array parameter, kept short
// enough that an export of every row does not send one huge statement.
constexpr std::size_t BlockIds = 4096;

} // namespace

bool PostgresDataModel::prepareStatusRows(int)
{
    // The files table holds every host's files: an index for the window's sorts
    // would be kept up by every scan of every host, for the few who look. A
    // host's rows are sorted when asked (in path order, the unique index).
    return false;
}

std::optional<std::string> PostgresDataModel::statusRowsStatement(const StatusRowQuery& request,
                                                                  const std::string& columns, Params& params) const
{
    if (request.statuses.empty())
        return std::nullopt;
    params = {{hostParam(), false}};
    std::string where = " WHERE f.host_id = $1 AND f.Status IN (";
    for (const std::string& word : request.statuses) {
        params.emplace_back(postgres::textValue(word), false);
        where += (params.size() > 2 ? ", $" : "$") + std::to_string(params.size());
    }
    where += ")";
    if (!request.search.empty()) {
        const std::optional<std::string> expression = postgres::pathSearchExpression(request.search, request.glob);
        if (!expression)
            return std::nullopt;
        params.emplace_back(*expression, false);
        where += " AND encode(f.FilePath, 'hex') ~ $" + std::to_string(params.size());
    }
    const char* const direction = request.descending ? " DESC NULLS LAST" : " NULLS FIRST";
    const std::string key = sortKey(request.sortColumn);
    std::string text = "SELECT " + columns + " FROM files f";
    if (request.sortColumn == StatusHashColumn || columns.find("h.") != std::string::npos)
        text += " LEFT JOIN hashes h ON h.id = f.FileHash";
    text += where + " ORDER BY ";
    if (!key.empty())
        text += key + direction + ", ";
    return text + "f.FilePath" + (request.descending ? " DESC" : "");
}

StatusListing::StatusRowIds PostgresDataModel::statusRowIds(const StatusRowQuery& request)
{
    StatusRowIds result;
    if (!connection)
        return result;
    Params params;
    const std::optional<std::string> text = statusRowsStatement(request, "f.id", params);
    if (!text) {
        // No row can be selected.
        result.ok = true;
        return result;
    }
    settle();
    Result rows(query(*text, params));
    if (!rows)
        return result;
    const int count = PQntuples(rows.get());
    result.ids.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row)
        result.ids.push_back(bigint(rows.get(), row, 0));
    result.ok = true;
    return result;
}

bool PostgresDataModel::visitStatusRows(const StatusRowQuery& request, const StatusRowVisitor& visit)
{
    if (!connection)
        return false;
    Params params;
    const std::optional<std::string> text =
        statusRowsStatement(request, std::string(statusRowColumns) + (sha256Stored ? "f.Sha256" : "NULL"), params);
    if (!text)
        return true;
    // Row by row (single-row mode): a million rows are never one result in
    // memory, and all come from one snapshot.
    StatusRow row;
    return streamRows(*text, params, [&](const PGresult* found) {
        readStatusRow(found, 0, row);
        return visit(row);
    });
}

std::vector<StatusListing::StatusRow> PostgresDataModel::statusRows(const std::vector<std::int64_t>& ids)
{
    std::vector<StatusRow> rows(ids.size());
    if (!connection || ids.empty())
        return rows;
    settle();
    // The rows come in the order the server finds them; they are put back in
    // the order of the ids by position.
    std::vector<std::pair<std::int64_t, std::size_t>> positions;
    for (std::size_t start = 0; start < ids.size(); start += BlockIds) {
        const std::size_t end = std::min(ids.size(), start + BlockIds);
        positions.clear();
        std::string array = "{";
        for (std::size_t at = start; at < end; ++at) {
            array += (at == start ? "" : ",") + std::to_string(ids[at]);
            positions.emplace_back(ids[at], at);
        }
        array += "}";
        std::sort(positions.begin(), positions.end());
        Result found(query(std::string("SELECT ") + statusRowColumns + (sha256Stored ? "f.Sha256" : "NULL") +
                               " FROM files f LEFT JOIN hashes h ON h.id = f.FileHash"
                               " WHERE f.host_id = $1 AND f.id = ANY ($2::bigint[])",
                           {{hostParam(), false}, {array, false}}));
        if (!found)
            return rows;
        for (int row = 0; row < PQntuples(found.get()); ++row) {
            const std::int64_t id = bigint(found.get(), row, 0);
            auto at = std::lower_bound(positions.begin(), positions.end(), std::make_pair(id, std::size_t(0)));
            for (; at != positions.end() && at->first == id; ++at) {
                readStatusRow(found.get(), row, rows[at->second]);
            }
        }
    }
    return rows;
}
namespace {

using postgres::cell;
using postgres::textValue;

const char* const statusHeaderTexts[] = {"File", "Hash", "Status", "Modified Date", "Previous Hash", "Virus Total"};
const int statusWeightTable[] = {20, 40, 10, 20, 40, 40};
const char* const detailHeaderTexts[] = {"Name", "Value", "Name", "Value"};
const int detailWeightTable[] = {10, 50, 10, 50};

} // namespace

std::vector<std::string> PostgresDataModel::getStatusHeaders()
{
    return std::vector<std::string>(std::begin(statusHeaderTexts), std::end(statusHeaderTexts));
}

std::vector<int> PostgresDataModel::getStatusColumnWeights()
{
    return std::vector<int>(std::begin(statusWeightTable), std::end(statusWeightTable));
}

std::vector<std::string> PostgresDataModel::getDetailHeaders()
{
    return std::vector<std::string>(std::begin(detailHeaderTexts), std::end(detailHeaderTexts));
}

std::vector<int> PostgresDataModel::getDetailColumnWeights()
{
    return std::vector<int>(std::begin(detailWeightTable), std::end(detailWeightTable));
}

bool PostgresDataModel::statusQuery(SQLBuilder& builder, const std::vector<std::string>& statuses)
{
    return prepareListing(builder, statuses);
}

bool PostgresDataModel::prepareListing(SQLBuilder& builder, const std::vector<std::string>& statuses)
{
    listings.erase(&builder);
    std::string text = "SELECT f.FilePath, h.hash, f.Status, f.LastUpdateTime, f.PreviousHash, f.InternalName"
                       " FROM files f JOIN hashes h ON f.FileHash = h.id WHERE f.host_id = $1";
    Params params = {{hostParam(), false}};
    if (!statuses.empty()) {
        text += " AND f.Status IN (";
        for (const std::string& status : statuses) {
            params.emplace_back(textValue(status), false);
            text += (params.size() > 2 ? ", $" : "$") + std::to_string(params.size());
        }
        text += ")";
    }
    // In byte order of the path, as every listing of the store: the same rows
    // in the same order on every run.
    text += " ORDER BY f.FilePath";
    if (connection)
        settle();
    Result rows = query(text, params);
    if (!rows) {
        if (std::FILE* out = diagnosticStream())
            std::fprintf(out, "Status query [%s] failed!\n", text.c_str());
        return false;
    }
    listings[&builder] = Listing{std::move(rows), 0};
    return true;
}

std::vector<std::string> PostgresDataModel::nextStatusRow(SQLBuilder& builder)
{
    const auto listing = listings.find(&builder);
    if (listing == listings.end())
        return {};
    const PGresult* rows = listing->second.rows.get();
    const int row = listing->second.next++;
    if (row >= PQntuples(rows)) {
        listings.erase(listing);
        return {};
    }
    std::vector<std::string> texts;
    texts.reserve(6);
    for (int column = 0; column < 6; ++column)
        texts.push_back(cell(rows, row, column));
    return texts;
}

StatusListing::StatusCounts PostgresDataModel::statusCounts()
{
    StatusCounts counts;
    Result result(
        query("SELECT coalesce(Status, ''), count(*)::text FROM files WHERE host_id = $1 GROUP BY 1 ORDER BY 1",
              {{hostParam(), false}}));
    if (!result)
        return counts;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        counts.counts.emplace_back(cell(result.get(), row, 0),
                                   std::strtoll(cell(result.get(), row, 1).c_str(), nullptr, 10));
    counts.ok = true;
    return counts;
}
