// veska-cli accept: takes into the baseline what a check reported and a person
// reviewed, and nothing else: each file is read again and stored only when it
// still is exactly what the finding says.

#include "cli/command.h"
#include "cli/common.h"
#include "cli/sealing.h"
#include "scan/baselinecheck.h"
#include "store/datamodel.h"

#include <QCommandLineParser>
#include <QFile>

#include <cstdio>

namespace {

// Findings files are a check's output: far below this even for a whole system.
constexpr qint64 findingsFileLimit = qint64(1) << 30;

// Prints one accepted finding as a tab-separated line on stdout. The path is converted before the
// printf because displayPath sets escaped and lineMark reads it, and the order in which C++
// evaluates call arguments is not fixed.
void printAccepted(const Finding& finding)
{
    bool escaped = false;
    const std::string path = displayPath(finding.path, &escaped);
    std::printf("%s%s\t%s\t%s\t%s\n", lineMark(escaped), statusWord(finding.status), finding.digest.c_str(),
                finding.previousDigest.c_str(), path.c_str());
}

// Folds the accepted findings into the change part of the exit code. The bits are ORed, not added,
// so a status counts once however often it occurs: two New and one Changed give 1 | 4 = 5. An
// empty list gives 0.
int changeBits(const std::vector<Finding>& accepted)
{
    int code = 0;
    for (const Finding& finding : accepted) {
        switch (finding.status) {
        case FileStatus::New:
            code |= 1;
            break;
        case FileStatus::Deleted:
            code |= 2;
            break;
        case FileStatus::Changed:
            code |= 4;
            break;
        case FileStatus::Renamed:
            code |= 8;
            break;
        // The bit 16 is left out on purpose of telling codes apart: 16, 17 and 20, which the help
        // text gives to failures, all contain it, so no combination of change bits can be mistaken
        // for one of them.
        case FileStatus::Altered:
            code |= 64;
            break;
        // A Match has no change to report and adds no bit. There is no default label, so a
        // compiler that checks switches over enums can point at a status added later.
        case FileStatus::Match:
            break;
        }
    }
    return code;
}

// Works in a fixed order: arguments, signing key, findings, store, verification, accepting,
// signing. Whatever can be refused without the database is refused before it is opened, and a new
// check belongs at the earliest step that has what it needs.
int runAccept(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Accepts reviewed findings into the baseline. With --findings, takes the JSON that check --json wrote "
        "(all its findings, or those at or below the PATHs given), reads each file again and stores it only if it "
        "still has the digest and attributes the finding names; a Deleted finding's path must still be gone, a "
        "Renamed finding's old path too. Anything else is refused and named. Without --findings, accepts the "
        "files at PATH... as they are now (a path that is gone: its record becomes Deleted).\n"
        "Each accepted change is printed in the form of a status line and journaled as a scan's.\n"
        "Exit code: the sum of 1 New, 2 Deleted, 4 Changed, 8 Renamed, 64 Altered accepted, plus 32 when "
        "something was refused; 0 nothing to accept; 16 bad usage (a wrong passphrase among them); 17 database or "
        "findings file failure; 20 the baseline does not verify (--sign)."));
    addDatabaseOption(parser);
    addSignOptions(parser);
    parser.addOption(QCommandLineOption(QStringLiteral("findings"),
                                        QStringLiteral("The findings to accept, as check --json wrote them."),
                                        QStringLiteral("FILE")));
    parser.addPositionalArgument(QStringLiteral("PATH"),
                                 QStringLiteral("With --findings: accept only findings at or below these paths. "
                                                "Without: the files to accept as they are now."),
                                 QStringLiteral("[PATH...]"));
    // A code of zero or more ends the command with that code, success included; a negative one
    // means go on. readSigningKey and verifyBeforeSigning are used by the same convention.
    if (const int code = parseArguments(parser, QStringLiteral("accept"), arguments); code >= 0)
        return code;

    // The paths have two uses: with --findings they narrow the findings, and none given means all
    // of them; without it they are the files to accept, so at least one is needed.
    std::vector<std::string> paths;
    for (const QString& path : parser.positionalArguments())
        paths.push_back(absolutePath(toNativeBytes(path)));
    const bool reviewed = parser.isSet(QStringLiteral("findings"));
    if (!reviewed && paths.empty())
        return usageError(QStringLiteral("accept needs --findings FILE or at least one PATH"));

    // The key before anything is read: a wrong passphrase ends the command
    // with the database untouched.
    SigningKey signingKey;
    if (const int code = readSigningKey(parser, signingKey); code >= 0)
        return code;

    std::vector<Finding> findings;
    if (reviewed) {
        const QString name = parser.value(QStringLiteral("findings"));
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "veska-cli: cannot read the findings %s: %s\n", toUtf8(name).c_str(),
                         toUtf8(file.errorString()).c_str());
            return ExitCode::Database;
        }
        // Asks for one byte past the limit so that a file that is too large shows itself: one of
        // exactly 1073741824 bytes comes back at that size and passes, a longer one comes back
        // with 1073741825 and is refused. Without the extra byte the longer file would be cut and
        // look complete.
        const QByteArray text = file.read(findingsFileLimit + 1);
        if (text.size() > findingsFileLimit) {
            std::fprintf(stderr, "veska-cli: the findings %s are larger than any check writes\n", toUtf8(name).c_str());
            return ExitCode::Database;
        }
        std::string error;
        // The text is passed with its length, so a zero byte inside it does not end it early. No
        // value means the text cannot be used, and error then holds the reason; an empty list is a
        // valid result and is handled below.
        std::optional<std::vector<Finding>> parsed =
            parseFindingsJson(std::string(text.constData(), static_cast<std::size_t>(text.size())), error);
        if (!parsed) {
            std::fprintf(stderr, "veska-cli: the findings %s cannot be used: %s\n", toUtf8(name).c_str(),
                         error.c_str());
            return ExitCode::Database;
        }
        findings = findingsUnder(*parsed, paths);
        // Ends with 0 before any store is opened, so neither the baseline nor its signature is
        // touched when the file or the chosen paths hold no finding.
        if (findings.empty()) {
            std::printf("Nothing to accept: no finding%s\n",
                        paths.empty() ? "s in the file" : " under the paths given");
            return ExitCode::Success;
        }
    }

    // Accepting writes into a baseline that exists; it never makes one: a
    // missing file, a server without the schema or without this host is
    // refused as a reader refuses it.
    if (!openStore(parser, StoreAccess::ReadExisting))
        return ExitCode::Database;
    // The store opened for reading above was a temporary and is destroyed once its condition is
    // evaluated, so it is no longer held when this one is opened for writing.
    const std::unique_ptr<DataModel> store = openStore(parser, StoreAccess::Write);
    if (!store)
        return ExitCode::Database;
    // Has to come before the accepting: afterwards the baseline holds the new records, and the
    // state to be verified is gone.
    if (const int code = verifyBeforeSigning(*store, signingKey, "accept"); code >= 0)
        return code;

    // Both ways answer with an AcceptResult, so the reporting, signing and exit code below are
    // shared.
    const AcceptResult result = reviewed ? acceptFindings(*store, findings) : acceptAsRead(*store, paths);
    if (!reviewed)
        std::printf("Accepted as read now, without a review:\n");
    for (const Finding& finding : result.accepted)
        printAccepted(finding);
    for (const AcceptResult::Refusal& refusal : result.refused) {
        bool escaped = false;
        const std::string path = displayPath(refusal.path, &escaped);
        std::fprintf(stderr, "%sveska-cli: refused %s: %s\n", lineMark(escaped), path.c_str(), refusal.reason.c_str());
    }
    // A failed write outranks the change bits and returns before the signing, so a baseline whose
    // writing failed is not signed here.
    if (result.storeFailed) {
        std::fprintf(stderr, "veska-cli: writing the database failed: %s\n", store->errorMessage().c_str());
        return ExitCode::Database;
    }
    std::printf("Accepted: %zu, Already so: %zu, Refused: %zu\n", result.accepted.size(), result.unchanged,
                result.refused.size());
    // Signing comes last because the signature has to cover the records just accepted. If it
    // fails, the database code replaces the change bits, although the accepted lines have already
    // been printed.
    if (signingKey.given && !signAfter(*store, signingKey, "accept", stdout))
        return ExitCode::Database;
    // Refusals add their own bit to the changes: one Changed accepted and one finding refused give
    // 4 | 32 = 36. With nothing accepted and nothing refused the result is 0.
    return changeBits(result.accepted) | (result.refused.empty() ? 0 : ExitCode::NotReadOrWritten);
}

} // namespace

// Its exit code is a sum of bits, as scan's.
static const bool registeredAccept = registerCommand(
    {"accept", "Accept reviewed findings (or files as they are now) into the baseline.", runAccept, true});
