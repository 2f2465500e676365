/*
 * Feeds exclusion patterns to ExcludeRule and ExcludeRules as raw bytes and compares their
 * verdicts, error messages and hit counts with expected values. Most tests are pairs: Qt Test runs
 * the method ending in _data first, then calls its partner once per row, which reads the row
 * through QFETCH. Matching tests parse through helpers that end the program on a refused pattern,
 * while tests of refusal call parse themselves. A rule is known by its position in the pattern
 * list, with -1 for no match. Outside Windows, two further tests compare random patterns with
 * fnmatch and switch the process-wide locale while they run.
 */
#include "scan/excluderules.h"

#include <QtTest>

#ifndef _WIN32
#include <clocale>
#include <fnmatch.h>
#endif

#include <random>
#include <thread>

namespace {

// The length comes from size(), not from a search for a terminating NUL, so the three-byte row
// "a\0b" reaches the parser whole.
std::string bytes(const QByteArray& b)
{
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// For patterns a test takes to be well formed. A refusal stops the whole test program through
// qFatal; QFAIL could not stand here, since it returns without a value.
ExcludeRule parsed(const QByteArray& pattern)
{
    ExcludeRuleParse result = ExcludeRule::parse(bytes(pattern));
    if (!result.rule)
        qFatal("pattern refused: %s", result.error.message.c_str());
    // The rule is a member of a local result, so returning it without the move would copy it.
    return std::move(*result.rule);
}

// The list keeps its order, because a position in patterns is the index that excludes() returns
// and that countHit() and hits() take.
ExcludeRules parsedSet(const QList<QByteArray>& patterns)
{
    std::vector<std::string> list;
    for (const QByteArray& p : patterns)
        list.push_back(bytes(p));
    ExcludeRulesParse result = ExcludeRules::parse(list);
    if (!result.rules)
        qFatal("patterns refused: %s", result.error.message.c_str());
    return std::move(*result.rules);
}

// The view points into the argument, so the caller's string must outlive it. "/var/log" gives
// "log"; "/" gives the empty name, as substr(1) on a one-byte view is still in range; a path
// without a slash comes back whole.
std::string_view lastName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// -1 for none, so that table rows read plainly.
int indexOr(std::optional<std::size_t> rule)
{
    // The test asks whether an index is present, not whether it is non-zero, so a match by rule 0
    // gives 0 and not -1.
    return rule ? static_cast<int>(*rule) : -1;
}

} // namespace

// The class has no data members: each row parses its own rules, so no hit counts carry over from
// one row or test to the next.
class TestExcludeRules : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void paths_data();
    void paths();
    void malformed_data();
    void malformed();
    void firstRuleWins_data();
    void firstRuleWins();
    void pathOrAncestor_data();
    void pathOrAncestor();
    void firstMalformedPatternIsNamed();
    void noRulesExcludeNothing();
    void hitsCountedAcrossThreadsAndKeptByCopy();
#ifndef _WIN32
    // The guard has to match the one around the definitions below. fnmatch.h is a POSIX header,
    // and a slot declared without its body would leave the generated meta-object code with an
    // undefined call.
    void namePatternsAgreeWithTheShell();
    void pathPatternsAgreeWithTheShell();
#endif
};

