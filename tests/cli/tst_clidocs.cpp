// The manual pages and the bash completion of veska-cli follow the program:
// every command its --help lists and every option each command's --help shows
// must be in both, and the pages must render without a warning.

#include "processrun.h"
#include "temptree.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

namespace {

// A command (or a command's action, "key generate") and the options its
// --help shows.
struct HelpEntry
{
    // For "veska-cli key generate" this is "key" and action is "generate". The entry of a command
    // itself has an empty action.
    QString command;
    QString action;
    // Kept in the order of the help text, a short form such as -h just before its long form.
    QStringList options;
    // A command with actions names their options in its usage lines.
    bool hasActions = false;
};

// The options of one --help text: the "Options:" block of Qt's parser, or, for
// a command that writes its own help, the options its usage lines name.
QStringList optionsOfHelp(const QString& help)
{
    QStringList options;
    // The text is taken line by line because both layouts end their block at an empty line.
    const QStringList lines = help.split(QLatin1Char('\n'));
    // indexOf compares whole lines, so a sentence that contains "Options:" does not count. It
    // gives -1 when there is no such line, and the usage lines are read instead.
    const qsizetype block = lines.indexOf(QStringLiteral("Options:"));
    if (block >= 0) {
        // An option's line starts two blanks in; its description's further
        // lines start further in, and may name another command's options.
        static const QRegularExpression entry(QStringLiteral("^  (?:(-\\w), )?(--[\\w-]+)"));
        // The first empty line ends the block, so whatever the help prints after it is not taken
        // for options.
        for (qsizetype i = block + 1; i < lines.size() && !lines[i].isEmpty(); ++i) {
            const QRegularExpressionMatch m = entry.match(lines[i]);
            if (!m.hasMatch())
                continue;
            if (!m.captured(1).isEmpty())
                options << m.captured(1);
            options << m.captured(2);
        }
        return options;
    }
    // A letter must follow the two hyphens, so a bare "--" in a usage line is not an option.
    static const QRegularExpression named(QStringLiteral("(--[a-z][\\w-]*)"));
    for (const QString& line : lines) {
        // Usage lines are the text up to the first empty line. The prose below may name options of
        // other commands.
        if (line.isEmpty())
            break;
        // One line may name several options, and several lines may repeat one, so each match is
        // looked at and kept once.
        for (const QRegularExpressionMatch& m : named.globalMatch(line))
            if (!options.contains(m.captured(1)))
                options << m.captured(1);
    }
    return options;
}

// The actions a command's usage lines name ("veska-cli key generate ...").
QStringList actionsOfHelp(const QString& command, const QString& help)
{
    QStringList actions;
    // The action must be a lower-case word directly after the command: "veska-cli key generate"
    // gives "generate", while a bracket, an angle bracket or an option in that place gives
    // nothing. The command needs no escaping, since programHelp takes only letters and hyphens for
    // it.
    const QRegularExpression usage(QStringLiteral("veska-cli %1 ([a-z][a-z-]*)\\b").arg(command));
    for (const QString& line : help.split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            break;
        const QRegularExpressionMatch m = usage.match(line);
        // An action with several usage lines is listed once, so it gets one entry and one row in
        // the tests.
        if (m.hasMatch() && !actions.contains(m.captured(1)))
            actions << m.captured(1);
    }
    return actions;
}

QString cliHelp(const QStringList& arguments)
{
    const ProcessRun run = runCli(arguments);
    // A failed run reads as an empty help text, in which the callers find no command, action or
    // option.
    if (run.exitCode != 0)
        return QString();
    return QString::fromUtf8(run.out);
}

// Every command and action the program has, each with its options.
QList<HelpEntry> programHelp()
{
    QList<HelpEntry> entries;
    const QStringList top = cliHelp({QStringLiteral("--help")}).split(QLatin1Char('\n'));
    const qsizetype block = top.indexOf(QStringLiteral("Commands:"));
    static const QRegularExpression commandLine(QStringLiteral("^  ([a-z][a-z-]*)\\s"));
    for (qsizetype i = block + 1; block >= 0 && i < top.size() && !top[i].isEmpty(); ++i) {
        const QRegularExpressionMatch m = commandLine.match(top[i]);
        if (!m.hasMatch())
            continue;
        const QString command = m.captured(1);
        const QString help = cliHelp({command, QStringLiteral("--help")});
        const QStringList actions = actionsOfHelp(command, help);
        // The command's own entry comes before those of its actions. Each entry costs a run of the
        // program, which is why the result is kept for all the tests.
        entries.append({command, QString(), optionsOfHelp(help), !actions.isEmpty()});
        for (const QString& action : actions)
            entries.append({command, action, optionsOfHelp(cliHelp({command, action, QStringLiteral("--help")}))});
    }
    return entries;
}

// The text of a roff source as it reads: font changes and the zero-width mark
// dropped, escaped hyphens, backslashes and quotes as themselves, and each
// macro line reduced to its arguments.
QStringList plainLines(const QString& roff)
{
    QStringList lines;
    static const QRegularExpression font(QStringLiteral("\\\\f[BIRP]"));
    static const QRegularExpression macro(QStringLiteral("^\\.[A-Z]{1,2}\\s?"));
    for (QString line : roff.split(QLatin1Char('\n'))) {
        // A roff comment is not part of what the reader sees, so an option named only there must
        // not count as documented.
        if (line.startsWith(QLatin1String(".\\\"")))
            continue;
        // Font changes go first, as they may stand inside a word: "\fB\-\-db\fR" becomes "\-\-db"
        // here and "--db" in the next step.
        line.remove(font);
        line.replace(QLatin1String("\\-"), QLatin1String("-"));
        line.replace(QLatin1String("\\&"), QString());
        line.replace(QLatin1String("\\(dq"), QLatin1String("\""));
        // This must come last. It makes new backslashes, which the steps above would take for
        // escapes: "\e-" would turn into "\-" and then into "-".
        line.replace(QLatin1String("\\e"), QLatin1String("\\"));
        // A macro such as .SH or .TP is still at the start of its line, as readManualPage tells
        // headings and items by it.
        lines << line;
    }
    return lines;
}

// A manual page's sections (.SH) and the commands under COMMANDS (.SS), each
// with its text.
struct ManualPage
{
    // Keyed by the heading without quotes. Text below a command's heading goes into commands and
    // not here.
    QHash<QString, QString> sections;
    QHash<QString, QString> commands;
    // The options each command's page lists as items (the first line after .TP).
    QHash<QString, QStringList> listedOptions;
};

ManualPage readManualPage(const QString& path)
{
    ManualPage page;
    QFile file(path);
    // An unreadable file gives an empty page, which initTestCase rejects by looking for entries it
    // knows.
    if (!file.open(QIODevice::ReadOnly))
        return page;
    QString section;
    QString command;
    // True while the line before was .TP, which in man pages makes the next line the tag of an
    // item.
    bool itemNext = false;
    // The option must come first after the macro: ".BI --db" matches, but a tag that begins with a
    // short option does not.
    static const QRegularExpression item(QStringLiteral("^\\.B[IR]? (--[\\w-]+)"));
    for (const QString& line : plainLines(QString::fromUtf8(file.readAll()))) {
        if (line.startsWith(QLatin1String(".SH "))) {
            section = line.mid(4).remove(QLatin1Char('"'));
            // Ends the last command. Otherwise the sections after COMMANDS would be added to its
            // text, and options named there would count as its own.
            command.clear();
            continue;
        }
        // A .SS in another section is not a command and stays in that section's text.
        if (line.startsWith(QLatin1String(".SS ")) && section == QLatin1String("COMMANDS")) {
            command = line.mid(4);
            continue;
        }
        // Must be tested before itemNext is set again below, since the flag speaks of the previous
        // line.
        if (itemNext && !command.isEmpty()) {
            const QRegularExpressionMatch m = item.match(line);
            if (m.hasMatch())
                page.listedOptions[command] << m.captured(1);
        }
        itemNext = line == QLatin1String(".TP");
        QString text = line;
        // Only the macro name goes and its arguments stay as text: ".B --db" becomes "--db", and
        // ".TP" becomes an empty line.
        if (text.startsWith(QLatin1Char('.')))
            text.remove(QRegularExpression(QStringLiteral("^\\.[A-Z]{1,2}\\s?")));
        // Lines before the first .SH land under an empty section name.
        if (!command.isEmpty())
            page.commands[command] += text + QLatin1Char('\n');
        else
            page.sections[section] += text + QLatin1Char('\n');
    }
    return page;
}

// Finds a whole word, with hyphens counted as part of it: "--set" is not found in "--set-roots",
// nor "-h" in "--help". A line break counts as a separator like a blank does.
bool mentions(const QString& text, const QString& word)
{
    const QRegularExpression whole(QStringLiteral("(^|[^\\w-])%1($|[^\\w-])").arg(QRegularExpression::escape(word)));
    return whole.match(text).hasMatch();
}

// These may be described once for the whole program, so the page test also accepts them from the
// OPTIONS section.
bool isHelpOption(const QString& option)
{
    return option == QLatin1String("-h") || option == QLatin1String("--help") || option == QLatin1String("--help-all");
}

QString sourcePath(const char* relative)
{
    // VESKA_SOURCE_DIR has to be a string literal given by the build, as it is joined to "/" at
    // compile time. The tests thus read the files in the source tree.
    return QStringLiteral(VESKA_SOURCE_DIR "/") + QLatin1String(relative);
}

} // namespace

