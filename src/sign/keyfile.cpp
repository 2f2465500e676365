/*
 * Creates, reads and opens the text files that hold an Ed25519 key pair. Making one draws a random
 * seed, derives a box key from the passphrase with Argon2id, seals the seed under it and writes
 * the secret and the public file. Reading goes the other way: splitLines checks the fixed order of
 * lines, the values are decoded, and unsealKey derives the same box key again to open the seed.
 * The limits, salt and nonce travel in the secret file, so the passphrase is all that must be
 * supplied. Functions that touch libsodium first, before any key work, ask sodiumReady.
 */
#include "sign/keyfile.h"

#include "sign/keyfileio.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace signing {

namespace {

// libsodium takes the salt and the nonce as bare pointers without a length, so an array of the
// wrong size would be read past its end. These assertions turn that into a compile error.
static_assert(sizeof(SealedKey::salt) == crypto_pwhash_SALTBYTES, "salt size");
static_assert(sizeof(SealedKey::nonce) == crypto_secretbox_NONCEBYTES, "nonce size");
static_assert(sizeof(SealedKey::sealed) == SeedBytes + crypto_secretbox_MACBYTES, "sealed seed size");
// Argon2 mixes the output length into its result, so a box key of another size would differ for
// the same passphrase, and existing files would no longer open.
static_assert(crypto_secretbox_KEYBYTES == 32, "box key size");

const char SecretMagic[] = "veska-secret-key";
const char PublicMagic[] = "veska-public-key";
const char Version[] = "1";
const char Algorithm[] = "ed25519";
const char Kdf[] = "argon2id13";
// Both files hold a few hundred bytes; anything much larger is not one of them.
constexpr std::size_t MaxFileBytes = 16384;

std::string base64(const unsigned char* bytes, std::size_t size)
{
    // The encoded length counts the closing null byte: 16 bytes need 24 characters and so a buffer
    // of 25. The string is then built up to that null.
    std::vector<char> text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    return std::string(text.data());
}

// Whether text is the base64 of exactly size bytes, and nothing else.
bool fromBase64(const std::string& text, unsigned char* bytes, std::size_t size)
{
    std::size_t length = 0;
    const char* end = nullptr;
    // Each test catches something else. The call fails on more than size bytes or on bad padding;
    // the length finds too few bytes; and since libsodium stops at a foreign character without
    // failing when given an end pointer, the last test finds text left over. On failure bytes may
    // be partly written.
    return sodium_base642bin(bytes, size, text.data(), text.size(), nullptr, &length, &end,
                             sodium_base64_VARIANT_ORIGINAL) == 0 &&
           length == size && end == text.data() + text.size();
}

std::string sha256Base64(const std::string& text)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return base64(digest, sizeof digest);
}

// Both bounds are inclusive. The same range holds for making and for opening a key, so what
// generateKeyFiles accepts can be read back, and a file cannot demand more memory or time than the
// maximum.
bool withinLimits(const KdfLimits& limits)
{
    const KdfLimits low = minimumKdfLimits();
    const KdfLimits high = maximumKdfLimits();
    return limits.ops >= low.ops && limits.ops <= high.ops && limits.mem >= low.mem && limits.mem <= high.mem;
}

std::string limitsText(const KdfLimits& limits)
{
    // This text goes into the kdf line as well as into messages, and parseKdf expects exactly this
    // form.
    return "ops=" + std::to_string(limits.ops) + " mem=" + std::to_string(limits.mem);
}

KeyError limitsRefused(const KdfLimits& limits)
{
    const KdfLimits low = minimumKdfLimits();
    const KdfLimits high = maximumKdfLimits();
    return keyError(KeyProblem::UnsupportedParameters, "password hashing limits " + limitsText(limits) +
                                                           " are outside those accepted (" + limitsText(low) + " to " +
                                                           limitsText(high) + ")");
}

// A decimal number with no sign, no blank and no leading zero.
bool parseNumber(const std::string& text, unsigned long long& value)
{
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum below
    // cannot overflow. "0" passes and "007" does not, which leaves one spelling for each number.
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0'))
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    return true;
}

// One line of a key file: its name, its value, and where it began.
struct Line
{
    std::string name;
    std::string value;
    std::size_t offset = 0;
};

