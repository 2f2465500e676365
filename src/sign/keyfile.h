#pragma once

// The two files of a signing key pair, in a small line-based text format that
// a person can read and a later version can extend.
//
// The secret key file (mode 0600), eight lines, each "name value" ending in "\n":
//
//   veska-secret-key 1                      magic and format version
//   algorithm ed25519                       the signature algorithm
//   kdf argon2id13 ops=3 mem=268435456      password hashing: libsodium's crypto_pwhash,
//                                           Argon2id, with the limits it was sealed with
//   salt BASE64                             16 random bytes for the password hashing
//   nonce BASE64                            24 random bytes for the secretbox
//   sealed BASE64                           crypto_secretbox_easy (XSalsa20-Poly1305) of the
//                                           32-byte Ed25519 seed, under the 32-byte key the
//                                           password hashing derives from the passphrase (48 bytes)
//   public BASE64                           the public key (32 bytes), to name the key unopened
//   check BASE64                            SHA-256 of every byte above this line
//
// BASE64 is the standard alphabet with padding. The check line tells a damaged
// or cut file from a wrong passphrase; it is no defence (anyone may recompute
// it): the secretbox's tag is. The salt, the limits and the nonce feed the key
// that opens the box, so changing any of them fails as a wrong passphrase does.
// The limits are stored so that a later version may raise its defaults and
// still open older files.
//
// The public key file (FILE.pub), four lines:
//
//   veska-public-key 1
//   algorithm ed25519
//   key BASE64                              the 32-byte public key
//   fingerprint SHA256:...                  its fingerprint (sign/signing.h), which must match
//
// Readers refuse, each with its own KeyProblem: another magic line (NotAKeyFile),
// another version (UnsupportedVersion), another algorithm or limits outside those
// accepted (UnsupportedParameters), a file cut short (Truncated), a malformed
// line or a failed check (Damaged), and a secret key file that group or others
// may use, or that belongs to another user (UnsafePermissions).

#include "sign/keyerror.h"
#include "sign/passphrase.h"
#include "sign/signing.h"

#include <array>
#include <cstddef>
#include <string>

namespace signing {

// crypto_pwhash's limits: ops passes, mem bytes of memory.
struct KdfLimits
{
    unsigned long long ops = 0;
    std::size_t mem = 0;
};

// What new keys are sealed with: libsodium's "moderate" limits (3 passes, 256 MiB).
KdfLimits defaultKdfLimits();
// The weakest limits written or read: libsodium's "interactive" ones (2 passes, 64 MiB).
KdfLimits minimumKdfLimits();
// The strongest read: 64 passes, 4 GiB; a file asking more is refused rather than
// let it take the machine's memory.
KdfLimits maximumKdfLimits();

// The public key file beside a secret key file: its path and ".pub".
std::string publicKeyPath(const std::string& secretPath);

// Makes a new random key pair and writes it: the secret key sealed with
// passphrase into secretPath (mode 0600), the public key into publicPath. Both
// files are created anew, never over an existing file or through a link;
// when anything fails neither is left behind. Refuses an empty passphrase and
// limits outside the minimum and maximum. On success *made (when given)
// holds the public key.
KeyError generateKeyFiles(const std::string& secretPath, const std::string& publicPath, const Passphrase& passphrase,
                          const KdfLimits& limits, PublicKey* made = nullptr);

// A secret key file as read, still sealed: nothing in it is secret.
struct SealedKey
{
    KdfLimits limits;
    std::array<unsigned char, 16> salt{};
    std::array<unsigned char, 24> nonce{};
    std::array<unsigned char, 48> sealed{};
    PublicKey publicKey{}; // as the file states it; unseal checks it against the key
};

// Reads and checks a secret key file, with no passphrase yet: a caller refuses
// a file that is unsafe or damaged before asking for one.
KeyError readSealedKey(const std::string& path, SealedKey& sealed);
// Opens the box with passphrase: WrongPassphrase when it does not open (a
// wrong passphrase, or the sealed bytes, salt, nonce or limits altered along
// with the check line), Damaged when the key inside is not the stated public
// key's. The seed and the derived box key exist only in SecureBytes.
KeyError unsealKey(const SealedKey& sealed, const Passphrase& passphrase, SecretKey& key);
// readSealedKey, then unsealKey.
KeyError loadSecretKey(const std::string& path, const Passphrase& passphrase, SecretKey& key);

// Reads a public key file; its fingerprint line must match its key.
KeyError loadPublicKey(const std::string& path, PublicKey& key);

} // namespace signing