// Qt Test runs initTestCase first, then each _data slot before its test. The _data slots build
// their rows from help and tree, so both must be filled by then.
class TestCliDocs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void manualPageHasEveryCommandAndOption_data();
    void manualPageHasEveryCommandAndOption();
    void manualPageListsOnlyOptionsTheProgramHas();
    void manualPagesRenderWithoutWarnings_data();
    void manualPagesRenderWithoutWarnings();
    void completionOffersEveryCommandAndOption_data();
    void completionOffersEveryCommandAndOption();
    void completionOfArguments_data();
    void completionOfArguments();

private:
    QStringList complete(const QStringList& words, const QString& workingDirectory = QString());

    // Filled once in initTestCase and only read afterwards.
    QList<HelpEntry> help;
    ManualPage page;
    QString bash;
    // A member, so that the files exist as long as the completion tests run: their rows hold paths
    // into it.
    TempTree tree;
};

void TestCliDocs::initTestCase()
{
    help = programHelp();
    // The program's own list, so that a parser that reads nothing fails here.
    QStringList commands;
    for (const HelpEntry& entry : help)
        commands << entry.command;
    // Without known names, an empty list would produce no rows and the tests built on it would
    // check almost nothing.
    for (const char* known : {"scan", "check", "accept", "status", "key", "hash"})
        QVERIFY2(commands.contains(QLatin1String(known)), known);
    page = readManualPage(sourcePath("src/cli/veska-cli.1.in"));
    QVERIFY(page.commands.contains(QStringLiteral("scan")));
    QVERIFY(page.sections.contains(QStringLiteral("OPTIONS")));
    bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    QVERIFY(!bash.isEmpty());

    QVERIFY(tree.isValid());
    // The names are chosen to tell filters apart: etc and etc.conf share a beginning but are a
    // directory and a file, and host and host.pub differ only in the suffix.
    QVERIFY(!tree.makeDir(QStringLiteral("roots/etc")).isEmpty());
    QVERIFY(!tree.makeDir(QStringLiteral("roots/keys")).isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("roots/etc.conf"), "x").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("roots/keys/host.pub"), "x").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("roots/keys/host"), "x").isEmpty());
}