// Splits content into the lines named, in this order, after the magic line.
// The magic line and its version are checked first, so that another kind of
// file, or a later version whose lines differ, is named as such rather than
// as damaged.
KeyError splitLines(const std::string& content, const char* magic, const char* otherMagic, const char* kind,
                    const std::vector<const char*>& names, std::vector<Line>& lines)
{
    const std::string magicSpace = std::string(magic) + ' ';
    const std::size_t firstEnd = content.find('\n');
    const std::string first = content.substr(0, firstEnd);
    if (content.empty())
        return keyError(KeyProblem::Truncated, "the file is empty");
    if (first.compare(0, magicSpace.size(), magicSpace) != 0) {
        // A file cut off after "veska-sec" is still a beginning of the magic line, so it is called
        // truncated rather than a file of another kind.
        if (firstEnd == std::string::npos && magicSpace.compare(0, first.size(), first) == 0)
            return keyError(KeyProblem::Truncated, "the file ends inside its first line");
        if (first.compare(0, std::strlen(otherMagic), otherMagic) == 0)
            return keyError(KeyProblem::NotAKeyFile, std::string("not a ") + kind + " file, but a " +
                                                         (kind[0] == 's' ? "public" : "secret") + " key file");
        return keyError(KeyProblem::NotAKeyFile,
                        std::string("not a ") + kind + " file (its first line is not \"" + magic + " VERSION\")");
    }
    // Without its newline the version may itself be cut short: "1" could be the start of "12". So
    // this is settled before the version is compared.
    if (firstEnd == std::string::npos)
        return keyError(KeyProblem::Truncated, "the file ends inside its first line");
    const std::string version = first.substr(magicSpace.size());
    // The text is compared, not the number: "2" is a version not supported, while "01" or "x" is
    // no version number at all and counts as damage.
    if (version != Version) {
        unsigned long long number = 0;
        if (!parseNumber(version, number))
            return keyError(KeyProblem::Damaged, "its first line holds no version number");
        return keyError(KeyProblem::UnsupportedVersion,
                        std::string(kind) + " file version " + version + "; this program reads version " + Version);
    }
    std::size_t at = firstEnd + 1;
    lines.clear();
    for (const char* name : names) {
        const std::size_t lineNumber = lines.size() + 2;
        if (at >= content.size())
            return keyError(KeyProblem::Truncated,
                            "the file ends before its line " + std::to_string(lineNumber) + " (\"" + name + "\")");
        const std::size_t end = content.find('\n', at);
        if (end == std::string::npos)
            return keyError(KeyProblem::Truncated,
                            "the file ends inside its line " + std::to_string(lineNumber) + " (\"" + name + "\")");
        const std::string text = content.substr(at, end - at);
        // Splits at the first space only, so a value may hold spaces, as the kdf line's does. A
        // missing space is refused below, but an empty value after one passes and is left to the
        // code that reads that value.
        const std::size_t space = text.find(' ');
        Line line;
        line.name = text.substr(0, space);
        line.value = space == std::string::npos ? std::string() : text.substr(space + 1);
        line.offset = at;
        if (line.name != name || space == std::string::npos)
            return keyError(KeyProblem::Damaged,
                            "line " + std::to_string(lineNumber) + " is not its \"" + name + " VALUE\" line");
        lines.push_back(std::move(line));
        at = end + 1;
    }
    // For the secret file this also means that nothing can stand after the check line, where its
    // digest would not cover it.
    if (at != content.size())
        return keyError(KeyProblem::Damaged, "text follows its last line");
    return KeyError();
}

KeyError checkAlgorithm(const std::string& value)
{
    if (value != Algorithm)
        return keyError(KeyProblem::UnsupportedParameters,
                        "signature algorithm \"" + value + "\"; this program uses " + Algorithm);
    return KeyError();
}

