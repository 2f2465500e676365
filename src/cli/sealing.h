#pragma once

// The signed baseline on the command line: --key FILE.pub, which makes a
// command check the baseline's signature before it reads anything else, and
// --sign FILE, which makes a scan or an accept check it before and sign the
// result after (sign/baselineseal.h).

#include "sign/signing.h"

#include <QCommandLineParser>

#include <string>

class DataModel;

// --key FILE.pub: verify the baseline with this public key first.
void addKeyOption(QCommandLineParser& parser);
// --sign FILE and --passphrase-file FILE.
void addSignOptions(QCommandLineParser& parser);

// The public key of --key, read before the store is opened.
struct VerifyingKey
{
    bool given = false;
    std::string path;
    signing::PublicKey key{};
};
// Reads --key when given. Answers -1 to go on, or the exit code (the reason on
// standard error).
int readVerifyingKey(const QCommandLineParser& parser, VerifyingKey& key, const char* command);
// With a key given, checks the baseline and refuses (ExitCode::NotVerified,
// each cause on standard error) one that does not hold. -1 to go on.
int verifyFirst(DataModel& store, const VerifyingKey& key, const char* command);

// The secret key of --sign, opened with its passphrase (--passphrase-file, or
// asked on the terminal) before the store is opened: a wrong passphrase ends
// the command with nothing read or written.
struct SigningKey
{
    bool given = false;
    std::string path;
    signing::SecretKey key;
};
int readSigningKey(const QCommandLineParser& parser, SigningKey& key);
// Checks the baseline against the signing key's own public key before the
// command changes it: -1 to go on, or ExitCode::NotVerified. An unsigned
// baseline passes, and standard error says it is signed a first time.
int verifyBeforeSigning(DataModel& store, const SigningKey& key, const char* command);
// Signs the baseline as the command left it and prints the root on out.
// Answers true when the signature was stored (else the reason is on standard error).
bool signAfter(DataModel& store, const SigningKey& key, const char* command, std::FILE* out);