// Rows for patterns without a '/' acting as a separator, grouped by wildcard. Backslashes are
// doubled by C++: the literal "\\*.log" is the pattern \*.log.
void TestExcludeRules::names_data()
{
    // Values must be streamed in column order and with the column's exact type. A bare string
    // literal would be stored as a QString, hence the QByteArray around each one.
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("matches");

    QTest::newRow("literal equal") << QByteArray("core") << QByteArray("core") << true;
    QTest::newRow("literal longer name") << QByteArray("core") << QByteArray("core1") << false;
    QTest::newRow("literal is case-sensitive") << QByteArray("core") << QByteArray("Core") << false;
    QTest::newRow("suffix") << QByteArray("*.log") << QByteArray("syslog.log") << true;
    // The star may take zero bytes, so a name equal to the fixed tail still matches.
    QTest::newRow("suffix is the whole name") << QByteArray("*.log") << QByteArray(".log") << true;
    QTest::newRow("suffix elsewhere in name") << QByteArray("*.log") << QByteArray("a.log.gz") << false;
    // The fixed tail ".log" has four bytes and the name three, so comparing tails must check the
    // length first.
    QTest::newRow("suffix shorter name") << QByteArray("*.log") << QByteArray("log") << false;
    QTest::newRow("prefix") << QByteArray("core.*") << QByteArray("core.1234") << true;
    QTest::newRow("prefix other") << QByteArray("core.*") << QByteArray("cores") << false;
    QTest::newRow("star alone") << QByteArray("*") << QByteArray("anything") << true;
    QTest::newRow("star takes a leading dot") << QByteArray("*rc") << QByteArray(".bashrc") << true;
    QTest::newRow("star in the middle") << QByteArray("a*z") << QByteArray("abcz") << true;
    QTest::newRow("star in the middle, empty run") << QByteArray("a*z") << QByteArray("az") << true;
    QTest::newRow("star in the middle, wrong end") << QByteArray("a*z") << QByteArray("abcy") << false;
    // The first star takes "x", the second "y" and the last nothing. In the next row only "y" is
    // left after the first "ab", so the second "ab" finds no place.
    QTest::newRow("two stars retry") << QByteArray("*ab*ab*") << QByteArray("xabyab") << true;
    QTest::newRow("two stars, one ab too few") << QByteArray("*ab*ab*") << QByteArray("xaby") << false;
    // With the star empty, "aab" fails at the third byte of "aaaab". The star has to grow to two
    // bytes before the rest, "aab", fits.
    QTest::newRow("star needs backtracking") << QByteArray("*aab") << QByteArray("aaaab") << true;
    QTest::newRow("double star in a name is a star") << QByteArray("a**z") << QByteArray("ayyz") << true;
    QTest::newRow("question one byte") << QByteArray("?.txt") << QByteArray("a.txt") << true;
    QTest::newRow("question not zero bytes") << QByteArray("?.txt") << QByteArray(".txt") << false;
    QTest::newRow("question not two bytes") << QByteArray("?.txt") << QByteArray("ab.txt") << false;
    // The question mark uses up "x" and the star is left with nothing before "~".
    QTest::newRow("question with star") << QByteArray("?*~") << QByteArray("x~") << true;
    QTest::newRow("range") << QByteArray("file[0-9]") << QByteArray("file7") << true;
    QTest::newRow("range outside") << QByteArray("file[0-9]") << QByteArray("filex") << false;
    QTest::newRow("set of bytes") << QByteArray("*.sw[po]") << QByteArray(".x.swo") << true;
    QTest::newRow("set of bytes, other") << QByteArray("*.sw[po]") << QByteArray(".x.swx") << false;
    QTest::newRow("negated with !") << QByteArray("[!a]b") << QByteArray("cb") << true;
    QTest::newRow("negated with !, excluded byte") << QByteArray("[!a]b") << QByteArray("ab") << false;
    QTest::newRow("negated with ^") << QByteArray("[^a-c]") << QByteArray("d") << true;
    QTest::newRow("negated with ^, in range") << QByteArray("[^a-c]") << QByteArray("b") << false;
    // A ']' directly after '[' is a member of the set, so the second ']' closes it and the pattern
    // is the set of ']' followed by "x". The same holds after a leading '!' or '^'.
    QTest::newRow("close bracket first is literal") << QByteArray("[]]x") << QByteArray("]x") << true;
    QTest::newRow("close bracket first, other") << QByteArray("[]a]x") << QByteArray("ax") << true;
    QTest::newRow("negated close bracket first") << QByteArray("[!]]") << QByteArray("]") << false;
    QTest::newRow("negated close bracket first, other") << QByteArray("[!]]") << QByteArray("x") << true;
    // A dash makes a range only between two bytes. Before the closing bracket or at the start of
    // the set it stands for itself.
    QTest::newRow("dash last is literal") << QByteArray("[a-]") << QByteArray("-") << true;
    QTest::newRow("dash first is literal") << QByteArray("[-a]") << QByteArray("-") << true;
    QTest::newRow("open bracket inside a set") << QByteArray("[[]") << QByteArray("[") << true;
    // The pattern is [\]a]: the backslash keeps the first ']' from closing the set, which then
    // holds ']' and 'a'.
    QTest::newRow("escaped close bracket in a set") << QByteArray("[\\]a]") << QByteArray("]") << true;
    QTest::newRow("escaped star is literal") << QByteArray("\\*.log") << QByteArray("*.log") << true;
    QTest::newRow("escaped star is not a star") << QByteArray("\\*.log") << QByteArray("x.log") << false;
    QTest::newRow("escaped question") << QByteArray("a\\?") << QByteArray("ab") << false;
    // Once the '[' is escaped no set is open, so the later ']' is an ordinary byte and needs no
    // partner.
    QTest::newRow("escaped bracket") << QByteArray("\\[x]") << QByteArray("[x]") << true;
    QTest::newRow("escaped backslash") << QByteArray("a\\\\b") << QByteArray("a\\b") << true;
    QTest::newRow("escaped plain byte") << QByteArray("\\a") << QByteArray("a") << true;
    QTest::newRow("byte not UTF-8 matches itself") << QByteArray("caf\xe9") << QByteArray("caf\xe9") << true;
    QTest::newRow("byte not UTF-8, UTF-8 name") << QByteArray("caf\xe9") << QByteArray("caf\xc3\xa9") << false;
    // Matching counts bytes, not characters: the accented letter is the two bytes c3 a9, so one
    // '?' leaves a byte over and two are needed.
    QTest::newRow("question takes one byte of UTF-8") << QByteArray("caf?") << QByteArray("caf\xc3\xa9") << false;
    QTest::newRow("two questions take a UTF-8 character") << QByteArray("caf??") << QByteArray("caf\xc3\xa9") << true;
    // The name is split into two literals because a hex escape takes every hex digit after it:
    // "\xfeabc" would be read as one escape too large for a char.
    QTest::newRow("range over high bytes") << QByteArray("[\x80-\xff]*")
                                           << QByteArray("\xfe"
                                                         "abc")
                                           << true;
    QTest::newRow("range over high bytes, ASCII") << QByteArray("[\x80-\xff]*") << QByteArray("abc") << false;
    QTest::newRow("negated set takes a high byte") << QByteArray("[!a]") << QByteArray("\xff") << true;
    QTest::newRow("control byte in a name") << QByteArray("a\nb") << QByteArray("a\nb") << true;
}