KeyError parseKdf(const std::string& value, KdfLimits& limits)
{
    const std::string prefix = std::string(Kdf) + " ops=";
    if (value.compare(0, prefix.size(), prefix) != 0) {
        if (value.compare(0, std::strlen(Kdf) + 1, std::string(Kdf) + ' ') != 0)
            return keyError(KeyProblem::UnsupportedParameters,
                            "password hashing \"" + value.substr(0, value.find(' ')) + "\"; this program uses " + Kdf);
        return keyError(KeyProblem::Damaged, "its kdf line is malformed");
    }
    // In "argon2id13 ops=3 mem=268435456" the prefix is 15 characters long and " mem=" is found at
    // 16, which leaves "3" for ops and the text from 21 on for mem. Anything after the last digit
    // makes parseNumber fail.
    const std::size_t memAt = value.find(" mem=", prefix.size());
    unsigned long long ops = 0;
    unsigned long long mem = 0;
    if (memAt == std::string::npos || !parseNumber(value.substr(prefix.size(), memAt - prefix.size()), ops) ||
        !parseNumber(value.substr(memAt + 5), mem))
        return keyError(KeyProblem::Damaged, "its kdf line is malformed");
    limits.ops = ops;
    limits.mem = static_cast<std::size_t>(mem);
    // mem is compared at its full 64 bits first. Where size_t has 32 bits, 4362076160 would shrink
    // to 67108864 and could pass withinLimits as a value the file does not state.
    if (mem > maximumKdfLimits().mem || !withinLimits(limits))
        return limitsRefused(KdfLimits{ops, static_cast<std::size_t>(mem)});
    return KeyError();
}

