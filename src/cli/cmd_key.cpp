// veska-cli key: makes the key pair that signs a baseline, and names a public
// key by its fingerprint. The passphrase is asked on the terminal or read from
// a file only its owner can read, never taken as an argument.

#include "cli/command.h"
#include "cli/common.h"

#include "sign/keyfile.h"
#include "sign/keyfileio.h"
#include "sign/passphrase.h"
#include "sign/signing.h"

#include <QCommandLineParser>

#include <cstdio>
#include <string>

namespace {

// Used for help on stdout and for a missing action on stderr, so the stream is passed in. The exit
// codes in the text have to agree with what keyFailure returns.
void printKeyUsage(std::FILE* out)
{
    std::fprintf(out, "Usage: veska-cli key generate --out FILE [--passphrase-file FILE]\n"
                      "       veska-cli key fingerprint FILE.pub\n\n"
                      "generate makes an Ed25519 key pair: FILE holds the secret key, sealed with a\n"
                      "passphrase (mode 0600), FILE.pub the public key. The passphrase is asked twice on\n"
                      "the terminal, or read from the first line of --passphrase-file, which only its\n"
                      "owner may read. Neither file may exist. Prints the key's fingerprint and both paths.\n"
                      "fingerprint prints the fingerprint of a public key file.\n\n"
                      "Exit codes: 0 done, 16 bad usage (an existing file, an empty passphrase, a\n"
                      "passphrase file others may read), 17 a file that cannot be read or written.\n");
}

// A path as messages and listings show it, and the mark its line needs.
struct ShownPath
{
    // The path in its display form, for printing only; files are opened with the original bytes.
    std::string text;
    // Whether text differs from the path by escaping, in which case lineMark has to start the
    // line.
    bool escaped = false;
};

// Keeps the text and its flag together, so that a caller with several paths cannot mark a line
// with another path's flag.
ShownPath shownPath(const std::string& path)
{
    ShownPath shown;
    shown.text = displayPath(path, &shown.escaped);
    return shown;
}

// Reports a key file's or passphrase's problem and answers the exit code: what
// the user chose or can change is bad usage, a file that fails is 17.
int keyFailure(const char* what, const std::string& path, const signing::KeyError& error)
{
    using signing::KeyProblem;
    // The path and the message are escaped separately, since either may hold bytes that would
    // break the line; one of them being escaped is enough to mark it.
    const ShownPath shown = shownPath(path);
    bool messageEscaped = false;
    const std::string message = displayPath(error.message, &messageEscaped);
    // An empty path stands for a problem that belongs to no file, such as a passphrase typed on
    // the terminal; the message then leaves the name out.
    if (path.empty())
        std::fprintf(stderr, "%sveska-cli key: %s: %s\n", lineMark(messageEscaped), what, message.c_str());
    else
        std::fprintf(stderr, "%sveska-cli key: %s %s: %s\n", lineMark(shown.escaped || messageEscaped), what,
                     shown.text.c_str(), message.c_str());
    switch (error.problem) {
    case KeyProblem::Exists:
    case KeyProblem::UnsafePermissions:
    case KeyProblem::EmptyPassphrase:
    case KeyProblem::PassphraseTooLong:
    case KeyProblem::PassphrasesDiffer:
    case KeyProblem::NoTerminal:
    case KeyProblem::Interrupted:
        return ExitCode::Usage;
    // Any problem not listed above counts as a file failure, and so does a KeyProblem added later
    // until it gets a case of its own.
    default:
        return ExitCode::Database;
    }
}

// Makes the key pair in an order that spares the user: arguments first, then whether the files
// exist, then the passphrase, and only then the key. Nothing is printed on stdout until both files
// are made.
int runGenerate(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Makes an Ed25519 key pair: FILE (the secret key, sealed with a "
                                                    "passphrase) and FILE.pub (the public key)."));
    parser.addOption(QCommandLineOption(QStringLiteral("out"),
                                        QStringLiteral("The secret key file to create; the public key goes to "
                                                       "FILE.pub. Neither may exist."),
                                        QStringLiteral("FILE")));
    parser.addOption(QCommandLineOption(QStringLiteral("passphrase-file"),
                                        QStringLiteral("Read the passphrase from the first line of FILE (readable by "
                                                       "its owner only) instead of asking on the terminal."),
                                        QStringLiteral("FILE")));
    if (const int code = parseArguments(parser, QStringLiteral("key generate"), arguments); code >= 0)
        return code;
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("key generate takes no arguments: ") +
                          parser.positionalArguments().join(QLatin1Char(' ')));
    if (!parser.isSet(QStringLiteral("out")))
        return usageError(QStringLiteral("key generate needs --out FILE"));
    const std::string secretPath = toNativeBytes(parser.value(QStringLiteral("out")));
    // isSet is true for --out with an empty value as well, so the name itself has to be tested.
    // Otherwise the public path would be derived from nothing.
    if (secretPath.empty())
        return usageError(QStringLiteral("--out needs a file name"));
    const std::string publicPath = signing::publicKeyPath(secretPath);
    // Refused before the passphrase is asked: an answer must not be typed in vain.
    for (const std::string& path : {secretPath, publicPath}) {
        // Either file is enough to refuse, and the message names the first one found. Testing only
        // the secret path would let the passphrase be asked although the public file is in the
        // way.
        if (signing::entryExists(path))
            return keyFailure("refusing to overwrite", path,
                              signing::keyError(signing::KeyProblem::Exists, "it already exists"));
    }

    signing::Passphrase passphrase;
    if (parser.isSet(QStringLiteral("passphrase-file"))) {
        const std::string passphrasePath = toNativeBytes(parser.value(QStringLiteral("passphrase-file")));
        // A KeyError tests true when something failed, so this branch is the failure and the code
        // after it the success.
        if (const signing::KeyError error = signing::Passphrase::fromFile(passphrasePath, passphrase))
            return keyFailure("passphrase file", passphrasePath, error);
        // Reading a file whose first line is empty is no error to fromFile, so emptiness is tested
        // here and reported as the user's to mend, with the usage code.
        if (passphrase.empty())
            return keyFailure("passphrase file", passphrasePath,
                              signing::keyError(signing::KeyProblem::EmptyPassphrase,
                                                "its first line is empty; an empty passphrase protects nothing"));
    } else if (const signing::KeyError error = signing::Passphrase::newFromTerminal(passphrase)) {
        // The empty path tells keyFailure that there is no file to name.
        return keyFailure("passphrase", std::string(), error);
    }

    // Filled by generateKeyFiles through the pointer passed below, and used for the fingerprint
    // only after that call succeeded. The braces start it zeroed.
    signing::PublicKey made{};
    if (const signing::KeyError error =
            signing::generateKeyFiles(secretPath, publicPath, passphrase, signing::defaultKdfLimits(), &made))
        return keyFailure("cannot make the key", secretPath, error);
    // The passphrase has done its work once the files exist; the lines below need only the public
    // key and the paths, so it is not kept while they are printed.
    passphrase.clear();

    const ShownPath secretShown = shownPath(secretPath);
    const ShownPath publicShown = shownPath(publicPath);
    // Each result is a line of label, tab and value, and each path line carries its own mark: an
    // escaped secret path does not by itself mark the fingerprint line.
    std::printf("fingerprint\t%s\n", signing::fingerprint(made).c_str());
    std::printf("%ssecret\t%s\n", lineMark(secretShown.escaped), secretShown.text.c_str());
    std::printf("%spublic\t%s\n", lineMark(publicShown.escaped), publicShown.text.c_str());
    return ExitCode::Success;
}

