// veska-cli verify: recomputes the baseline's root and its journal's chain and
// checks the latest signature with a public key, naming each cause that does
// not hold.

#include "cli/command.h"
#include "cli/common.h"
#include "cli/sealing.h"
#include "sign/baselineseal.h"
#include "store/datamodel.h"

#include <QCommandLineParser>

#include <cstdio>

namespace {

// Usage is settled first, then the key is read, then the store opened, so a bad command line ends
// with 16 before the key or the database is touched. The check itself is left to
// signing::checkBaseline; this function turns its result into text and an exit code. Standard
// output gets lines only when everything holds; causes go to standard error.
int runVerify(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Verifies the baseline: recomputes its root (every record, the stored roots and rules, the scans and the "
        "journal's head) and the journal's chain, and checks the latest signature with the public key. Prints the "
        "root and the signature's time, scan and key when all holds; otherwise names each cause on standard error: "
        "a broken journal entry, records, roots or rules, or scans that differ from the signed ones, changes made "
        "after the signature, a signature of another key or one that does not verify, a key or a root other than "
        "the one expected.\n"
        "Exit code: 0 verified; 20 does not hold; 16 bad usage; 17 the database or the key cannot be read."));
    addDatabaseOption(parser);
    addKeyOption(parser);
    parser.addOption(QCommandLineOption(QStringLiteral("expect-key"),
                                        QStringLiteral("The fingerprint the public key must have (as veska-cli key "
                                                       "fingerprint prints it): a key file replaced along with the "
                                                       "database is refused."),
                                        QStringLiteral("FINGERPRINT")));
    parser.addOption(QCommandLineOption(QStringLiteral("expect"),
                                        QStringLiteral("The root the baseline must have (as verify or a signed scan "
                                                       "printed it): an older signed copy is refused."),
                                        QStringLiteral("ROOT")));
    // The test is >= 0, not > 0: --help answers Success, which is 0, and must leave here too,
    // while -1 means go on. Coming before the --key test, it lets --help work without a key.
    if (const int code = parseArguments(parser, QStringLiteral("verify"), arguments); code >= 0)
        return code;
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("verify takes no arguments: ") +
                          parser.positionalArguments().join(QLatin1Char(' ')));
    if (!parser.isSet(QStringLiteral("key")))
        return usageError(QStringLiteral("verify needs --key FILE.pub"));
    signing::SealExpectations expected;
    // An option that was not given leaves its field empty.
    expected.fingerprint = toNativeBytes(parser.value(QStringLiteral("expect-key")));
    expected.root = toNativeBytes(parser.value(QStringLiteral("expect")));
    // Asks isSet, not whether the value is empty: --expect "" (say, from an unset shell variable)
    // has size 0 and ends as bad usage instead of running as if no root were expected.
    if (parser.isSet(QStringLiteral("expect")) && expected.root.size() != 64)
        return usageError(QStringLiteral("--expect needs a root of 64 hexadecimal digits"));
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (parser.isSet(QStringLiteral("expect-key")) && expected.fingerprint.rfind("SHA256:", 0) != 0)
        return usageError(QStringLiteral("--expect-key needs a fingerprint SHA256:..."));

    VerifyingKey key;
    if (const int code = readVerifyingKey(parser, key, "verify"); code >= 0)
        return code;
    // openStore has already printed the reason when it answers null.
    const std::unique_ptr<DataModel> store = openStore(parser, StoreAccess::ReadExisting);
    if (!store)
        return ExitCode::Database;
    const signing::SealCheck check = signing::checkBaseline(*store, key.key, expected);
    for (const signing::SealFinding& finding : check.findings)
        std::fprintf(stderr, "%sveska-cli: verify: %s\n", lineMark(finding.escaped), finding.message.c_str());
    // Tested before holds(): when reading failed, the code is 17 even if other findings were
    // printed, so 20 keeps meaning a baseline that was read and does not hold.
    if (check.has(signing::SealProblem::ReadFailed))
        return ExitCode::Database;
    if (!check.holds())
        return ExitCode::NotVerified;
    // Dereferenced only after holds(); a result that holds must carry a signature.
    const BaselineSignature& signature = *check.signature;
    std::printf("root\t%s\n", check.root.c_str());
    // The time is escaped because a line break or tab in it would break the tab-separated line.
    std::printf("signed\t%s\tscan %lld\t%s\n", displayPath(signature.time).c_str(),
                static_cast<long long>(signature.scan), signature.fingerprint.c_str());
    return ExitCode::Success;
}

} // namespace

// The macro leaves exitCodeIsBits false, so 20 stands as a plain code, not as 16 + 4.
VESKA_REGISTER_COMMAND("verify", "Verify the baseline's signature, journal and root with a public key.", runVerify);