// The box key crypto_pwhash derives from passphrase, into key.
KeyError deriveBoxKey(const Passphrase& passphrase, const unsigned char* salt, const KdfLimits& limits,
                      SecureBytes& key)
{
    key = SecureBytes(crypto_secretbox_KEYBYTES);
    if (!key.isValid() || !passphrase.isValid())
        return keyError(KeyProblem::NoMemory, "no locked memory for the key");
    // The same passphrase, salt and limits give the same key again; a change in one of them gives
    // another key and no error here. A failure is taken as memory refused, and the shift turns
    // bytes into MiB: 268435456 becomes 256.
    if (crypto_pwhash(key.data(), key.size(), reinterpret_cast<const char*>(passphrase.data()), passphrase.size(), salt,
                      limits.ops, limits.mem, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return keyError(KeyProblem::NoMemory, "the password hashing could not have its " +
                                                  std::to_string(limits.mem >> 20) + " MiB of memory");
    return KeyError();
}

} // namespace

KdfLimits defaultKdfLimits()
{
    // Each secret file records the limits it was made with, so changing these affects new keys
    // only.
    return KdfLimits{crypto_pwhash_argon2id_OPSLIMIT_MODERATE, crypto_pwhash_argon2id_MEMLIMIT_MODERATE};
}

KdfLimits minimumKdfLimits()
{
    // Raising this minimum, or lowering the maximum below, would shut out existing files whose
    // limits then fall outside the range.
    return KdfLimits{crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE, crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE};
}

KdfLimits maximumKdfLimits()
{
    constexpr unsigned long long highestMem = 4ULL << 30;
    // A 32-bit process cannot even ask for 4 GiB.
    const std::size_t mem =
        highestMem > crypto_pwhash_argon2id_MEMLIMIT_MAX ? crypto_pwhash_argon2id_MEMLIMIT_MAX : highestMem;
    return KdfLimits{64, mem};
}

std::string publicKeyPath(const std::string& secretPath)
{
    return secretPath + ".pub";
}

// All refusals and all key work come before the first write, so an error up to there leaves no
// file behind. The public key goes to made, which may be null, only after both files are written.
KeyError generateKeyFiles(const std::string& secretPath, const std::string& publicPath, const Passphrase& passphrase,
                          const KdfLimits& limits, PublicKey* made)
{
    if (!sodiumReady())
        return keyError(KeyProblem::NoMemory, "libsodium could not start");
    if (passphrase.empty())
        return keyError(KeyProblem::EmptyPassphrase, "an empty passphrase protects nothing");
    if (!withinLimits(limits))
        return limitsRefused(limits);
    // Refused before the secret file is written, so that nothing is made in vain.
    if (entryExists(publicPath))
        return keyError(KeyProblem::Exists, "the public key file already exists; a key file is never overwritten");

    SecureBytes seed(SeedBytes);
    if (!seed.isValid())
        return keyError(KeyProblem::NoMemory, "no locked memory for the key");
    randombytes_buf(seed.data(), seed.size());
    const SecretKey key = SecretKey::fromSeed(seed.data());
    if (key.isNull())
        return keyError(KeyProblem::NoMemory, "no locked memory for the key");

    SealedKey sealed;
    sealed.limits = limits;
    sealed.publicKey = key.publicKey();
    randombytes_buf(sealed.salt.data(), sealed.salt.size());
    randombytes_buf(sealed.nonce.data(), sealed.nonce.size());
    SecureBytes boxKey;
    if (KeyError error = deriveBoxKey(passphrase, sealed.salt.data(), limits, boxKey))
        return error;
    // Only the seed is sealed, because SecretKey::fromSeed can make the whole key from it again,
    // as unsealKey does.
    crypto_secretbox_easy(sealed.sealed.data(), seed.data(), seed.size(), sealed.nonce.data(), boxKey.data());
    boxKey.wipe();
    seed.wipe();

    // The lines must keep the names and order that readSealedKey passes to splitLines, each closed
    // by a newline, the last one included.
    std::string secretText = std::string(SecretMagic) + ' ' + Version + '\n';
    secretText += std::string("algorithm ") + Algorithm + '\n';
    secretText += std::string("kdf ") + Kdf + ' ' + limitsText(limits) + '\n';
    secretText += "salt " + base64(sealed.salt.data(), sealed.salt.size()) + '\n';
    secretText += "nonce " + base64(sealed.nonce.data(), sealed.nonce.size()) + '\n';
    secretText += "sealed " + base64(sealed.sealed.data(), sealed.sealed.size()) + '\n';
    secretText += "public " + base64(sealed.publicKey.data(), sealed.publicKey.size()) + '\n';
    // The right side is worked out before anything is appended, so the digest covers all the text
    // up to the word "check" and not the check line itself. readSealedKey hashes the same span, up
    // to that line's offset.
    secretText += "check " + sha256Base64(secretText) + '\n';

    std::string publicText = std::string(PublicMagic) + ' ' + Version + '\n';
    publicText += std::string("algorithm ") + Algorithm + '\n';
    publicText += "key " + base64(sealed.publicKey.data(), sealed.publicKey.size()) + '\n';
    publicText += "fingerprint " + fingerprint(sealed.publicKey) + '\n';

    if (KeyError error = writeNewFile(secretPath, secretText, 0600)) {
        error.message = "the secret key file: " + error.message;
        return error;
    }
    // This can fail although entryExists found nothing earlier, for instance when the file
    // appeared in the meantime or its directory cannot be written.
    if (KeyError error = writeNewFile(publicPath, publicText, 0644)) {
        // A secret key without its public half would only be in the way of the next try.
        removeFile(secretPath);
        error.message = "the public key file: " + error.message;
        return error;
    }
    if (made)
        *made = sealed.publicKey;
    return KeyError();
}

// Needs no passphrase, since it only decodes the sealed form. The caller's sealed is assigned at
// the very end and stays as it was on any error.
KeyError readSealedKey(const std::string& path, SealedKey& sealed)
{
    if (!sodiumReady())
        return keyError(KeyProblem::NoMemory, "libsodium could not start");
    int fd = -1;
    if (KeyError error = openForReading(path, true, fd))
        return error;
    std::string content;
    const KeyError readError = readAll(fd, MaxFileBytes, content);
    closeFile(fd);
    if (readError)
        return readError;

    std::vector<Line> lines;
    if (KeyError error = splitLines(content, SecretMagic, PublicMagic, "secret key",
                                    {"algorithm", "kdf", "salt", "nonce", "sealed", "public", "check"}, lines))
        return error;
    const Line& check = lines[6];
    // Comes before the values are read, so that a damaged algorithm or kdf line is reported as
    // damage and not as something unsupported. Index 6 exists because splitLines succeeded with
    // seven names.
    if (check.value != sha256Base64(content.substr(0, check.offset)))
        return keyError(KeyProblem::Damaged, "its check line does not match its content: the file was changed "
                                             "or damaged");
    if (KeyError error = checkAlgorithm(lines[0].value))
        return error;
    SealedKey read;
    if (KeyError error = parseKdf(lines[1].value, read.limits))
        return error;
    struct Field
    {
        const Line& line;
        unsigned char* bytes;
        std::size_t size;
    };
    const Field fields[] = {{lines[2], read.salt.data(), read.salt.size()},
                            {lines[3], read.nonce.data(), read.nonce.size()},
                            {lines[4], read.sealed.data(), read.sealed.size()},
                            {lines[5], read.publicKey.data(), read.publicKey.size()}};
    for (const Field& field : fields) {
        if (!fromBase64(field.line.value, field.bytes, field.size))
            return keyError(KeyProblem::Damaged, "its " + field.line.name + " line is not the base64 of " +
                                                     std::to_string(field.size) + " bytes");
    }
    sealed = read;
    return KeyError();
}

// Clears key first, so a failure cannot leave an earlier key in use. The limits are tested again
// because a SealedKey need not have come from readSealedKey, and they decide how much memory the
// hashing takes.
KeyError unsealKey(const SealedKey& sealed, const Passphrase& passphrase, SecretKey& key)
{
    key = SecretKey();
    if (!withinLimits(sealed.limits))
        return limitsRefused(sealed.limits);
    SecureBytes boxKey;
    if (KeyError error = deriveBoxKey(passphrase, sealed.salt.data(), sealed.limits, boxKey))
        return error;
    SecureBytes seed(SeedBytes);
    if (!seed.isValid())
        return keyError(KeyProblem::NoMemory, "no locked memory for the key");
    // Opening checks the box's authentication tag. A wrong passphrase and an altered salt or limit
    // all lead to another box key, so the failure cannot tell them apart.
    const bool opened = crypto_secretbox_open_easy(seed.data(), sealed.sealed.data(), sealed.sealed.size(),
                                                   sealed.nonce.data(), boxKey.data()) == 0;
    boxKey.wipe();
    if (!opened)
        return keyError(KeyProblem::WrongPassphrase,
                        "wrong passphrase (or the sealed key, its salt, nonce or limits were altered)");
    SecretKey openedKey = SecretKey::fromSeed(seed.data());
    seed.wipe();
    if (openedKey.isNull())
        return keyError(KeyProblem::NoMemory, "no locked memory for the key");
    // The public line lies outside the sealed box, whose tag says nothing about it. It is
    // therefore compared with the public key derived from the opened seed.
    if (sodium_memcmp(openedKey.publicKey().data(), sealed.publicKey.data(), PublicKeyBytes) != 0)
        return keyError(KeyProblem::Damaged, "the sealed key is not the one its public line names");
    key = std::move(openedKey);
    return KeyError();
}

KeyError loadSecretKey(const std::string& path, const Passphrase& passphrase, SecretKey& key)
{
    // unsealKey clears key too, but it is not reached when reading the file fails.
    key = SecretKey();
    SealedKey sealed;
    if (KeyError error = readSealedKey(path, sealed))
        return error;
    return unsealKey(sealed, passphrase, key);
}

// Needs no passphrase and no check line: the fingerprint is computed again from the decoded key
// and must equal the stored one. Unlike loadSecretKey, it leaves the caller's key untouched on
// failure.
KeyError loadPublicKey(const std::string& path, PublicKey& key)
{
    if (!sodiumReady())
        return keyError(KeyProblem::NoMemory, "libsodium could not start");
    int fd = -1;
    if (KeyError error = openForReading(path, false, fd))
        return error;
    std::string content;
    const KeyError readError = readAll(fd, MaxFileBytes, content);
    closeFile(fd);
    if (readError)
        return readError;
    std::vector<Line> lines;
    if (KeyError error =
            splitLines(content, PublicMagic, SecretMagic, "public key", {"algorithm", "key", "fingerprint"}, lines))
        return error;
    if (KeyError error = checkAlgorithm(lines[0].value))
        return error;
    PublicKey read{};
    if (!fromBase64(lines[1].value, read.data(), read.size()))
        return keyError(KeyProblem::Damaged,
                        "its key line is not the base64 of " + std::to_string(read.size()) + " bytes");
    if (lines[2].value != fingerprint(read))
        return keyError(KeyProblem::Damaged, "its fingerprint line does not match its key: the file was changed "
                                             "or damaged");
    key = read;
    return KeyError();
}

} // namespace signing
