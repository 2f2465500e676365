/*
 * Wraps a command that works on the baseline store in signature checks before it and a new
 * signature after it. The options are first turned into a VerifyingKey or a SigningKey, whose
 * given flag then decides whether the checks do anything. The steps that answer an int use -1 for
 * "go on"; another value is an exit code with which the command has to end. When signing, the
 * order is readSigningKey, verifyBeforeSigning, the command's own writes, then signAfter: a check
 * made later would measure the old signature against content already changed.
 */
#include "cli/sealing.h"

#include "cli/command.h"
#include "cli/common.h"
#include "sign/baselineseal.h"
#include "sign/keyfile.h"
#include "sign/passphrase.h"
#include "store/datamodel.h"

#include <cstdio>

namespace {

// A key file's or passphrase's problem on standard error, and its exit code:
// what the user chose or typed is bad usage (a wrong passphrase among them),
// a file that cannot be read or is damaged is 17.
int keyFailure(const char* command, const char* what, const std::string& path, const signing::KeyError& error)
{
    using signing::KeyProblem;
    // One flag for each text, joined in lineMark, so that the line is marked whichever of the two
    // was escaped.
    bool pathEscaped = false;
    const std::string shown = displayPath(path, &pathEscaped);
    bool messageEscaped = false;
    const std::string message = displayPath(error.message, &messageEscaped);
    std::fprintf(stderr, "%sveska-cli: %s: %s %s: %s\n", lineMark(pathEscaped || messageEscaped), command, what,
                 shown.c_str(), message.c_str());
    // A problem not listed falls to the default, so a new KeyProblem that stems from what the user
    // chose or typed has to be added to the cases above it.
    switch (error.problem) {
    case KeyProblem::UnsafePermissions:
    case KeyProblem::EmptyPassphrase:
    case KeyProblem::PassphraseTooLong:
    case KeyProblem::NoTerminal:
    case KeyProblem::Interrupted:
    case KeyProblem::WrongPassphrase:
        return ExitCode::Usage;
    default:
        return ExitCode::Database;
    }
}

// Only prints, one line per finding in the order of the check. The callers choose the exit code
// and add the closing "refused" line themselves.
void reportFindings(const signing::SealCheck& check, const char* command)
{
    for (const signing::SealFinding& finding : check.findings) {
        // Messages are made of escaped names and plain words: one line each.
        std::fprintf(stderr, "%sveska-cli: %s: %s\n", lineMark(finding.escaped), command, finding.message.c_str());
    }
}

// A check that found the store unreadable says nothing of the baseline.
bool unreadable(const signing::SealCheck& check)
{
    // True even when other findings stand beside the failed read, so the callers answer Database
    // rather than NotVerified in that case.
    return check.has(signing::SealProblem::ReadFailed);
}

} // namespace

// The option's name is written again in readVerifyingKey. The two strings must stay equal, or
// --key would be accepted and then ignored.
void addKeyOption(QCommandLineParser& parser)
{
    parser.addOption(QCommandLineOption(QStringLiteral("key"),
                                        QStringLiteral("First verify the baseline's signature, its journal and its "
                                                       "root with this public key; refuse (exit 20) if they do not "
                                                       "hold."),
                                        QStringLiteral("FILE.pub")));
}

// As with --key, readSigningKey looks both names up by the same strings. The rule that
// --passphrase-file needs --sign is not known to the parser; readSigningKey enforces it.
void addSignOptions(QCommandLineParser& parser)
{
    parser.addOption(QCommandLineOption(
        QStringLiteral("sign"),
        QStringLiteral("Sign the baseline with this secret key once done. Its passphrase is checked before anything "
                       "else, and the baseline's signature and journal are verified with it before anything is "
                       "written: one that does not hold is refused (exit 20)."),
        QStringLiteral("FILE")));
    parser.addOption(QCommandLineOption(QStringLiteral("passphrase-file"),
                                        QStringLiteral("With --sign: read the passphrase from the first line of FILE "
                                                       "(readable by its owner only) instead of asking on the "
                                                       "terminal."),
                                        QStringLiteral("FILE")));
}

int readVerifyingKey(const QCommandLineParser& parser, VerifyingKey& key, const char* command)
{
    // Without --key the struct keeps given == false, which makes verifyFirst let the command
    // through.
    if (!parser.isSet(QStringLiteral("key")))
        return -1;
    // Set before the key is loaded, so given alone does not mean that key.key is usable: only an
    // answer of -1 does.
    key.given = true;
    key.path = toNativeBytes(parser.value(QStringLiteral("key")));
    if (key.path.empty())
        return usageError(QStringLiteral("--key needs a public key file"));
    // A KeyError tests true when there is a problem, so the body is the failure path.
    if (const signing::KeyError error = signing::loadPublicKey(key.path, key.key))
        return keyFailure(command, "cannot read the public key", key.path, error);
    return -1;
}

