// PERFORM SECURITY OPERATION: P1 and P2 say what is asked, and the environment with what.
#include <algorithm>
#include <utility>

#include "simulator/card/commands/commands.h"
#include "simulator/card/crypto/crisp.h"
#include "simulator/card/crypto/curves.h"
#include "simulator/card/crypto/rsa.h"
#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

// P1 names what the card answers with and P2 what it is given, by these tags.
constexpr std::uint8_t kNothing = 0x00;
constexpr std::uint8_t kPlainValue = 0x80;
constexpr std::uint8_t kCryptogram = 0x86;
constexpr std::uint8_t kChecksum = 0x8E;
constexpr std::uint8_t kHashValue = 0x90;
constexpr std::uint8_t kDigest = 0x9A;
constexpr std::uint8_t kSignature = 0x9E;
constexpr std::uint8_t kSignedDigest = 0xA8;

// Leads the first piece of a cryptogram in both directions: encipher puts it in front and decipher
// takes it off.
constexpr std::uint8_t kPaddingIndicator = 0x00;

// One command of an operation.
struct Piece {
    Card& card;
    const Environment& environment;
    const Command& command;
    // Refers to perform's local copy, not to the card's state. What a handler leaves here survives
    // only if more commands follow.
    Progress& progress;

    bool isLast() const { return !command.more; }

    // Keeps the data, and says whether the input is now complete.
    bool gather() const {
        append(progress.input, command.data);
        return isLast();
    }

    // Looked up on each call, so the key must be usable at that moment and not just when the
    // environment was set.
    const File& privateKey() const { return usableObject(card, ObjectKind::PrivateKey, environment.key); }
};

Bytes hash(const Piece& piece) {
    Bytes& lastHash = piece.card.state.lastHash;
    // An unfinished chain empties the stored hash, so signWhatIsHeld cannot pick up an earlier one
    // in the meantime.
    lastHash = piece.gather() ? hashOf(*piece.environment.hashId, piece.progress.input) : Bytes{};
    return lastHash;
}

Bytes signNumber(const Piece& piece) {
    // The key is looked at on the last piece only, so one that cannot sign this way is reported
    // when the chain closes.
    if (!piece.gather()) return {};
    const File& key = piece.privateKey();
    // RSA puts the gathered input through the private operation as it is, while the curves below
    // treat it as a digest.
    if (key.algorithm() == KeyAlgorithm::Rsa) return rsaPrivateOperation(key.content, piece.progress.input);
    if (key.algorithm() == KeyAlgorithm::Ed25519)
        reject(sw::kWrongParameters, "Ed25519 signs the message itself");
    return signDigest(curveOf(key), key.content, piece.progress.input);
}

// Ed25519 hashes its message twice, and the card has room for no more than one command of it.
Bytes signMessage(const Piece& piece) {
    // Unlike signNumber, this checks the key on every piece, before anything is gathered.
    const File& key = piece.privateKey();
    if (key.algorithm() != KeyAlgorithm::Ed25519)
        reject(sw::kWrongParameters, "only Ed25519 signs a message");
    if (!piece.gather()) return {};
    const Progress& progress = piece.progress;
    // After a first pass the second must repeat the same bytes. Without one, the input has to
    // equal the last command's data, so the message must have come in one command: pieces of 10
    // and 5 bytes gather 15, which differ from the final 5, and are refused.
    if (progress.input != progress.firstPass.value_or(piece.command.data)) refuse(sw::kWrongState);
    return signEd25519(key.content, progress.input);
}

// Without data the command closes an Ed25519 message, or has a GOST key sign the card's last hash, once.
Bytes signWhatIsHeld(const Piece& piece) {
    const File& key = piece.privateKey();
    // Nothing is added to the input on this path, since perform allows no data with this P2. The
    // passes gathered so far are compared and signed.
    if (key.algorithm() == KeyAlgorithm::Ed25519) return signMessage(piece);
    // Taken out before the checks below, so a refused attempt uses the hash up as well.
    const Bytes digest = std::exchange(piece.card.state.lastHash, {});
    // RSA is ruled out first, so that curveOf is asked only about keys on a curve. The digest is
    // empty if no hash was completed or if it has been used already.
    if (key.algorithm() == KeyAlgorithm::Rsa || !curveOf(key).isGost() || digest.empty())
        refuse(sw::kDataNotFound);
    return signDigest(curveOf(key), key.content, digest);
}

