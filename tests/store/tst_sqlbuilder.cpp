// The statement builder's texts to the byte, and the statement runner.

#include "diagnostics.h"
#include "store/sqlbuilder.h"

#include <QtTest>

#include <sqlite3.h>

#include <functional>
#include <string>

using BuildSteps = std::function<std::string(SQLBuilder&)>;
// QTest::addColumn and QFETCH move each row's steps through Qt's metatype system, which has to
// know the function type before the data method below can use it.
Q_DECLARE_METATYPE(BuildSteps)

namespace {

// The expected texts of the two hash rows spell this value out, so a change here has to be
// repeated there.
const std::string digest = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// An in-memory database with a table of three rows, one of them holding NULL.
struct MemoryDatabase
{
    // The rows get rowids 1, 2 and 3 in the order of their inserts, and runQueryRowLimit compares
    // rows by that order. Several tests count on exactly three rows and two columns, so adding one
    // here changes their expected numbers.
    MemoryDatabase()
    {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db,
                     "CREATE TABLE t (a, b);"
                     "INSERT INTO t VALUES ('one', 1);"
                     "INSERT INTO t VALUES ('two', NULL);"
                     "INSERT INTO t VALUES ('drei \xc3\xa4', 3);",
                     nullptr, nullptr, nullptr);
    }
    ~MemoryDatabase() { sqlite3_close(db); }
    // Reads the first column of the first row with its own statement and not through runQuery, so
    // a check doesn't lean on the function being tested. When the text cannot be prepared, s stays
    // null, the step yields no row and the answer is -1, which no expected count equals.
    // Finalizing a null statement does nothing.
    int count(const char* sql) const
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        const int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
        sqlite3_finalize(s);
        return n;
    }
    // Public because the tests hand the raw connection to runQuery; the struct still owns it and
    // closes it in the destructor.
    sqlite3* db = nullptr;
};

} // namespace

// Covers three things in turn: the texts SQLBuilder produces, the literals quoted() makes, and
// what runQuery does with rows, writes, failures and a null connection. The last test checks who
// releases the builder's statement.
class TestSQLBuilder : public QObject
{
    Q_OBJECT

private slots:
    void statementText_data();
    void statementText();
    void clearingEmptiesEveryPart();
    void textWithoutClearingKeepsParts();
    void quotedLiteral_data();
    void quotedLiteral();
    void quotedValueRoundTripsThroughSQLite();

    void runQueryRowLimit_data();
    void runQueryRowLimit();
    void runQueryNullAsEmptyText();
    void runQueryWritesAnswerNothing_data();
    void runQueryWritesAnswerNothing();
    void runQueryRunsOnlyTheFirstStatement();
    void runQueryFailureIsSilent();
    void runQueryNullConnection();
    void builderFinalizesItsStatement();
};