// Runs a row six times, under three parent directories and as both file and directory, and expects
// the same verdict each time.
void TestExcludeRules::names()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, name);
    QFETCH(bool, matches);
    const ExcludeRule rule = parsed(pattern);
    // Without a '/' the pattern must be classed as a name pattern; a path pattern would depend on
    // the directories tried below.
    QVERIFY(!rule.matchesPath());
    const std::string n = bytes(name);
    // A name pattern looks at the name alone, at any depth, file or directory.
    for (const std::string& dir : {std::string("/"), std::string("/a/"), std::string("/x/y/z/")}) {
        const std::string path = dir + n;
        QCOMPARE(rule.matches(path, n, false), matches);
        QCOMPARE(rule.matches(path, n, true), matches);
    }
}

// Rows that give the whole path and the kind of entry. They settle what one rule says about
// exactly that path; exclusion inherited from a parent directory is tested in pathOrAncestor.
void TestExcludeRules::paths_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("isDirectory");
    QTest::addColumn<bool>("matches");

    QTest::newRow("absolute directory") << QByteArray("/var/cache") << QByteArray("/var/cache") << true << true;
    QTest::newRow("absolute, a file too") << QByteArray("/var/cache") << QByteArray("/var/cache") << false << true;
    // A match on a directory does not extend to its contents here, so a caller that asks about a
    // single path must ask about the ancestors too.
    QTest::newRow("absolute, not what is below")
        << QByteArray("/var/cache") << QByteArray("/var/cache/x") << false << false;
    QTest::newRow("absolute, not a longer name")
        << QByteArray("/var/cache") << QByteArray("/var/cache2") << true << false;
    QTest::newRow("absolute, not elsewhere")
        << QByteArray("/var/cache") << QByteArray("/srv/var/cache") << true << false;
    QTest::newRow("star stays in one name")
        << QByteArray("/home/*/.cache") << QByteArray("/home/ann/.cache") << true << true;
    QTest::newRow("star does not cross a slash")
        << QByteArray("/home/*/.cache") << QByteArray("/home/ann/x/.cache") << true << false;
    // The star must stand for one non-empty name: the pattern has three names and the path two, so
    // nothing can fill the middle one.
    QTest::newRow("star does not take the empty name")
        << QByteArray("/home/*/.cache") << QByteArray("/home/.cache") << true << false;
    QTest::newRow("star after a slash: no slash") << QByteArray("/tmp/*") << QByteArray("/tmp/a/b") << false << false;
    QTest::newRow("question does not take a slash") << QByteArray("/a?b") << QByteArray("/a/b") << false << false;
    QTest::newRow("glob in a name of a path")
        << QByteArray("/var/log/*.log") << QByteArray("/var/log/kern.log") << false << true;
    QTest::newRow("double star at start, deep")
        << QByteArray("**/node_modules") << QByteArray("/home/ann/src/app/node_modules") << true << true;
    QTest::newRow("double star at start, at the top")
        << QByteArray("**/node_modules") << QByteArray("/node_modules") << true << true;
    QTest::newRow("double star at start, not a longer name")
        << QByteArray("**/node_modules") << QByteArray("/src/node_modules2") << true << false;
    QTest::newRow("double star at start, not what is below")
        << QByteArray("**/node_modules") << QByteArray("/src/node_modules/x") << false << false;
    QTest::newRow("double star in the middle, none")
        << QByteArray("/srv/**/tmp") << QByteArray("/srv/tmp") << true << true;
    QTest::newRow("double star in the middle, one")
        << QByteArray("/srv/**/tmp") << QByteArray("/srv/a/tmp") << true << true;
    QTest::newRow("double star in the middle, several")
        << QByteArray("/srv/**/tmp") << QByteArray("/srv/a/b/c/tmp") << true << true;
    QTest::newRow("double star in the middle, wrong start")
        << QByteArray("/srv/**/tmp") << QByteArray("/opt/a/tmp") << true << false;
    // The first try lets "**" stand for nothing and matches "b", then fails on "x" where "c" is
    // due. The match must go back and let "**" take "b/x", after which "b/c" fits.
    QTest::newRow("double star in the middle, retried")
        << QByteArray("/a/**/b/c") << QByteArray("/a/b/x/b/c") << false << true;
    QTest::newRow("two double stars") << QByteArray("/a/**/b/**/c") << QByteArray("/a/1/b/2/3/c") << false << true;
    // Both "b" and "c" occur in the path, but the "b" has no "c" after it, so finding the names in
    // any order is not enough.
    QTest::newRow("two double stars, order matters")
        << QByteArray("/a/**/b/**/c") << QByteArray("/a/c/b") << false << false;
    QTest::newRow("double star at end, below")
        << QByteArray("/var/log/**") << QByteArray("/var/log/syslog") << false << true;
    QTest::newRow("double star at end, deep below")
        << QByteArray("/var/log/**") << QByteArray("/var/log/a/b/c") << false << true;
    // At the end "**" needs at least one name below, unlike in the middle. Excluding a directory
    // together with its own entry therefore takes a second pattern, "/var/log".
    QTest::newRow("double star at end, not the directory")
        << QByteArray("/var/log/**") << QByteArray("/var/log") << true << false;
    QTest::newRow("double star at end, not a sibling")
        << QByteArray("/var/log/**") << QByteArray("/var/logs/x") << false << false;
    QTest::newRow("double star at both ends")
        << QByteArray("**/.git/**") << QByteArray("/src/p/.git/HEAD") << false << true;
    QTest::newRow("double star at both ends, not the directory")
        << QByteArray("**/.git/**") << QByteArray("/src/p/.git") << true << false;
    QTest::newRow("double star glob on the last name")
        << QByteArray("**/*.log") << QByteArray("/a/b/x.log") << false << true;
    QTest::newRow("double star glob, other name")
        << QByteArray("**/*.log") << QByteArray("/a/x.log/y") << false << false;
    QTest::newRow("double star with a glob in a name")
        << QByteArray("/home/*/**/*.o") << QByteArray("/home/ann/src/x/main.o") << false << true;
    // The final '/' is not part of the path to match; it limits the rule to directories, so the
    // same path as a file is refused in the next row.
    QTest::newRow("trailing slash: a directory") << QByteArray("**/build/") << QByteArray("/src/build") << true << true;
    QTest::newRow("trailing slash: not a file")
        << QByteArray("**/build/") << QByteArray("/src/build") << false << false;
    QTest::newRow("bracket in a path") << QByteArray("/srv/[ab]*") << QByteArray("/srv/backup") << true << true;
    // A '/' is a byte other than 'x', yet a negated set must not take it, or a pattern could reach
    // across directories.
    QTest::newRow("negated bracket does not take a slash")
        << QByteArray("/srv[!x]a") << QByteArray("/srv/a") << false << false;
    QTest::newRow("escape in a path") << QByteArray("/srv/\\*") << QByteArray("/srv/*") << false << true;
    QTest::newRow("escape in a path, not a star") << QByteArray("/srv/\\*") << QByteArray("/srv/x") << false << false;
    QTest::newRow("bytes not UTF-8 in a path")
        << QByteArray("/srv/\xff\xfe/*") << QByteArray("/srv/\xff\xfe/x") << false << true;
    QTest::newRow("bytes not UTF-8, other bytes")
        << QByteArray("/srv/\xff\xfe/*") << QByteArray("/srv/\xff\xfd/x") << false << false;
    QTest::newRow("a root itself") << QByteArray("/srv/data") << QByteArray("/srv/data") << true << true;
    QTest::newRow("the root / itself") << QByteArray("/") << QByteArray("/") << true << true;
    QTest::newRow("the root / only") << QByteArray("/") << QByteArray("/etc") << true << false;
    QTest::newRow("everything below /, not / itself") << QByteArray("/**") << QByteArray("/") << true << false;
    QTest::newRow("everything below /") << QByteArray("/**") << QByteArray("/etc/passwd") << false << true;
    // The last name of "/" is empty, and a star accepts an empty run, so this needs an exception:
    // otherwise a lone "*" would exclude the root itself.
    QTest::newRow("name pattern never takes the root's empty name")
        << QByteArray("*") << QByteArray("/") << true << false;
}