void TestCliDocs::manualPageHasEveryCommandAndOption_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("options");
    for (const HelpEntry& entry : help) {
        const QString name = entry.action.isEmpty() ? entry.command : entry.command + QLatin1Char(' ') + entry.action;
        QTest::newRow(qPrintable(name)) << entry.command << entry.action << entry.options;
    }
}

void TestCliDocs::manualPageHasEveryCommandAndOption()
{
    QFETCH(QString, command);
    QFETCH(QString, action);
    QFETCH(QStringList, options);
    QVERIFY2(page.commands.contains(command), qPrintable(command + QStringLiteral(" has no .SS section")));
    // The page has one section per command, so an action's options are looked for in the text of
    // its whole command.
    const QString text = page.commands.value(command);
    if (!action.isEmpty())
        QVERIFY2(mentions(text, action), qPrintable(action + QStringLiteral(" is not described")));
    for (const QString& option : options) {
        // The help options are those of every command, under OPTIONS.
        const bool found = mentions(text, option) ||
                           (isHelpOption(option) && mentions(page.sections.value(QStringLiteral("OPTIONS")), option));
        QVERIFY2(found, qPrintable(option + QStringLiteral(" is not in the manual page")));
    }
}

void TestCliDocs::manualPageListsOnlyOptionsTheProgramHas()
{
    // The reverse of the test above. Options of all actions are gathered under their command,
    // because the page lists them by command: those of "key generate" are known as options of
    // "key".
    QHash<QString, QSet<QString>> known;
    for (const HelpEntry& entry : help)
        for (const QString& option : entry.options)
            known[entry.command].insert(option);
    for (auto it = page.listedOptions.constBegin(); it != page.listedOptions.constEnd(); ++it) {
        QVERIFY2(known.contains(it.key()), qPrintable(it.key() + QStringLiteral(" is no command of the program")));
        for (const QString& option : it.value())
            QVERIFY2(known.value(it.key()).contains(option),
                     qPrintable(it.key() + QLatin1Char(' ') + option + QStringLiteral(" is no option of the program")));
    }
    // With no items read from the page the loop would pass without a check, so one item known to
    // be there is asked for.
    QVERIFY(page.listedOptions.value(QStringLiteral("scan")).contains(QStringLiteral("--set-roots")));
}