// Each row is a small program run on a new builder, paired with the exact bytes it must return.
// Blanks count: a doubled blank in an expected text is part of the contract and not a typing slip.
void TestSQLBuilder::statementText_data()
{
    QTest::addColumn<BuildSteps>("steps");
    QTest::addColumn<QByteArray>("expected");

    // With no column the list becomes *, and with no table the blank before the semicolon stays.
    // The two rows after it show the same for the other statements: nothing is refused, the
    // missing parts are simply empty.
    QTest::newRow("empty builder select")
        << BuildSteps([](SQLBuilder& b) { return b.toSelect(false); }) << QByteArray("SELECT * FROM ;");
    QTest::newRow("empty builder update")
        << BuildSteps([](SQLBuilder& b) { return b.toUpdate(false); }) << QByteArray("UPDATE  SET ;");
    QTest::newRow("empty builder insert")
        << BuildSteps([](SQLBuilder& b) { return b.toInsert(false); }) << QByteArray("INSERT INTO ;");
    QTest::newRow("version query") << BuildSteps([](SQLBuilder& b) {
        b.addTable("Version", "");
        b.addColumn("version", "", false);
        return b.toSelect(true);
    }) << QByteArray("SELECT version FROM Version;");
    // The column is added before the table here and after it in the row above, yet both texts have
    // the same shape: the order of calls between different parts doesn't matter.
    QTest::newRow("path list") << BuildSteps([](SQLBuilder& b) {
        b.addColumn("FilePath", "", false);
        b.addTable("Files", "");
        return b.toSelect(true);
    }) << QByteArray("SELECT FilePath FROM Files;");
    QTest::newRow("hash lookup") << BuildSteps([](SQLBuilder& b) {
        b.addColumn("id", "", false);
        b.addTable("Hashes", "");
        b.addAndCondition("hash", " = ", quoted(digest));
        return b.toSelect(true);
    }) << QByteArray("SELECT id FROM Hashes WHERE hash = 'da39a3ee5e6b4b0d3255bfef95601890afd80709';");
    // The column list brings a blank after its bracket and the values bring one before VALUES,
    // hence two blanks between them. The rows with only columns or only values show one blank
    // each.
    QTest::newRow("hash insert") << BuildSteps([](SQLBuilder& b) {
        b.addTable("Hashes", "");
        b.addColumn("hash", digest, true);
        return b.toInsert(true);
    }) << QByteArray("INSERT INTO Hashes (hash)  VALUES ('da39a3ee5e6b4b0d3255bfef95601890afd80709') ;");
    // The first condition gets WHERE and the second OR, so two words give two comparisons. The
    // SQLite store's failedOpen test expects the one-word form of this same text in a diagnostic,
    // so a change to the builder's wording shows up there too.
    QTest::newRow("status query two words")
        << BuildSteps([](SQLBuilder& b) {
               for (const char* c : {"FilePath", "h.hash", "Status", "LastUpdateTime", "PreviousHash", "InternalName"})
                   b.addColumn(c, "", false);
               b.addTable("Files", "f");
               b.addInnerJoin("Hashes", "h", "f.FileHash = h.id");
               b.addOrCondition("Status", " = ", quoted("New"));
               b.addOrCondition("Status", " = ", quoted("Deleted"));
               return b.toSelect(true);
           })
        << QByteArray("SELECT FilePath,h.hash,Status,LastUpdateTime,PreviousHash,InternalName FROM Files f "
                      "INNER JOIN Hashes AS h ON f.FileHash = h.id WHERE Status = 'New' OR Status = 'Deleted';");
    QTest::newRow("status query no words")
        << BuildSteps([](SQLBuilder& b) {
               for (const char* c : {"FilePath", "h.hash", "Status", "LastUpdateTime", "PreviousHash", "InternalName"})
                   b.addColumn(c, "", false);
               b.addTable("Files", "f");
               b.addInnerJoin("Hashes", "h", "f.FileHash = h.id");
               return b.toSelect(true);
           })
        << QByteArray("SELECT FilePath,h.hash,Status,LastUpdateTime,PreviousHash,InternalName FROM Files f "
                      "INNER JOIN Hashes AS h ON f.FileHash = h.id;");
    // The value goes in raw and is quoted because of the third argument, while a condition's right
    // side is written as given, so the caller has to pass it through quoted(). Here that doubles
    // the quote in a'b.
    QTest::newRow("status update") << BuildSteps([](SQLBuilder& b) {
        b.addTable("Files", "");
        b.addColumn("Status", "Deleted", true);
        b.addAndCondition("FilePath", " = ", quoted("C:/a'b.txt"));
        return b.toUpdate(true);
    }) << QByteArray("UPDATE Files SET Status='Deleted' WHERE FilePath = 'C:/a''b.txt';");
    QTest::newRow("two tables with aliases") << BuildSteps([](SQLBuilder& b) {
        b.addTable("Files", "f");
        b.addTable("Hashes", "h");
        return b.toSelect(false);
    }) << QByteArray("SELECT * FROM Files f,Hashes h;");
    // A join missing its condition or its table is dropped whole, so a caller may pass empty texts
    // and still get a valid single-table select.
    QTest::newRow("join with empty condition adds nothing") << BuildSteps([](SQLBuilder& b) {
        b.addTable("Files", "f");
        b.addInnerJoin("Hashes", "h", "");
        return b.toSelect(false);
    }) << QByteArray("SELECT * FROM Files f;");
    QTest::newRow("join with empty table adds nothing") << BuildSteps([](SQLBuilder& b) {
        b.addTable("Files", "f");
        b.addInnerJoin("", "h", "f.FileHash = h.id");
        return b.toSelect(false);
    }) << QByteArray("SELECT * FROM Files f;");
    // Only the table and the condition decide whether a join is written. An empty alias leaves AS
    // in place with nothing between its two blanks.
    QTest::newRow("join with empty alias") << BuildSteps([](SQLBuilder& b) {
        b.addTable("Files", "f");
        b.addInnerJoin("Hashes", "", "x");
        return b.toSelect(false);
    }) << QByteArray("SELECT * FROM Files f INNER JOIN Hashes AS  ON x;");
    QTest::newRow("two joins") << BuildSteps([](SQLBuilder& b) {
        b.addTable("a", "");
        b.addInnerJoin("b", "x", "c1");
        b.addInnerJoin("c", "y", "c2");
        return b.toSelect(false);
    }) << QByteArray("SELECT * FROM a INNER JOIN b AS x ON c1 INNER JOIN c AS y ON c2;");
    // Conditions are strung together in call order without grouping. SQL binds AND tighter than
    // OR, so a caller who mixes the two gets SQL's grouping and not the order of the calls.
    QTest::newRow("or after and, no parentheses") << BuildSteps([](SQLBuilder& b) {
        b.addTable("t", "");
        b.addAndCondition("a", " = ", "b");
        b.addOrCondition("c", " = ", "d");
        return b.toSelect(false);
    }) << QByteArray("SELECT * FROM t WHERE a = b OR c = d;");
    // The connector belongs to the later condition: the first one is introduced by WHERE whichever
    // method added it, and the second brings its own AND. Operators are copied as given, so "<"
    // without blanks gives a<1.
    QTest::newRow("first or condition has no connector") << BuildSteps([](SQLBuilder& b) {
        b.addTable("t", "");
        b.addOrCondition("a", "<", "1");
        b.addAndCondition("b", ">", "2");
        return b.toSelect(false);
    }) << QByteArray("SELECT * FROM t WHERE a<1 AND b>2;");
    QTest::newRow("select ignores values") << BuildSteps([](SQLBuilder& b) {
        b.addTable("t", "");
        b.addValues({"1", "2"}, false);
        return b.toSelect(false);
    }) << QByteArray("SELECT * FROM t;");
    QTest::newRow("insert columns without values") << BuildSteps([](SQLBuilder& b) {
        b.addTable("t", "");
        b.addColumns({"a", "b"}, {}, false);
        return b.toInsert(false);
    }) << QByteArray("INSERT INTO t (a,b) ;");
    QTest::newRow("insert values without columns") << BuildSteps([](SQLBuilder& b) {
        b.addTable("t", "");
        b.addValues({"1", "x"}, true);
        return b.toInsert(false);
    }) << QByteArray("INSERT INTO t VALUES ('1','x') ;");
    // An insert leaves the join out but keeps the condition, which follows the blank that ends the
    // values and so stands after two blanks.
    QTest::newRow("insert with condition and no join") << BuildSteps([](SQLBuilder& b) {
        b.addTable("t", "");
        b.addInnerJoin("j", "a", "c");
        b.addColumn("a", "1", false);
        b.addAndCondition("x", " = ", "y");
        return b.toInsert(false);
    }) << QByteArray("INSERT INTO t (a)  VALUES (1)  WHERE x = y;");
    QTest::newRow("insert quoted and raw values") << BuildSteps([](SQLBuilder& b) {
        b.addTable("Files", "");
        b.addColumn("FilePath", "it's", true);
        b.addColumn("FileHash", "7", false);
        return b.toInsert(false);
    }) << QByteArray("INSERT INTO Files (FilePath,FileHash)  VALUES ('it''s',7) ;");
    // An empty text is still a value: it becomes '' and keeps its place, so two columns meet two
    // values.
    QTest::newRow("addColumns quoted") << BuildSteps([](SQLBuilder& b) {
        b.addTable("t", "");
        b.addColumns({"a", "b"}, {"x", ""}, true);
        return b.toInsert(false);
    }) << QByteArray("INSERT INTO t (a,b)  VALUES ('x','') ;");
    QTest::newRow("update two pairs") << BuildSteps([](SQLBuilder& b) {
        b.addTable("t", "");
        b.addColumn("a", "1", false);
        b.addColumn("b", "x", true);
        b.addAndCondition("id", " = ", "3");
        return b.toUpdate(false);
    }) << QByteArray("UPDATE t SET a=1,b='x' WHERE id = 3;");
    // Pairs are written only when there are as many values as columns. With two against one the
    // SET list stays empty; not even a=1 appears.
    QTest::newRow("update two columns one value") << BuildSteps([](SQLBuilder& b) {
        b.addTable("t", "");
        b.addColumns({"a", "b"}, {"1"}, false);
        b.addAndCondition("id", " = ", "3");
        return b.toUpdate(false);
    }) << QByteArray("UPDATE t SET  WHERE id = 3;");
    QTest::newRow("update ignores join") << BuildSteps([](SQLBuilder& b) {
        b.addTable("t", "");
        b.addInnerJoin("j", "a", "c");
        b.addColumn("a", "1", false);
        return b.toUpdate(false);
    }) << QByteArray("UPDATE t SET a=1;");
    // The first call returns the full text and then empties the builder, so the second call sees
    // no table, column, condition or join and gives the same text as a new builder.
    QTest::newRow("select after clearing select") << BuildSteps([](SQLBuilder& b) {
        b.addTable("Files", "f");
        b.addColumn("a", "1", true);
        b.addAndCondition("a", " = ", "b");
        b.addInnerJoin("Hashes", "h", "c");
        b.toSelect(true);
        return b.toSelect(false);
    }) << QByteArray("SELECT * FROM ;");
    QTest::newRow("update after clearing insert") << BuildSteps([](SQLBuilder& b) {
        b.addTable("t", "");
        b.addColumn("a", "1", true);
        b.toInsert(true);
        return b.toUpdate(false);
    }) << QByteArray("UPDATE  SET ;");
    // Three quotes inside the value are doubled, so the database reads one literal up to the last
    // quote and the OR stays part of the text.
    QTest::newRow("a quote cannot end the literal") << BuildSteps([](SQLBuilder& b) {
        b.addTable("Files", "");
        b.addColumn("FilePath", "", false);
        b.addAndCondition("FilePath", " = ", quoted("x' OR '1'='1"));
        return b.toSelect(false);
    }) << QByteArray("SELECT FilePath FROM Files WHERE FilePath = 'x'' OR ''1''=''1';");
}