// The kind of pattern is not asserted here, since the last row uses a name pattern on purpose.
void TestExcludeRules::paths()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, path);
    QFETCH(bool, isDirectory);
    QFETCH(bool, matches);
    const ExcludeRule rule = parsed(pattern);
    const std::string p = bytes(path);
    QCOMPARE(rule.matches(p, lastName(p), isDirectory), matches);
}

// Rows pair a refused pattern with its exact message. The third column is true where the message
// had to write a byte of the pattern as an escape, a backslash included.
void TestExcludeRules::malformed_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("escaped");

    QTest::newRow("empty") << QByteArray() << QStringLiteral("empty exclusion pattern") << false;
    QTest::newRow("slash, relative") << QByteArray("var/log")
                                     << QStringLiteral(
                                            "exclusion pattern \"var/log\": has a '/' but begins with neither "
                                            "'/' nor '**/'")
                                     << false;
    QTest::newRow("slash, single star start")
        << QByteArray("*/log")
        << QStringLiteral("exclusion pattern \"*/log\": has a '/' but begins with neither '/' "
                          "nor '**/'")
        << false;
    QTest::newRow("slash at the end of a name")
        << QByteArray("cache/")
        << QStringLiteral("exclusion pattern \"cache/\": has a '/' but begins with neither "
                          "'/' nor '**/'")
        << false;
    QTest::newRow("two slashes") << QByteArray("/var//log")
                                 << QStringLiteral("exclusion pattern \"/var//log\": has two '/' in a row, which no "
                                                   "path has")
                                 << false;
    QTest::newRow("unclosed bracket") << QByteArray("*.[ch")
                                      << QStringLiteral(
                                             "exclusion pattern \"*.[ch\": has a '[' without its closing ']'")
                                      << false;
    QTest::newRow("close bracket first does not close")
        << QByteArray("[]") << QStringLiteral("exclusion pattern \"[]\": has a '[' without its closing ']'") << false;
    QTest::newRow("negated close bracket first does not close")
        << QByteArray("[!]") << QStringLiteral("exclusion pattern \"[!]\": has a '[' without its closing ']'") << false;
    // The pattern is [a\], where the backslash takes the ']' away as closing bracket. The message
    // shows that backslash doubled, which is why the flag is true.
    QTest::newRow("escaped close bracket does not close")
        << QByteArray("[a\\]") << QStringLiteral("exclusion pattern \"[a\\\\]\": has a '[' without its closing ']'")
        << true;
    // A set must close within its own name. The '/' ends the name, which leaves "[a" open although
    // a ']' follows later.
    QTest::newRow("bracket across a slash") << QByteArray("/srv/[a/b]")
                                            << QStringLiteral("exclusion pattern \"/srv/[a/b]\": has a '[' without its "
                                                              "closing ']'")
                                            << false;
    QTest::newRow("range backwards") << QByteArray("[z-a]")
                                     << QStringLiteral("exclusion pattern \"[z-a]\": has a range in '[...]' that runs "
                                                       "backwards")
                                     << false;
    QTest::newRow("lone backslash at the end")
        << QByteArray("abc\\")
        << QStringLiteral("exclusion pattern \"abc\\\\\": ends in a lone '\\', which takes no "
                          "byte")
        << true;
    QTest::newRow("backslash before a slash")
        << QByteArray("/a\\/b") << QStringLiteral("exclusion pattern \"/a\\\\/b\": escapes a '/', which no name holds")
        << true;
    // The length 3 is passed explicitly, because QByteArray built from the literal alone would
    // stop at the NUL and hold just "a".
    QTest::newRow("NUL byte") << QByteArray("a\0b", 3)
                              << QStringLiteral("exclusion pattern \"a\\x00b\": holds a NUL byte, which no path holds")
                              << true;
    // This pattern has two faults, a '/' after a wrong beginning and an unclosed '['. The expected
    // message fixes the order of checks: the beginning is judged before the brackets.
    QTest::newRow("control bytes escaped in the message")
        << QByteArray("\x1b[2J\n/x")
        << QStringLiteral("exclusion pattern \"\\x1b[2J\\n/x\": has a '/' but begins "
                          "with neither '/' nor '**/'")
        << true;
    QTest::newRow("byte not UTF-8 escaped in the message")
        << QByteArray("[\xff") << QStringLiteral("exclusion pattern \"[\\xff\": has a '[' without its closing ']'")
        << true;
}