// Needs only the public file: no passphrase is asked and the secret key is not opened.
int runFingerprint(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prints the fingerprint of a public key file."));
    parser.addPositionalArgument(QStringLiteral("FILE.pub"), QStringLiteral("The public key file."));
    if (const int code = parseArguments(parser, QStringLiteral("key fingerprint"), arguments); code >= 0)
        return code;
    if (parser.positionalArguments().size() != 1)
        return usageError(QStringLiteral("key fingerprint takes one public key file"));
    const std::string path = toNativeBytes(parser.positionalArguments().constFirst());
    signing::PublicKey key{};
    // Loading comes before any output, so a file that cannot be used leaves stdout empty and a
    // script does not take a message for a fingerprint.
    if (const signing::KeyError error = signing::loadPublicKey(path, key))
        return keyFailure("cannot read the public key", path, error);
    std::printf("%s\n", signing::fingerprint(key).c_str());
    return ExitCode::Success;
}

// Chooses the action by the first argument and gives the rest to that action's own parser. So "key
// --help" is answered here, while in "key generate --help" the option goes to the parser in
// runGenerate.
int runKey(const QStringList& arguments)
{
    if (arguments.isEmpty()) {
        printKeyUsage(stderr);
        return ExitCode::Usage;
    }
    // A copy, because takeFirst removes the action from the list and arguments is const. takeFirst
    // must not be called on an empty list, which the test above rules out.
    QStringList rest = arguments;
    const QString action = rest.takeFirst();
    if (action == QLatin1String("--help") || action == QLatin1String("-h")) {
        printKeyUsage(stdout);
        return ExitCode::Success;
    }
    if (action == QLatin1String("generate"))
        return runGenerate(rest);
    if (action == QLatin1String("fingerprint"))
        return runFingerprint(rest);
    usageError(QStringLiteral("key: unknown action '%1' (generate or fingerprint)").arg(action));
    return ExitCode::Usage;
}

} // namespace

VESKA_REGISTER_COMMAND("key", "Make a signing key pair, or print a public key's fingerprint.", runKey);