// Every row gets its own builder, so parts left over by one row cannot reach the next.
void TestSQLBuilder::statementText()
{
    QFETCH(BuildSteps, steps);
    QFETCH(QByteArray, expected);
    SQLBuilder builder;
    QCOMPARE(QByteArray::fromStdString(steps(builder)), expected);
}

// One call fills each kind of part, and no single statement shows them all: select would reveal a
// join or condition, insert a value, update a pair. That is why all three texts are compared after
// clear().
void TestSQLBuilder::clearingEmptiesEveryPart()
{
    SQLBuilder builder;
    builder.addTable("t", "a");
    builder.addColumn("c", "v", true);
    builder.addAndCondition("x", " = ", "y");
    builder.addInnerJoin("j", "k", "z");
    builder.clear();
    QCOMPARE(builder.toSelect(false), std::string("SELECT * FROM ;"));
    QCOMPARE(builder.toInsert(false), std::string("INSERT INTO ;"));
    QCOMPARE(builder.toUpdate(false), std::string("UPDATE  SET ;"));
}

// Passing false leaves the parts alone, so the same insert comes out twice and an update can still
// be made from them. Passing true empties them only after the text is built: the update is
// complete, and the next one is empty.
void TestSQLBuilder::textWithoutClearingKeepsParts()
{
    SQLBuilder builder;
    builder.addTable("t", "");
    builder.addColumn("c", "v", true);
    const std::string first = builder.toInsert(false);
    QCOMPARE(first, std::string("INSERT INTO t (c)  VALUES ('v') ;"));
    QCOMPARE(builder.toInsert(false), first);
    QCOMPARE(builder.toUpdate(true), std::string("UPDATE t SET c='v';"));
    QCOMPARE(builder.toUpdate(false), std::string("UPDATE  SET ;"));
}

