// The CRISP exchange. The token makes and opens the messages, with the key and the state of a protocol
// context.
#include <algorithm>

#include "core/byte_reader.h"
#include "operations/base/environment_lease.h"
#include "operations/ciphers/encryptor.h"
#include "protocol/crypto/crisp.h"
#include "protocol/crypto/security_environment.h"
#include "slots/slot.h"
#include "storage/storagers/wanna_be_token_storager.h"

namespace quorlet {
namespace {

// What a message adds to its data, beside the context's key identifier.
constexpr size_t kFixedOverhead = 17;

// The token must get at least this much of a message's end with the command that closes it.
constexpr size_t kMinLastPiece = 8;

struct CrispContext {
    uint8_t reference;
    size_t overhead;
};

CrispContext findContext(Session& session, CK_OBJECT_HANDLE handle) {
    const Object* context =
        session.slot().objects().CheckAccess(session, handle, /*forWrite=*/false, /*checkExists=*/true);
    requireValidParameter(context != nullptr &&
                          storageKindOf(context->storager()) == StorageKind::ProtocolContext);
    // An identifier of 8 bytes, for example, makes an overhead of 25.
    const size_t overhead =
        kFixedOverhead + context->FetchTemplate()->bytesOf(CKA_VENDOR_CONTEXT_KEY_IDENTIFIER).size();
    // Leaves room for at least one byte of data in an answer; the encryptor divides by that
    // difference.
    requireValidParameter(overhead < kMaxAnswerData);
    return {lowByte(*context->storager().storageId()), overhead};
}

CK_RV handOver(ByteView answers, size_t promised, CK_BYTE* out, CK_ULONG& outLength) {
    // The caller's buffer was judged against `promised`, so a longer answer must not reach it.
    require(answers.size() <= promised, CKR_DEVICE_ERROR);
    return returnToCaller(answers, out, outLength);
}

class CrispTokenEncryptor final : public Encryptor {
public:
    // The setup captures its values by copy, as the lease may run it again after the constructor
    // has returned.
    CrispTokenEncryptor(Slot& slot, CrispContext context, uint8_t suite)
        : overhead_{context.overhead}, environment_{slot, [context, suite](CardChannel& card) {
                                                        throwIfFailed(
                                                            crispMseSet(card, context.reference, suite));
                                                    }} {
        environment_.acquire();
    }

    CK_RV process(ByteView input, bool last, CK_BYTE* out, CK_ULONG& outLength) override {
        const size_t pieceSize = kMaxAnswerData - overhead_;
        // Rounds up, with at least one piece because the loop below sends a command even for empty
        // input. With 100 bytes to a piece and an overhead of 25, 250 bytes make 3 pieces and need
        // 325 bytes.
        const size_t pieces = std::max<size_t>((input.size() + pieceSize - 1) / pieceSize, 1);
        const auto needed =
            checkedNarrow<CK_ULONG>(input.size() + uint64_t{pieces} * overhead_, CKR_DATA_LEN_RANGE);
        if (const auto rv = answerWithoutOutput(needed, out, outLength)) return *rv;

        CardChannel& card = environment_.acquire();
        // Set before sending: once a piece may have reached the token, a lost environment must
        // lead to an error and not to a new setup.
        environment_.chainOpened();
        Bytes answers;
        do {
            // Shortens `input`, so the emptiness test below is about what remains, and only the
            // final piece of the last call ends the message.
            const ByteView piece = takePiece(input, pieceSize);
            append(answers,
                   *crispEncryptOnToken(card, piece, last && input.empty(), piece.size() + overhead_));
        } while (!input.empty());
        return handOver(answers, needed, out, outLength);
    }

private:
    size_t overhead_;
    EnvironmentLease environment_;
};

// The plaintext is kept until the token has accepted the end of the message.
class CrispTokenDecryptor final : public Encryptor {
public:
    CrispTokenDecryptor(Slot& slot, CrispContext context)
        : overhead_{context.overhead}, environment_{slot, [context](CardChannel& card) {
                                                        throwIfFailed(
                                                            crispMseSetKey(card, context.reference));
                                                    }} {
        environment_.acquire();
    }

    CK_RV process(ByteView input, bool last, CK_BYTE* out, CK_ULONG& outLength) override {
        const size_t total = received_ + input.size();
        // Before the last call no output is due. The minimum keeps a total below the overhead from
        // wrapping around: 10 bytes with an overhead of 25 need 0.
        const size_t needed = last ? total - std::min(total, overhead_) : 0;
        if (const auto rv = answerWithoutOutput(needed, out, outLength)) return *rv;
        // Once any byte has come in, some are still pending, so the last call has something to
        // close the message with.
        require(!last || total != 0, CKR_ENCRYPTED_DATA_LEN_RANGE);

        received_ = total;
        append(pending_, input);
        // The last call may bring no data, so up to 8 bytes wait for it. Inputs of 20 and 5 bytes
        // send 12, then 5, and the remaining 8 go with the end.
        const size_t kept = last ? 0 : std::min(pending_.size(), kMinLastPiece);
        send(ByteView{pending_}.first(pending_.size() - kept), last);
        // The copy is complete before the assignment, since the view points into pending_ itself.
        pending_ = toBytes(ByteView{pending_}.last(kept));
        return handOver(last ? ByteView{plaintext_} : ByteView{}, needed, out, outLength);
    }

private:
    void send(ByteView data, bool last) {
        while (!data.empty()) {
            // A full piece would leave 1 to 7 bytes for the closing command. With 3 bytes over the
            // maximum, the piece is cut by 8 and 11 remain.
            const bool leavesTooLittle =
                last && data.size() > kMaxCommandData && data.size() < kMaxCommandData + kMinLastPiece;
            const ByteView piece = takePiece(data, kMaxCommandData - (leavesTooLittle ? kMinLastPiece : 0));
            const auto answer =
                crispDecryptOnToken(environment_.acquire(), piece, last && data.empty(), piece.size());
            environment_.chainOpened();
            if (!plaintext_.empty()) throwIfFailed(answer.status(), CKR_ENCRYPTED_DATA_INVALID);
            append(plaintext_, *answer);
        }
    }

    size_t overhead_;
    EnvironmentLease environment_;
    size_t received_ = 0;
    Bytes pending_;
    Bytes plaintext_;
};

}  // namespace

EncryptorPtr createCrispEncryptor(Session& session, const Pkcs11Mechanism& mechanism, const KeyView& key,
                                  CipherDirection direction) {
    require(key.isOnToken(), CKR_KEY_TYPE_INCONSISTENT);
    ByteReader in{mechanism.parameter, throwing<Pkcs11Exception, CKR_MECHANISM_PARAM_INVALID>};
    const CrispContext context = findContext(session, in.u32le());
    if (direction == CipherDirection::Decrypt)
        return std::make_unique<CrispTokenDecryptor>(session.slot(), context);
    // The suite byte follows the 4-byte handle and is read only for encryption.
    return std::make_unique<CrispTokenEncryptor>(session.slot(), context, in.u8());
}

}  // namespace quorlet