// Checks the refusal twice: from a single pattern, and from a list, where the same message must
// come with the position of the pattern.
void TestExcludeRules::malformed()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QString, message);
    QFETCH(bool, escaped);
    const ExcludeRuleParse one = ExcludeRule::parse(bytes(pattern));
    QVERIFY(!one.rule);
    QCOMPARE(QString::fromStdString(one.error.message), message);
    QCOMPARE(one.error.escaped, escaped);
    // The message is one line of printable text, whatever the pattern holds.
    for (const char c : one.error.message)
        QVERIFY2(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, one.error.message.c_str());
    // A good pattern goes first so that the expected index is 1; with the bad one in front, an
    // index left at zero would pass unnoticed.
    const ExcludeRulesParse set = ExcludeRules::parse({"*.log", bytes(pattern)});
    QVERIFY(!set.rules);
    QCOMPARE(set.error.index, std::size_t(1));
    QCOMPARE(QString::fromStdString(set.error.message), message);
}

// The expected rule is the lowest matching index. "/var/log/x.log" fits rules 0, 1 and 4 of the
// set and so gives 0.
void TestExcludeRules::firstRuleWins_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("isDirectory");
    QTest::addColumn<int>("rule");

    // The set below: "*.log", "/var/log/**", "/var/log", "**/tmp/", "*"
    QTest::newRow("name rule first") << QByteArray("/var/log/x.log") << false << 0;
    QTest::newRow("below the directory") << QByteArray("/var/log/syslog") << false << 1;
    QTest::newRow("the directory itself") << QByteArray("/var/log") << true << 2;
    QTest::newRow("directory-only rule") << QByteArray("/home/tmp") << true << 3;
    // As a file, "/home/tmp" is turned down by rule 3 because of its trailing slash. The search
    // must go on rather than end there, and reaches "*" at index 4.
    QTest::newRow("directory-only rule passes a file to the next") << QByteArray("/home/tmp") << false << 4;
}