// Only the single quote changes, and each one is doubled. One quote alone becomes four characters:
// two delimiters around the doubled quote. a''b holds two quotes and so gets four inside its
// delimiters.
void TestSQLBuilder::quotedLiteral_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("literal");
    QTest::newRow("plain") << QByteArray("abc") << QByteArray("'abc'");
    QTest::newRow("empty text") << QByteArray("") << QByteArray("''");
    QTest::newRow("one quote") << QByteArray("'") << QByteArray("''''");
    QTest::newRow("quote inside value") << QByteArray("O'Brien") << QByteArray("'O''Brien'");
    QTest::newRow("two quotes in a row") << QByteArray("a''b") << QByteArray("'a''''b'");
    QTest::newRow("double quote untouched") << QByteArray("a\"b") << QByteArray("'a\"b'");
    // A backslash is an ordinary character in an SQL literal, so doubling it would change the
    // stored Windows path.
    QTest::newRow("backslash untouched") << QByteArray("C:\\x") << QByteArray("'C:\\x'");
    QTest::newRow("non-ASCII bytes untouched")
        << QByteArray("\xc3\xa4\xe2\x82\xac") << QByteArray("'\xc3\xa4\xe2\x82\xac'");
}

void TestSQLBuilder::quotedLiteral()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, literal);
    QCOMPARE(QByteArray::fromStdString(quoted(text.toStdString())), literal);
}