void TestCliDocs::manualPagesRenderWithoutWarnings_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("veska-cli(1)") << sourcePath("src/cli/veska-cli.1.in");
    QTest::newRow("veska(1)") << sourcePath("src/app/veska.1.in");
}

void TestCliDocs::manualPagesRenderWithoutWarnings()
{
    QFETCH(QString, path);
    const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
    if (groff.isEmpty())
        QSKIP("groff is not installed (scripts/install-deps.sh installs it)");
    // -ww turns on all warnings and -z drops the formatted output, which leaves the messages on
    // standard error.
    const ProcessRun run = runProgram(
        groff, {QStringLiteral("-man"), QStringLiteral("-ww"), QStringLiteral("-z"), QStringLiteral("-Tutf8"), path});
    QCOMPARE(run.exitCode, 0);
    // groff can warn and still exit with 0, so the exit code alone is not enough.
    QCOMPARE(QString::fromUtf8(run.err), QString());
}

// What the completion offers for the command line words, the last one being
// completed, run in bash as the shell runs it on Tab.
QStringList TestCliDocs::complete(const QStringList& words, const QString& workingDirectory)
{
    // Each word is put in single quotes so that bash takes it literally. A quote inside closes the
    // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    QString array;
    for (const QString& word : words)
        array += QStringLiteral(" '") + QString(word).replace(QLatin1String("'"), QLatin1String("'\\''")) +
                 QLatin1Char('\'');
    // Sets the variables bash would set on Tab, then prints the answer one per line. For
    // veska-cli, key and an empty word, COMP_CWORD is 2, the index of the last word. The semicolon
    // lets printf run whatever status _veska_cli returns.
    const QString script = QStringLiteral("source '%1' && COMP_WORDS=(%2) && COMP_CWORD=%3 && _veska_cli; "
                                          "printf '%s\\n' \"${COMPREPLY[@]}\"")
                               .arg(sourcePath("src/cli/veska-cli.bash"), array)
                               .arg(words.size() - 1);
    const ProcessRun run = runProgram(bash, {QStringLiteral("--norc"), QStringLiteral("-c"), script}, workingDirectory);
    // The failure is returned as if it were an offer, so the comparison fails, even where nothing
    // is expected, and shows bash's own message.
    if (run.exitCode != 0)
        return {QStringLiteral("<bash failed: %1>").arg(QString::fromUtf8(run.err))};
    // With nothing offered, printf still prints one empty line, which SkipEmptyParts drops.
    QStringList offered = QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Makes the result independent of the order of the offers. Lists compared exactly must be in
    // this order too: hyphens, then capitals, then small letters.
    offered.sort();
    return offered;
}

void TestCliDocs::completionOffersEveryCommandAndOption_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("expected");
    QStringList commands;
    for (const HelpEntry& entry : help) {
        if (entry.action.isEmpty())
            commands << entry.command;
        // Its options are offered after the action, and tested there.
        if (entry.hasActions)
            continue;
        // The word being completed is "--", so a short option such as -h cannot be an answer.
        QStringList longOptions;
        for (const QString& option : entry.options)
            if (option.startsWith(QLatin1String("--")))
                longOptions << option;
        const QStringList words = entry.action.isEmpty()
                                      ? QStringList{QStringLiteral("veska-cli"), entry.command}
                                      : QStringList{QStringLiteral("veska-cli"), entry.command, entry.action};
        // The program's name is left out, which gives row names such as "key generate --".
        const QString name = words.mid(1).join(QLatin1Char(' '));
        QTest::newRow(qPrintable(name + QStringLiteral(" --")))
            << (words + QStringList{QStringLiteral("--")}) << longOptions;
    }
    // The empty last word stands for Tab after a blank. The row comes after the loop because it
    // needs the full list of commands.
    QTest::newRow("commands") << QStringList{QStringLiteral("veska-cli"), QString()} << commands;
}