Bytes verify(const Piece& piece) {
    const File& key = usableObject(piece.card, ObjectKind::PublicKey, piece.environment.key);
    const Curve& curve = curveOf(key);
    if (!curve.isGost()) reject(sw::kNotSupported, "the card verifies only GOST signatures");
    const TlvList items{piece.command.data, Lengths::OneByte};
    // Sizes follow the curve: with a size of 32 the digest takes 32 bytes and the signature 64. A
    // signature that does not match is reported by status alone.
    if (!verifyGost(curve, key.content, items.get(kDigest, curve.size),
                    items.get(kSignature, 2 * curve.size))) {
        refuse(sw::kMismatch);
    }
    return {};
}

Bytes mac(const Piece& piece) {
    // Fetched before the data is gathered, so the right to the key is needed for each piece and
    // not just for the last.
    const CipherKey key = secretKeyFor(piece.card, piece.environment.key, Purpose::Mac);
    if (!piece.gather()) return {};
    // The MAC of GOST 28147-89 is defined for two or more whole blocks, and padding is the host's business.
    const std::size_t size = piece.progress.input.size();
    const std::size_t block = blockSize(key.cipher);
    // With the 8-byte block of that cipher, 16 bytes pass, while 8 are too few and 20 are not
    // whole blocks. Other ciphers go on to macOf at any length.
    if (isGost89(key.cipher) && (size % block != 0 || size < 2 * block)) refuse(sw::kWrongLength);
    return macOf(key, piece.progress.input);
}

Bytes hmac(const Piece& piece) {
    const auto hashId = piece.environment.hashId;
    // An unset hash differs from both values and is rejected too, which is what permits the
    // dereference further down. A GOST94 hash can reach this point, as the hash template accepts
    // it for an HMAC.
    if (hashId != QV_CRYPT_HASH_STREEBOG_256 && hashId != QV_CRYPT_HASH_STREEBOG_512) {
        reject(sw::kWrongState, "an HMAC needs one of the 2012 hashes");
    }
    const CipherKey key = secretKeyFor(piece.card, piece.environment.key, Purpose::Derivation);
    return piece.gather() ? hmacOf(*hashId, key.value, piece.progress.input) : Bytes{};
}

bool isMgm(const Piece& piece) {
    return static_cast<Mode>(piece.environment.algorithm) == Mode::Mgm;
}

// Ends Ed25519's first pass or MGM's additional data.
Bytes endFirstPass(const Piece& piece) {
    // The operation table sends only signing and ciphering here, so whatever is not signing is
    // judged by its mode.
    const bool hasOne = piece.environment.task == Task::Sign
                            ? piece.privateKey().algorithm() == KeyAlgorithm::Ed25519
                            : isMgm(piece);
    // A last piece is rejected because perform would discard the progress after it. A second end
    // is rejected because firstPass is already set.
    if (!hasOne || piece.isLast() || piece.progress.firstPass)
        reject(sw::kWrongState, "there is no first pass to end");
    // Moves the gathered bytes aside and leaves the input empty for what follows. An empty first
    // pass still counts as ended, so an MGM message without additional data has to send this
    // command too.
    piece.progress.firstPass = std::exchange(piece.progress.input, {});
    return {};
}

// Until the first pass has ended, MGM data is additional data. True means the piece has been used
// up and the caller answers with nothing.
bool takeAdditionalData(const Piece& piece) {
    if (!isMgm(piece) || piece.progress.firstPass) return false;
    // gather returns true on the last piece, and a chain may not close before its message has
    // begun.
    if (piece.gather()) refuse(sw::kWrongState);
    return true;
}

// The running cipher, which the first piece starts. The right to the key is needed for every piece.
CipherStream& streamFor(const Piece& piece, Direction direction) {
    const Environment& environment = piece.environment;
    const CipherKey key = secretKeyFor(piece.card, environment.key, Purpose::Cipher);
    auto& stream = piece.progress.cipher;
    // Mode, initial value and additional data are read when the stream starts, so the first pass
    // must have ended by then.
    if (!stream) {
        const ModeParameters parameters{static_cast<Mode>(environment.algorithm), environment.initialValue,
                                        environment.sectionSize, piece.progress.firstPass.value_or(Bytes{})};
        stream = std::make_shared<CipherStream>(key, parameters, direction);
    }
    // The first piece fixes the direction. Because checkTag asks for Decipher, it cannot be used
    // on a chain that enciphers.
    if (stream->direction() != direction) reject(sw::kWrongState, "the chain runs the other way");
    return *stream;
}