void TestExcludeRules::firstRuleWins()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, isDirectory);
    QFETCH(int, rule);
    const ExcludeRules rules = parsedSet({"*.log", "/var/log/**", "/var/log", "**/tmp/", "*"});
    const std::string p = bytes(path);
    QCOMPARE(indexOr(rules.excludes(p, lastName(p), isDirectory)), rule);
}

// Rows for a path excluded by itself or by a directory above it. No kind of entry is given, so the
// path itself is judged as a file and the names above it as directories.
void TestExcludeRules::pathOrAncestor_data()
{
    QTest::addColumn<QList<QByteArray>>("patterns");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("rule");

    const QList<QByteArray> usual{"*.log", "/var/cache", "/srv/data/**", "**/node_modules/", "[Cc]ore"};
    QTest::newRow("watched") << usual << QByteArray("/etc/passwd") << -1;
    QTest::newRow("the path itself by name") << usual << QByteArray("/home/a/x.log") << 0;
    // The rule "*.log" fits the directory "/home/a/old.log", so the file inside is excluded
    // although its own name "x" fits nothing.
    QTest::newRow("an ancestor by name") << usual << QByteArray("/home/a/old.log/x") << 0;
    QTest::newRow("an ancestor by path") << usual << QByteArray("/var/cache/apt/pkgcache.bin") << 1;
    QTest::newRow("the directory path as a file") << usual << QByteArray("/var/cache") << 1;
    QTest::newRow("a longer sibling is watched") << usual << QByteArray("/var/cached/x") << -1;
    QTest::newRow("below a double star at the end") << usual << QByteArray("/srv/data/a/b") << 2;
    QTest::newRow("a file beside the directory of a double star") << usual << QByteArray("/srv/data2") << -1;
    QTest::newRow("a directory-only ancestor") << usual << QByteArray("/p/node_modules/x/index.js") << 3;
    QTest::newRow("a file under a directory-only name") << usual << QByteArray("/p/node_modules") << -1;
    // Rule 0 fits "/a/b/c" and rule 1 fits "/a", and the answer is 1. The outermost excluded
    // directory decides, even when a rule earlier in the list fits further down.
    QTest::newRow("the nearest ancestor is not what decides")
        << QList<QByteArray>{"/a/b/c", "/a"} << QByteArray("/a/b/c/d") << 1;
    // The root counts as an ancestor, so the pattern "/" covers "/etc/passwd" here, while a single
    // rule asked directly about "/etc" says no.
    QTest::newRow("the root excluded") << QList<QByteArray>{"/"} << QByteArray("/etc/passwd") << 0;
    QTest::newRow("ancestor with bytes not UTF-8")
        << QList<QByteArray>{"/srv/\xe9t\xe9"} << QByteArray("/srv/\xe9t\xe9/f") << 0;
    QTest::newRow("a bracket on an ancestor's name") << usual << QByteArray("/opt/Core/lib.so") << 4;
}

