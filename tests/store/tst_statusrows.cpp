// The search's pattern rewrite, shared by both stores: the folded pattern is
// run through SQLite's own GLOB, so that a set read otherwise than SQLite reads
// it (a dash, a leading ']' or '^', a character of several bytes) shows up as a
// wrong match, not as a differing text.

#include "store/statusrows.h"

#include <QtTest>

#include <sqlite3.h>

#include <memory>
#include <string>

namespace {

// Whether SQLite's GLOB matches text against pattern, both as bytes; -1 when the
// statement could not run.
int globMatches(const std::string& pattern, const std::string& text)
{
    sqlite3* raw = nullptr;
    if (sqlite3_open(":memory:", &raw) != SQLITE_OK) {
        // sqlite3_open can hand back a handle even when it fails, so the failed one is closed as
        // well; closing a null handle does nothing.
        sqlite3_close(raw);
        return -1;
    }
    // Closes the database on every return below. The statement has to be finalized before that,
    // because sqlite3_close refuses while one is still open.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT ?1 GLOB ?2;", -1, &statement, nullptr) != SQLITE_OK)
        return -1;
    // Bound by length, so bytes reach SQLite as they are and an empty string is empty text, not
    // NULL. In X GLOB Y the pattern stands on the right, hence text first.
    sqlite3_bind_text(statement, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    // GLOB gives 1 or 0. A step without a row gives -1, which equals neither expected value, so it
    // fails a row that expects no match too.
    const int result = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    return result;
}

// Copies by size, not up to a NUL: the three bytes of "a\0b" stay three.
std::string bytes(const QByteArray& data)
{
    return data.toStdString();
}

} // namespace

class TestStatusRows : public QObject
{
    Q_OBJECT

private slots:
    void caseFoldedGlob_data();
    void caseFoldedGlob();
    void substringGlob_data();
    void substringGlob();
    void globLiteralRun_data();
    void globLiteralRun();
};

void TestStatusRows::caseFoldedGlob_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("matches");
    // A pattern holding a NUL must come as a QByteArray with its length, as in the last two rows;
    // a plain literal would be cut there.
    const auto row = [](const char* name, const QByteArray& pattern, const QByteArray& text, bool matches) {
        QTest::newRow(name) << pattern << text << matches;
    };
    row("letters in the other case", "conf*", "CoNf.txt", true);
    row("other characters as they are", "a?c*", "A-C", true);
    row("a closing bracket outside a set", "a]", "A]", true);
    row("a set's letter in the other case", "[c]at", "Cat", true);
    row("a range in the other case", "[a-c]", "B", true);
    row("a range keeps its bounds", "[a-c]", "D", false);
    row("a range of capitals", "[X-Z]", "y", true);
    // GLOB itself minds letter case, so the pattern as written would match "B"; the folded set has
    // to exclude A to C as well.
    row("an inverted set turns the other case away", "[^a-c]", "B", false);
    row("an inverted set takes what is outside", "[^a-c]", "d", true);
    row("a dash last is a member", "[a-]", "-", true);
    row("a dash last: the letter in the other case", "[a-]", "A", true);
    row("a dash last: no range", "[a-]", "Q", false);
    row("a dash after a range is a member", "[a-c-]", "-", true);
    row("a dash after a range: the range in the other case", "[a-c-]", "B", true);
    // The second dash is the upper bound. It is 0x2d and 'a' is 0x61, so the range is empty and
    // only the letter before it remains a member.
    row("a range ending in a dash", "[a--]", "A", true);
    row("a range ending in a dash holds no dash", "[a--]", "-", false);
    row("a bracket first is a member", "[]a]", "]", true);
    row("a bracket first, then a letter", "[]a]", "A", true);
    row("inverted, bracket first", "[^]a-]", "A", false);
    row("inverted, bracket first, dash last", "[^]a-]", "-", false);
    row("inverted, bracket first, other text", "[^]a-]", "b", true);
    // The set is "[[]", which holds one opening bracket; "X]" after it is plain text.
    row("a bracket inside a set", "[[]X]", "[x]", true);
    // A range from a character of two bytes: the set holds it and a dash and q.
    row("a range of two-byte bounds, then a member", "[{-\xc3\xa9-q]", "Q", true);
    row("a range of two-byte bounds holds no letter", "[{-\xc3\xa9-q]", "P", false);
    // The range runs down from U+00E9 to 'z' (0x7a) and is empty, so Z stays out, while the first
    // bound still counts as a member in the next row.
    row("a two-byte member before a range", "[\xc3\xa9-z]", "Z", false);
    row("a two-byte member", "[\xc3\xa9-z]", "\xc3\xa9", true);
    row("a range up to a two-byte character", "[x-\xc3\xa9]", "Y", true);
    row("accented letters do not fold", "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", false);
    row("a byte that is not UTF-8 stays itself", "caf\xe9", "CAF\xe9", true);
    row("a set never closed matches nothing", "ab[c", "ab[c", false);
    row("a set never closed, other case", "ab[c", "AB[C", false);
    row("the pattern ends at a NUL", QByteArray("a\0b", 3), "A", true);
    // The pattern ends before its closing bracket, which leaves "[a", a set never closed.
    row("a NUL in a set leaves it unclosed", QByteArray("[a\0]", 4), "a", false);
}

