// veska-cli rules: the roots, exclusion patterns and walk options stored as the
// baseline's set (scan --set-roots), and, with --test, what they make of paths.

#include "cli/command.h"
#include "cli/common.h"
#include "scan/excluderules.h"
#include "store/datamodel.h"

#include <QCommandLineParser>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Both output forms are built from the same rows, so the JSON and the tab-separated text can't
// disagree on content or order. An escaped value in the text form is announced by the mark at the
// start of its line.
void printSet(const BaselineSet& set, bool json)
{
    // The lines say what the store holds, in its words and order.
    const std::vector<BaselineSetRow> lines = baselineSetRows(set);
    if (json) {
        std::fputs("[", stdout);
        // The comma goes before each element but the first, so none trails the last one. Without
        // rows the loop prints nothing and the closing string completes "[]", the same text
        // runRules prints when no set is stored.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::fputs(i == 0 ? "\n  {" : ",\n  {", stdout);
            writeJsonMember(stdout, "Kind", lines[i].kind, true);
            writeJsonMember(stdout, "Value", lines[i].value);
            std::fputs("}", stdout);
        }
        std::fputs(lines.empty() ? "]\n" : "\n]\n", stdout);
        return;
    }
    for (const BaselineSetRow& line : lines) {
        bool escaped = false;
        const std::string shown = displayPath(line.value, &escaped);
        std::printf("%s%s\t%s\n", lineMark(escaped), line.kind, shown.c_str());
    }
}

// The root path lies in, if any: the root itself or a directory above it.
const std::string* rootOf(const std::string& path, const std::vector<std::string>& roots)
{
    for (const std::string& root : roots) {
        if (path == root)
            return &root;
        // A root such as "/" already ends in the separator. For "/etc" the character after the
        // prefix is 'e', so the boundary test below would fail without this case.
        const bool slashEnded = !root.empty() && root.back() == '/';
        // A bare prefix match is not enough: "/srvdata" begins with "/srv", but its next character
        // is 'd', so it lies outside. The size test comes first and keeps the index
        // path[root.size()] within the string.
        if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
            (slashEnded || path[root.size()] == '/'))
            return &root;
    }
    return nullptr;
}

// Whether a name below root begins with a dot: the walk leaves such entries
// out unless hidden ones are included.
bool hiddenBelow(const std::string& path, const std::string& root)
{
    // Starting behind the root keeps dots in the root's own path from counting. With root "/srv"
    // and path "/srv/a/.git/x", begin moves from 4 to 5, then to 7, where the dot is found. A path
    // equal to its root never enters the loop and is not hidden.
    std::size_t begin = root.size();
    while (begin < path.size()) {
        if (path[begin] == '/') {
            ++begin;
            continue;
        }
        if (path[begin] == '.')
            return true;
        const std::size_t slash = path.find('/', begin);
        if (slash == std::string::npos)
            break;
        begin = slash + 1;
    }
    return false;
}

int testPaths(const BaselineSet& set, const QStringList& paths)
{
    // The stored patterns are parsed again here, and a failure ends the command before any verdict
    // is printed.
    const ExcludeRulesParse parsed = ExcludeRules::parse(set.excludes);
    if (!parsed.rules) {
        std::fprintf(stderr, "%sveska-cli: stored %s\n", lineMark(parsed.error.escaped), parsed.error.message.c_str());
        return ExitCode::Usage;
    }
    const ExcludeRules& rules = *parsed.rules;
    for (const QString& given : paths) {
        // The comparison with the roots is textual, and scan --set-roots stores them as absolute
        // paths, so a relative argument has to be made absolute first.
        const std::string path = absolutePath(toNativeBytes(given));
        bool escaped = false;
        std::string shown = displayPath(path, &escaped);
        std::string verdict;
        // The first test that applies decides the verdict: outside the roots, then excluded, then
        // hidden. An excluded dot-named entry is therefore reported with its pattern, not as
        // hidden.
        const std::string* root = rootOf(path, set.roots);
        if (!root) {
            verdict = "outside every root";
        } else if (const std::optional<std::size_t> rule = rules.excludesPathOrAncestor(path)) {
            // The pattern shares the path's flag because both appear on one line, which carries a
            // single mark.
            verdict = "excluded by \"" + displayPath(rules.rule(*rule).pattern(), &escaped) + "\"";
        } else if (!set.includeHidden && hiddenBelow(path, *root)) {
            verdict = "not watched: a dot-named entry, and hidden entries are not included";
        } else {
            // File modes are not looked at here, so the executables-only option is stated as a
            // condition instead of being decided.
            verdict = "watched";
            if (set.executablesOnly)
                verdict += " if executable (executables only)";
        }
        std::printf("%s%s\t%s\n", lineMark(escaped), shown.c_str(), verdict.c_str());
    }
    // The verdicts do not affect the exit code: a path outside every root still ends in success.
    return ExitCode::Success;
}

int runRules(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lists the baseline's stored set, one line each: \"root\", \"exclude\" or \"option\", a tab,\n"
                       "then the value (scan --set-roots stores the set). With --test, tells for each PATH\n"
                       "which stored pattern excludes it, whether it is watched, or that it lies outside\n"
                       "every stored root."));
    addDatabaseOption(parser);
    parser.addOption(QCommandLineOption(QStringLiteral("json"), QStringLiteral("Print the set as one JSON array.")));
    parser.addOption(
        QCommandLineOption(QStringLiteral("test"), QStringLiteral("Test the paths PATH... against the stored set.")));
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("With --test: paths to test."),
                                 QStringLiteral("[PATH...]"));
    // A code of zero or more means the command ends here with it; a negative one means carry on.
    if (const int code = parseArguments(parser, QStringLiteral("rules"), arguments); code >= 0)
        return code;
    const bool testing = parser.isSet(QStringLiteral("test"));
    const QStringList paths = parser.positionalArguments();
    // These combinations are refused before the store is opened, so a misused command never
    // reaches the database.
    if (testing && paths.isEmpty())
        return usageError(QStringLiteral("rules --test needs at least one path"));
    if (!testing && !paths.isEmpty())
        return usageError(QStringLiteral("rules takes paths only with --test"));
    if (testing && parser.isSet(QStringLiteral("json")))
        return usageError(QStringLiteral("rules --test has no --json form"));

    const std::unique_ptr<DataModel> store = openStore(parser, StoreAccess::ReadExisting);
    if (!store)
        return ExitCode::Database;
    const std::optional<BaselineSet> set = store->baselineSet();
    // This must be asked before the set is tested for emptiness, or a failed read would be
    // reported as a database without stored roots.
    if (store->readFailed())
        return readError(*store);
    if (!set) {
        std::fprintf(stderr, "veska-cli: no roots stored in the database (scan --set-roots DIR... stores them)\n");
        // Nothing to test against is a usage error, as for a scan without roots;
        // an empty listing is an honest answer.
        if (testing)
            return ExitCode::Usage;
        // The notice above goes to standard error, so a reader of standard output still receives a
        // valid, empty JSON array.
        if (parser.isSet(QStringLiteral("json")))
            std::fputs("[]\n", stdout);
        return ExitCode::Success;
    }
    if (testing)
        return testPaths(*set, paths);
    printSet(*set, parser.isSet(QStringLiteral("json")));
    return ExitCode::Success;
}

} // namespace

VESKA_REGISTER_COMMAND("rules", "List the stored roots, exclusion patterns and walk options, or test paths on them.",
                       runRules);