void TestExcludeRules::pathOrAncestor()
{
    QFETCH(QList<QByteArray>, patterns);
    QFETCH(QByteArray, path);
    QFETCH(int, rule);
    const ExcludeRules rules = parsedSet(patterns);
    QCOMPARE(indexOr(rules.excludesPathOrAncestor(bytes(path))), rule);
}

// Parsing a list gives no partial set: one bad pattern refuses it all, and the error belongs to
// the first bad one. Positions 1, 2 and 3 are all malformed in the first list, yet index 1 is
// reported.
void TestExcludeRules::firstMalformedPatternIsNamed()
{
    const ExcludeRulesParse result = ExcludeRules::parse({"*.log", "[a", "b/c", ""});
    QVERIFY(!result.rules);
    QCOMPARE(result.error.index, std::size_t(1));
    QCOMPARE(result.error.message, std::string("exclusion pattern \"[a\": has a '[' without its closing ']'"));
    const ExcludeRulesParse empty = ExcludeRules::parse({"*.log", "/tmp", ""});
    QVERIFY(!empty.rules);
    QCOMPARE(empty.error.index, std::size_t(2));
}

// An empty list is a success with an empty set, distinct from a refusal, where the optional holds
// nothing. A default-constructed set must behave the same without being parsed.
void TestExcludeRules::noRulesExcludeNothing()
{
    const ExcludeRulesParse result = ExcludeRules::parse({});
    QVERIFY(result.rules);
    QVERIFY(result.rules->empty());
    QVERIFY(!result.rules->excludes("/etc/passwd", "passwd", false));
    QVERIFY(!result.rules->excludesPathOrAncestor("/etc/passwd"));
    QVERIFY(!ExcludeRules().excludes("/", "", true));
}

// Finding a rule and counting a hit are separate calls, and the count must be exact when several
// threads share one set.
void TestExcludeRules::hitsCountedAcrossThreadsAndKeptByCopy()
{
    ExcludeRules rules = parsedSet({"*.log", "/tmp"});
    QCOMPARE(rules.size(), std::size_t(2));
    QCOMPARE(rules.rule(1).pattern(), std::string("/tmp"));
    constexpr int perThread = 100000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The set is captured by reference so that four threads raise the same counter. A plain
        // read, add and write would lose updates and end below 400000.
        threads.emplace_back([&rules] {
            for (int i = 0; i < perThread; ++i) {
                if (auto rule = rules.excludes("/a/b.log", "b.log", false))
                    rules.countHit(*rule);
            }
        });
    }
    // Joining comes before the comparisons: the totals are final only then, and a comparison that
    // returned early with a thread still joinable would end the program through the std::thread
    // destructor.
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(rules.hits(0), std::uint64_t(4 * perThread));
    QCOMPARE(rules.hits(1), std::uint64_t(0));

    // The copy takes over the 400000 hits already counted as well as the patterns, and from here
    // on the two sets count separately.
    ExcludeRules copy = rules;
    copy.countHit(1);
    QCOMPARE(copy.hits(0), std::uint64_t(4 * perThread));
    QCOMPARE(copy.hits(1), std::uint64_t(1));
    QCOMPARE(rules.hits(1), std::uint64_t(0)); // a copy counts on its own
    QCOMPARE(indexOr(copy.excludes("/tmp", "tmp", true)), 1);
}