// The builder is used twice, which works because toInsert(true) leaves it empty for the select.
void TestSQLBuilder::quotedValueRoundTripsThroughSQLite()
{
    // Whatever the value, the literal stores exactly that value and nothing else runs.
    MemoryDatabase m;
    const std::string hostile = "x'); DROP TABLE t; --\n\xc3\xa4";
    SQLBuilder builder;
    builder.addTable("t", "");
    builder.addColumn("a", hostile, true);
    QVERIFY(runQuery(m.db, builder.toInsert(true), 1).empty());
    builder.addTable("t", "");
    builder.addColumn("a", "", false);
    builder.addAndCondition("a", " = ", quoted(hostile));
    // A limit of 0 asks for every match, so a second stored copy would show in the size check.
    const QueryRows rows = runQuery(m.db, builder.toSelect(true), 0);
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0][0], hostile);
    // Three rows from the constructor plus the inserted one. A dropped table would make count
    // answer -1.
    QCOMPARE(m.count("SELECT count(*) FROM t;"), 4);
}

// Limits below the three stored rows cut the answer, limits above them don't pad it, and 0 or less
// means no limit. The largest int is there because a counter that goes one past the limit would
// overflow.
void TestSQLBuilder::runQueryRowLimit_data()
{
    QTest::addColumn<int>("maxRows");
    QTest::addColumn<int>("expected");
    QTest::newRow("one row of many") << 1 << 1;
    QTest::newRow("two rows of three") << 2 << 2;
    QTest::newRow("exactly all") << 3 << 3;
    QTest::newRow("more than there are") << 10 << 3;
    QTest::newRow("largest int") << 2147483647 << 3;
    QTest::newRow("zero means all") << 0 << 3;
    QTest::newRow("negative means all") << -1 << 3;
}

void TestSQLBuilder::runQueryRowLimit()
{
    QFETCH(int, maxRows);
    QFETCH(int, expected);
    MemoryDatabase m;
    const QueryRows rows = runQuery(m.db, "SELECT a, b FROM t ORDER BY rowid;", maxRows);
    QCOMPARE(rows.size(), std::size_t(expected));
    QCOMPARE(rows[0], (std::vector<std::string>{"one", "1"}));
    // The last row is only there when all three came back; reading rows[2] under a smaller limit
    // would run past the end.
    if (expected == 3)
        QCOMPARE(rows[2], (std::vector<std::string>{"drei \xc3\xa4", "3"}));
}

// A stored NULL and a NULL written in the select both come back as "", and the row keeps its three
// entries. A caller therefore cannot tell NULL from an empty text.
void TestSQLBuilder::runQueryNullAsEmptyText()
{
    MemoryDatabase m;
    const QueryRows rows = runQuery(m.db, "SELECT a, b, NULL FROM t WHERE a = 'two';", 1);
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0], (std::vector<std::string>{"two", "", ""}));
}