void TestStatusRows::caseFoldedGlob()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, text);
    QFETCH(bool, matches);
    // The leading :: is needed: without it the name would find this slot instead of the function
    // under test.
    const std::string folded = ::caseFoldedGlob(bytes(pattern));
    QVERIFY2(globMatches(folded, bytes(text)) == (matches ? 1 : 0), folded.c_str());
}

void TestStatusRows::substringGlob_data()
{
    QTest::addColumn<QByteArray>("substring");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("matches");
    QTest::newRow("anywhere, either case") << QByteArray("Conf") << QByteArray("/etc/CONFIG") << true;
    QTest::newRow("absent") << QByteArray("conf") << QByteArray("/etc/cnf") << false;
    QTest::newRow("a star is a star") << QByteArray("a*b") << QByteArray("xA*By") << true;
    QTest::newRow("a star is no wildcard") << QByteArray("a*b") << QByteArray("xAzBy") << false;
    QTest::newRow("a question mark is itself") << QByteArray("a?") << QByteArray("ab") << false;
    QTest::newRow("brackets are themselves") << QByteArray("[x]") << QByteArray("/[X].txt") << true;
    // Brackets left as a set would match the x here; escaped, they ask for the three characters
    // "[x]".
    QTest::newRow("brackets make no set") << QByteArray("[x]") << QByteArray("/x") << false;
    QTest::newRow("a byte that is not UTF-8") << QByteArray("CAF\xe9") << QByteArray("/caf\xe9.txt") << true;
}

void TestStatusRows::substringGlob()
{
    QFETCH(QByteArray, substring);
    QFETCH(QByteArray, text);
    QFETCH(bool, matches);
    QCOMPARE(globMatches(::substringGlob(bytes(substring)), bytes(text)), matches ? 1 : 0);
}

void TestStatusRows::globLiteralRun_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("run");
    QTest::newRow("between stars") << QByteArray("*conf*") << QByteArray("conf");
    // The runs are "a", "cd" and "ef". The last two are equally long and the first of them wins;
    // the b inside the set belongs to no run.
    QTest::newRow("the longest, the first of equals") << QByteArray("a[b]cd?ef*") << QByteArray("cd");
    QTest::newRow("after a set that holds a bracket") << QByteArray("[]x]yz*") << QByteArray("yz");
    QTest::newRow("a bracket outside a set is a byte") << QByteArray("*a]b") << QByteArray("a]b");
    QTest::newRow("wildcards only") << QByteArray("*?*") << QByteArray();
    // "cdef" is longer but follows an unclosed bracket, so it does not count; likewise "yyyy"
    // behind the NUL in the next row.
    QTest::newRow("before a set never closed") << QByteArray("ab*[cdef") << QByteArray("ab");
    QTest::newRow("up to a NUL") << QByteArray("x\0yyyy", 6) << QByteArray("x");
    QTest::newRow("bytes that are not UTF-8") << QByteArray("*caf\xe9*") << QByteArray("caf\xe9");
}

void TestStatusRows::globLiteralRun()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, run);
    QCOMPARE(QByteArray::fromStdString(::globLiteralRun(bytes(pattern))), run);
}

QTEST_GUILESS_MAIN(TestStatusRows)
#include "tst_statusrows.moc"