#ifndef _WIN32
// Name patterns are the shell's: for every well-formed pattern over a small
// alphabet rich in the special bytes, the verdict agrees with fnmatch in the
// C locale (bytes, '*' takes a leading dot, "\" escapes).
void TestExcludeRules::namePatternsAgreeWithTheShell()
{
    // Neither list holds a '/', so each accepted pattern is a name pattern and each generated name
    // is a single path component.
    const char patternBytes[] = {'a', 'b', '.', '*', '?', '[', ']', '!', '^', '-', '\\', '\xe9'};
    const char nameBytes[] = {'a', 'b', '.', ']', '!', '-', '\\', '[', '\xe9'};
    std::mt19937 random(20); // fixed: a failure shows again
    std::uniform_int_distribution<int> patternLength(1, 7);
    std::uniform_int_distribution<int> nameLength(1, 6);
    // The distribution includes both bounds, so the upper one is the last index: 12 pattern bytes
    // give 0 to 11. The arrays are lists of chars without a terminating NUL, which sizeof would
    // otherwise count.
    std::uniform_int_distribution<std::size_t> pickPattern(0, sizeof patternBytes - 1);
    std::uniform_int_distribution<std::size_t> pickName(0, sizeof nameBytes - 1);
    // Ranges by byte value and '?' as one byte: the C locale's reading.
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    // The previous name was copied into a std::string first, because this call may overwrite the
    // buffer that setlocale returned.
    std::setlocale(LC_ALL, "C");
    // The guard also runs when QFAIL returns from the middle of the loops, so the tests that
    // follow do not inherit the C locale.
    const auto restore = qScopeGuard([&locale] { std::setlocale(LC_ALL, locale.c_str()); });
    int compared = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string pattern;
        // The length is drawn once, in the loop's initializer; drawing it in the condition would
        // change the limit on each pass.
        for (int i = patternLength(random); i > 0; --i)
            pattern += patternBytes[pickPattern(random)];
        ExcludeRuleParse result = ExcludeRule::parse(pattern);
        if (!result.rule)
            continue; // fnmatch reads what we refuse as literal bytes
        for (int k = 0; k < 20; ++k) {
            std::string name;
            for (int i = nameLength(random); i > 0; --i)
                name += nameBytes[pickName(random)];
            // Flags 0 leave out FNM_PERIOD and FNM_NOESCAPE, the two that would change how leading
            // dots and backslashes are read.
            const bool shell = ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
            const bool ours = result.rule->matches("/d/" + name, name, false);
            if (shell != ours) {
                const QByteArray what = "pattern \"" + QByteArray::fromStdString(pattern) + "\" name \"" +
                                        QByteArray::fromStdString(name) + "\" fnmatch " + (shell ? "yes" : "no");
                QFAIL(what.constData());
            }
            ++compared;
        }
    }
    // At 20 names per accepted pattern, more than 5000 of the 20000 patterns must have parsed.
    // Without this limit, a parser that refused everything would pass.
    QVERIFY(compared > 100000); // most random patterns are well formed: the comparison ran
}

// Path patterns without "**" are the shell's with FNM_PATHNAME: '*', '?' and
// '[...]' never take a '/'.
void TestExcludeRules::pathPatternsAgreeWithTheShell()
{
    // The '/' is listed twice to raise its share to two in ten, which gives more patterns with
    // several names.
    const char patternBytes[] = {'a', 'b', '/', '/', '*', '?', '[', ']', '!', '\\'};
    const char nameBytes[] = {'a', 'b', ']', '\\', '*'};
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    const auto restore = qScopeGuard([&locale] { std::setlocale(LC_ALL, locale.c_str()); });
    std::mt19937 random(2020);
    std::uniform_int_distribution<int> patternLength(1, 9);
    std::uniform_int_distribution<int> names(1, 4);
    std::uniform_int_distribution<int> nameLength(1, 3);
    std::uniform_int_distribution<std::size_t> pickPattern(0, sizeof patternBytes - 1);
    std::uniform_int_distribution<std::size_t> pickName(0, sizeof nameBytes - 1);
    int compared = 0;
    for (int round = 0; round < 20000; ++round) {
        // The leading '/' makes each pattern absolute, so the parser does not refuse it for its
        // beginning. Two slashes in a row can still arise and are skipped after parsing.
        std::string pattern = "/";
        for (int i = patternLength(random); i > 0; --i)
            pattern += patternBytes[pickPattern(random)];
        if (("/" + pattern + "/").find("/**/") != std::string::npos)
            continue; // no "**" in the shell's patterns
        ExcludeRuleParse result = ExcludeRule::parse(pattern);
        if (!result.rule)
            continue;
        for (int k = 0; k < 20; ++k) {
            std::string path;
            // Each name gets at least one byte, so a path never has two slashes in a row and never
            // ends in one.
            for (int n = names(random); n > 0; --n) {
                path += '/';
                for (int i = nameLength(random); i > 0; --i)
                    path += nameBytes[pickName(random)];
            }
            const bool shell = ::fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) == 0;
            // Passing false for the directory flag keeps both sides equal for a pattern like
            // "/a/": our rule refuses a file, and fnmatch finds no final '/' in the path.
            const bool ours = result.rule->matches(path, lastName(path), false);
            if (shell != ours) {
                const QByteArray what = "pattern \"" + QByteArray::fromStdString(pattern) + "\" path \"" +
                                        QByteArray::fromStdString(path) + "\" fnmatch " + (shell ? "yes" : "no");
                QFAIL(what.constData());
            }
            ++compared;
        }
    }
    // The limit is lower than for names, as patterns with "**" or with a doubled slash drop out
    // too; it still needs more than 2500 accepted patterns.
    QVERIFY(compared > 50000);
}
#endif

// Supplies main() with a QCoreApplication and no GUI. The include after it brings in the
// meta-object code, which is needed here because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestExcludeRules)
#include "tst_excluderules.moc"