Bytes transform(const Piece& piece, Direction direction, ByteView input) {
    CipherStream& stream = streamFor(piece, direction);
    Bytes output = stream.update(input);
    // Bytes still held back at the end mean that the input did not fill what the mode needs.
    // Earlier pieces may leave such a remainder for the next one.
    if (piece.isLast() && stream.carriesBytes()) refuse(sw::kWrongLength);
    return output;
}

Bytes encipher(const Piece& piece) {
    if (takeAdditionalData(piece)) return {};
    // Decided before transform runs, as that call starts the stream. Only the answer that begins
    // the cryptogram gets the indicator.
    Bytes answer = piece.progress.cipher ? Bytes{} : Bytes{kPaddingIndicator};
    append(answer, transform(piece, Direction::Encipher, piece.command.data));
    if (isMgm(piece) && piece.isLast()) {
        // Nothing but Le says how long the tag is.
        if (!piece.command.data.empty() || !piece.command.le) refuse(sw::kWrongLength);
        // The tag gets what Le leaves after the bytes already in the answer. With nothing there,
        // Le 16 asks for a 16-byte tag; if this command also starts the cipher, the indicator
        // takes one byte and Le must be 17.
        append(answer, piece.progress.cipher->tag(*piece.command.le - answer.size()));
    }
    return answer;
}

Bytes decipher(const Piece& piece) {
    if (takeAdditionalData(piece)) return {};
    ByteView input = piece.command.data;
    // Once the stream exists, the data is cryptogram from its first byte and nothing is stripped.
    if (!piece.progress.cipher && !input.empty()) {
        if (input[0] != kPaddingIndicator) reject(sw::kWrongData, "a cryptogram starts with its indicator");
        input = input.subspan(1);
    }
    return transform(piece, Direction::Decipher, input);
}

Bytes checkTag(const Piece& piece) {
    if (!isMgm(piece) || !piece.progress.firstPass) reject(sw::kWrongState, "no MGM message awaits its tag");
    // streamFor starts the cipher if no cryptogram came before, so a message of additional data
    // alone can be checked as well.
    if (!streamFor(piece, Direction::Decipher).tagMatches(piece.command.data)) refuse(sw::kMismatch);
    return {};
}

// Each command makes a message of its own.
Bytes protectMessage(const Piece& piece) {
    const CrispContext context{piece.card, piece.environment.key};
    if (!context.offers(piece.environment.algorithm))
        reject(sw::kWrongState, "the sender has named no suite");
    return context.protect(piece.environment.algorithm, piece.command.data);
}

Bytes openMessages(const Piece& piece) {
    Bytes payload = CrispContext{piece.card, piece.environment.key}.open(piece.progress, piece.command.data);
    // The last command must bring data and leave nothing pending in the progress, so a chain that
    // ends inside a message is refused.
    if (piece.isLast() && (piece.command.data.empty() || !piece.progress.input.empty()))
        refuse(sw::kMismatch);
    return payload;
}

struct AgreementKind {
    std::uint8_t reference;
    KeyAlgorithm family;
    Algorithm needs;
    // Empty when the shared point itself is the answer.
    std::optional<std::uint32_t> hashId;
};

// A reference may serve several key families, so both are needed to find a row. For example, 0x20
// hashes with Streebog-256 for either GOST key size, while 0x30 takes the 512-bit family alone and
// hashes with Streebog-512.
constexpr AgreementKind kAgreementKinds[] = {
    {0x00, KeyAlgorithm::Gost256, Algorithm::Gost2001, QV_CRYPT_HASH_GOST94},
    {0x20, KeyAlgorithm::Gost256, Algorithm::Gost2012, QV_CRYPT_HASH_STREEBOG_256},
    {0x20, KeyAlgorithm::Gost512, Algorithm::Gost2012, QV_CRYPT_HASH_STREEBOG_256},
    {0x30, KeyAlgorithm::Gost512, Algorithm::Vko512, QV_CRYPT_HASH_STREEBOG_512},
    {0x03, KeyAlgorithm::Gost256, Algorithm::Ec256, {}},
    {0x03, KeyAlgorithm::Gost512, Algorithm::Ec256, {}},
    {0x03, KeyAlgorithm::Weierstrass, Algorithm::Ec256, {}},
};