void TestCliDocs::completionOffersEveryCommandAndOption()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, expected);
    const QStringList offered = complete(words);
    // Only missing words fail here. Further offers are accepted, unlike in completionOfArguments.
    for (const QString& word : expected)
        QVERIFY2(offered.contains(word),
                 qPrintable(word + QStringLiteral(" not offered; offered: ") + offered.join(QLatin1Char(' '))));
}

void TestCliDocs::completionOfArguments_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("expected");
    // The slash at the end makes the completion look inside the directory and not for names that
    // begin like it.
    const QString roots = tree.path(QStringLiteral("roots")) + QLatin1Char('/');
    const QString keys = tree.path(QStringLiteral("roots/keys")) + QLatin1Char('/');
    const QString cli = QStringLiteral("veska-cli");

    QTest::newRow("status words") << QStringList{cli, QStringLiteral("status"), QStringLiteral("--status"), QString()}
                                  << QStringList{QStringLiteral("Altered"), QStringLiteral("Changed"),
                                                 QStringLiteral("Deleted"), QStringLiteral("Match"),
                                                 QStringLiteral("New"),     QStringLiteral("Renamed")};
    // The whole word is expected back, with the part before the comma, since the offer replaces
    // all of the word.
    QTest::newRow("status word after a comma")
        << QStringList{cli, QStringLiteral("status"), QStringLiteral("--status"), QStringLiteral("New,Ch")}
        << QStringList{QStringLiteral("New,Changed")};
    // bash splits --status=WORDS at '=' (COMP_WORDBREAKS).
    QTest::newRow("status words after =") << QStringList{cli, QStringLiteral("status"), QStringLiteral("--status"),
                                                         QStringLiteral("="), QStringLiteral("De")}
                                          << QStringList{QStringLiteral("Deleted")};
    // Both etc and etc.conf begin with "e", and only the directory may be offered.
    QTest::newRow("scan roots are directories") << QStringList{cli, QStringLiteral("scan"), roots + QStringLiteral("e")}
                                                << QStringList{roots + QStringLiteral("etc")};
    // --json takes no value, so the word after it is still a root. etc.conf lies in the same
    // directory and must be left out.
    QTest::newRow("check roots are directories")
        << QStringList{cli, QStringLiteral("check"), QStringLiteral("--json"), roots}
        << QStringList{roots + QStringLiteral("etc"), roots + QStringLiteral("keys")};
    // The same word as in the scan row, but here the file is offered beside the directory.
    QTest::newRow("hash takes files") << QStringList{cli, QStringLiteral("hash"), roots + QStringLiteral("e")}
                                      << QStringList{roots + QStringLiteral("etc"), roots + QStringLiteral("etc.conf")};
    QTest::newRow("the database is a file")
        << QStringList{cli, QStringLiteral("status"), QStringLiteral("--db"), roots + QStringLiteral("etc.")}
        << QStringList{roots + QStringLiteral("etc.conf")};
    // The directory also holds host, which must not be offered for want of the suffix.
    QTest::newRow("a public key is a .pub file")
        << QStringList{cli, QStringLiteral("verify"), QStringLiteral("--key"), keys}
        << QStringList{keys + QStringLiteral("host.pub")};
    QTest::newRow("key actions") << QStringList{cli, QStringLiteral("key"), QString()}
                                 << QStringList{QStringLiteral("--help"), QStringLiteral("fingerprint"),
                                                QStringLiteral("generate")};
    QTest::newRow("fingerprint takes a .pub file")
        << QStringList{cli, QStringLiteral("key"), QStringLiteral("fingerprint"), keys}
        << QStringList{keys + QStringLiteral("host.pub")};
    // The path given has entries to offer, so an empty answer shows that the value of --exclude is
    // not completed as a path.
    QTest::newRow("a pattern is not completed")
        << QStringList{cli, QStringLiteral("scan"), QStringLiteral("--exclude"), roots} << QStringList{};
    QTest::newRow("program options") << QStringList{cli, QStringLiteral("--")}
                                     << QStringList{QStringLiteral("--help"), QStringLiteral("--version")};
}

void TestCliDocs::completionOfArguments()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, expected);
    // Compares the full lists, so one offer too many fails as well. That is how the rows check
    // what must be left out.
    QCOMPARE(complete(words), expected);
}

// The guiless main needs no display. The .moc file is included below because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliDocs)
#include "tst_clidocs.moc"