// Has three outcomes: -1 when the baseline holds or no key was given, Database when the store
// could not be read, NotVerified otherwise. Unlike verifyBeforeSigning it makes no exception for a
// baseline that is merely unsigned.
int verifyFirst(DataModel& store, const VerifyingKey& key, const char* command)
{
    if (!key.given)
        return -1;
    const signing::SealCheck check = signing::checkBaseline(store, key.key, signing::SealExpectations());
    if (check.holds())
        return -1;
    reportFindings(check, command);
    if (unreadable(check))
        return ExitCode::Database;
    std::fprintf(stderr, "veska-cli: %s: refused: the baseline does not verify\n", command);
    return ExitCode::NotVerified;
}

// Goes from the options to the sealed key file, then to the passphrase, and last to the opened
// key. On failure it answers keyFailure's or usageError's code, and key.key must not be used.
int readSigningKey(const QCommandLineParser& parser, SigningKey& key)
{
    if (!parser.isSet(QStringLiteral("sign"))) {
        // Refused rather than ignored: a script that lost its --sign would otherwise finish
        // without signing and without a word.
        if (parser.isSet(QStringLiteral("passphrase-file")))
            return usageError(QStringLiteral("--passphrase-file is for --sign"));
        return -1;
    }
    key.given = true;
    key.path = toNativeBytes(parser.value(QStringLiteral("sign")));
    if (key.path.empty())
        return usageError(QStringLiteral("--sign needs a secret key file"));
    // The file is checked before a passphrase is asked: an answer must not be
    // typed for a file that cannot serve.
    signing::SealedKey sealed;
    if (const signing::KeyError error = signing::readSealedKey(key.path, sealed))
        return keyFailure("sign", "cannot use the secret key", key.path, error);
    signing::Passphrase passphrase;
    if (parser.isSet(QStringLiteral("passphrase-file"))) {
        const std::string passphrasePath = toNativeBytes(parser.value(QStringLiteral("passphrase-file")));
        if (const signing::KeyError error = signing::Passphrase::fromFile(passphrasePath, passphrase))
            return keyFailure("sign", "passphrase file", passphrasePath, error);
    } else {
        bool escaped = false;
        // The path is escaped here too, so that a line break in a file name cannot split the
        // prompt.
        const std::string prompt = "Passphrase for " + displayPath(key.path, &escaped) + ": ";
        if (const signing::KeyError error = signing::Passphrase::fromTerminal(prompt.c_str(), passphrase))
            return keyFailure("sign", "passphrase for", key.path, error);
    }
    const signing::KeyError error = signing::unsealKey(sealed, passphrase, key.key);
    // Cleared before the error is looked at, so that success and failure both drop the passphrase
    // as soon as unsealKey is done with it.
    passphrase.clear();
    if (error)
        return keyFailure("sign", "cannot open the secret key", key.path, error);
    return -1;
}

int verifyBeforeSigning(DataModel& store, const SigningKey& key, const char* command)
{
    if (!key.given)
        return -1;
    // The public half of the signing key is used, so the signature in place is measured against
    // the key that is about to replace it.
    const signing::SealCheck check = signing::checkBaseline(store, key.key.publicKey(), signing::SealExpectations());
    if (check.holds())
        return -1;
    // Tested before reportFindings, so that a first signing prints this one notice instead of a
    // list of findings.
    if (check.onlyUnsigned()) {
        std::fprintf(stderr, "veska-cli: %s: the baseline holds no signature yet: it is signed for the first time\n",
                     command);
        return -1;
    }
    // A database older than signatures was brought to the current schema when
    // it was opened for writing; one read as it is cannot be signed.
    reportFindings(check, command);
    if (unreadable(check))
        return ExitCode::Database;
    std::fprintf(stderr, "veska-cli: %s: refused: the baseline does not verify, and is not signed again\n", command);
    return ExitCode::NotVerified;
}

// Does not look at key.given: call it only when a key was given and both readSigningKey and
// verifyBeforeSigning answered -1. It leaves the exit code to the caller, who must not drop a
// false answer, since the command's own changes may already be stored by then.
bool signAfter(DataModel& store, const SigningKey& key, const char* command, std::FILE* out)
{
    const signing::SealMade made = signing::signBaseline(store, key.key);
    if (!made.ok) {
        bool escaped = false;
        const std::string reason = displayPath(made.error, &escaped);
        std::fprintf(stderr, "%sveska-cli: %s: the baseline was not signed: %s\n", lineMark(escaped), command,
                     reason.c_str());
        return false;
    }
    // The caller picks the stream, because standard output may be carrying a listing or JSON that
    // this line would break.
    std::fprintf(out, "Signed: root %s, by %s\n", made.signature.root.c_str(), made.signature.fingerprint.c_str());
    return true;
}