Bytes agree(const Piece& piece) {
    if (!piece.isLast()) reject(sw::kChainingNotSupported, "a peer's key comes in one command");
    const File& key = piece.privateKey();
    // The template's algorithm meets the key's family here for the first time, so a pair that does
    // not fit is refused now and not when the environment is set.
    const auto* kind = std::ranges::find_if(kAgreementKinds, [&](const AgreementKind& row) {
        return row.reference == piece.environment.algorithm && row.family == key.algorithm();
    });
    if (kind == std::end(kAgreementKinds)) refuse(sw::kWrongData);
    requireAlgorithm(piece.card, kind->needs);

    const Bytes& ukm = piece.environment.initialValue;
    // An environment without an initial value stores it empty, and it then counts as the single
    // byte 1.
    const Bytes point =
        sharedPoint(curveOf(key), key.content, piece.command.data, ukm.empty() ? Bytes{1} : ukm);
    // Models that return the point unhashed skip the hash even for kinds that name one.
    return kind->hashId && !piece.card.model.can(Ability::UnhashedVko) ? hashOf(*kind->hashId, point) : point;
}

struct Operation {
    Task task;
    std::uint8_t p1;
    std::uint8_t p2;
    Bytes (*run)(const Piece&);
};

// The task is part of the match because P1 and P2 repeat: 80 86 deciphers, opens protected
// messages or agrees on a key, depending on the environment. Rows with kNothing as P2 let a
// command without data close a chain.
constexpr Operation kOperations[] = {
    {Task::Hash, kHashValue, kPlainValue, hash},
    {Task::Sign, kSignature, kDigest, signNumber},
    {Task::Sign, kSignature, kPlainValue, signMessage},
    {Task::Sign, kSignature, kNothing, signWhatIsHeld},
    {Task::Sign, kNothing, kNothing, endFirstPass},
    {Task::Verify, kNothing, kSignedDigest, verify},
    {Task::Mac, kChecksum, kPlainValue, mac},
    {Task::Mac, kChecksum, kNothing, mac},
    {Task::Hmac, kChecksum, kPlainValue, hmac},
    {Task::Hmac, kChecksum, kNothing, hmac},
    {Task::Cipher, kCryptogram, kPlainValue, encipher},
    {Task::Cipher, kCryptogram, kNothing, encipher},
    {Task::Cipher, kPlainValue, kCryptogram, decipher},
    {Task::Cipher, kPlainValue, kNothing, decipher},
    {Task::Cipher, kNothing, kNothing, endFirstPass},
    {Task::Cipher, kNothing, kCryptogram, checkTag},
    {Task::Crisp, kCryptogram, kPlainValue, protectMessage},
    {Task::Crisp, kCryptogram, kNothing, protectMessage},
    {Task::Crisp, kPlainValue, kCryptogram, openMessages},
    {Task::Agreement, kPlainValue, kCryptogram, agree},
};

// What a host sends, whatever the operation, when the command that closes a chain has failed.
bool isLastResort(const Command& command) {
    return !command.more && command.p1 == kPlainValue && command.p2 == kCryptogram &&
           command.data == Bytes{kPaddingIndicator};
}

Response perform(Card& card, const Command& command) {
    // Put back only after a chained piece, so that a refusal ends the operation too.
    Progress progress = std::exchange(card.state.progress, {});
    // A command that does not continue a chain starts from nothing, whatever an abandoned chain
    // left behind.
    if (!command.continued) progress = {};
    const Environment& environment = card.state.environment;
    if (command.p2 == kNothing && !command.data.empty())
        reject(sw::kWrongLength, "the command takes no data");

    const auto* operation = std::ranges::find_if(kOperations, [&](const Operation& row) {
        return row.task == environment.task && row.p1 == command.p1 && row.p2 == command.p2;
    });
    if (operation == std::end(kOperations)) {
        // Tested ahead of the task, so this command gets the same answer whether or not an
        // environment is set.
        if (isLastResort(command)) refuse(sw::kWrongLength);
        if (environment.task == Task::None) refuse(sw::kWrongState);  // a reset may have taken it
        reject(sw::kWrongState, "the environment is set for another operation");
    }
    Bytes answer = operation->run({card, environment, command, progress});
    // Carries the gathered input, the first pass and the running cipher to the next command. After
    // the last piece they go away with the local copy.
    if (command.more) card.state.progress = std::move(progress);
    return answer;
}

// Signed digests and MGM tags are marked Single, and their handlers read the command's own data
// without gathering. The other operations see the pieces of a chain as they arrive and keep what
// they need in the progress.
constexpr CommandRow kRows[] = {
    {kIso, 0x2A, kAny, kAny, Input::Raw, perform, Ability::Cryptography},
    {kIso, 0x2A, kNothing, kSignedDigest, Input::Single, perform, Ability::Cryptography},
    {kIso, 0x2A, kNothing, kCryptogram, Input::Single, perform, Ability::Cryptography},
};

}  // namespace

CommandTable securityOperationCommands() {
    return kRows;
}

}  // namespace quorlet::sim