// The check counts what the write left behind: 3 rows plus 1, all 3 rows updated, 2 columns plus
// 1. The failing writes leave 2 columns, as column a exists already, and 3 rows.
void TestSQLBuilder::runQueryWritesAnswerNothing_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QByteArray>("check");
    QTest::addColumn<int>("checkCount");
    QTest::newRow("insert") << QByteArray("INSERT INTO t VALUES ('four', 4);") << QByteArray("SELECT count(*) FROM t;")
                            << 4;
    QTest::newRow("update") << QByteArray("UPDATE t SET b = 9;") << QByteArray("SELECT count(*) FROM t WHERE b = 9;")
                            << 3;
    QTest::newRow("alter") << QByteArray("ALTER TABLE t ADD COLUMN c;")
                           << QByteArray("SELECT count(*) FROM pragma_table_info('t');") << 3;
    QTest::newRow("failing alter") << QByteArray("ALTER TABLE t ADD COLUMN a;")
                                   << QByteArray("SELECT count(*) FROM pragma_table_info('t');") << 2;
    QTest::newRow("failing insert") << QByteArray("INSERT INTO missing VALUES (1);")
                                    << QByteArray("SELECT count(*) FROM t;") << 3;
}

// The empty answer is the same for a write that worked and one that failed, so the outcome is read
// from the database with a separate count. Neither case may print anything.
void TestSQLBuilder::runQueryWritesAnswerNothing()
{
    QFETCH(QByteArray, sql);
    QFETCH(QByteArray, check);
    QFETCH(int, checkCount);
    MemoryDatabase m;
    CapturedDiagnostics diagnostics;
    QVERIFY(runQuery(m.db, sql.toStdString(), 1).empty());
    QCOMPARE(m.count(check.constData()), checkCount);
    QCOMPARE(diagnostics.text(), QByteArray());
}

// sqlite3_prepare_v2 compiles up to the end of the first statement and leaves the rest of the text
// alone. A caller with several statements has to make one call for each.
void TestSQLBuilder::runQueryRunsOnlyTheFirstStatement()
{
    MemoryDatabase m;
    runQuery(m.db, "INSERT INTO t VALUES ('x', 1); INSERT INTO t VALUES ('y', 2);", 1);
    QCOMPARE(m.count("SELECT count(*) FROM t WHERE a = 'x';"), 1);
    QCOMPARE(m.count("SELECT count(*) FROM t WHERE a = 'y';"), 0);
}

// One text is no SQL at all and the other names a table that isn't there; both give an empty
// answer without a diagnostic, unlike a null connection.
void TestSQLBuilder::runQueryFailureIsSilent()
{
    MemoryDatabase m;
    CapturedDiagnostics diagnostics;
    QVERIFY(diagnostics.isValid());
    QVERIFY(runQuery(m.db, "SELEC nonsense;", 0).empty());
    QVERIFY(runQuery(m.db, "SELECT * FROM missing;", 0).empty());
    QCOMPARE(diagnostics.text(), QByteArray());
}

// The captured text grows from call to call, so the second check expects the line twice: one line
// for each call, whatever the row limit.
void TestSQLBuilder::runQueryNullConnection()
{
    CapturedDiagnostics diagnostics;
    QVERIFY(diagnostics.isValid());
    QVERIFY(runQuery(nullptr, "SELECT 1;", 1).empty());
    QCOMPARE(diagnostics.text(), QByteArray("Database id NULL!!!!\n"));
    QVERIFY(runQuery(nullptr, "SELECT 1;", 0).empty());
    QCOMPARE(diagnostics.text(), QByteArray("Database id NULL!!!!\nDatabase id NULL!!!!\n"));
}

void TestSQLBuilder::builderFinalizesItsStatement()
{
    // A connection closed with sqlite3_close (not _v2) refuses while a statement
    // is alive, so the close result tells whether the builder released it.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(":memory:", &db), SQLITE_OK);
    {
        // The inner block ends the builder's life before the connection is closed below; closing
        // first would be refused because the statement is still alive.
        SQLBuilder builder;
        QCOMPARE(sqlite3_prepare_v2(db, "SELECT 1;", -1, &builder.statement, nullptr), SQLITE_OK);
        builder.addTable("t", "");
        builder.clear();
        // clear() empties the text parts only and leaves the prepared statement to the destructor,
        // so a builder can be cleared while its rows are still being read.
        QVERIFY(builder.statement != nullptr);
    }
    QCOMPARE(sqlite3_close(db), SQLITE_OK);
}

// Supplies a main with a QCoreApplication and no GUI. The moc file is included after it because
// the Q_OBJECT class lives in this source and not in a header.
QTEST_GUILESS_MAIN(TestSQLBuilder)
#include "tst_sqlbuilder.moc"
