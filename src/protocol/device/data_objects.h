// The token's small fixed values: counters, free memory, the journal, random bytes and the values behind the
// hardware-feature objects. An answer shorter than what is read from it gives kUnexpectedLength.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"

namespace quorlet {

class CardChannel;

// Free memory, in bytes.
ApduResult<uint32_t> getTokenData8A(CardChannel& card);

// The change counters of the current file (31), of the whole token (32) and of its PINs (33).
ApduResult<uint32_t> getTokenData31(CardChannel& card);
ApduResult<uint32_t> getTokenData32(CardChannel& card);
ApduResult<uint32_t> getTokenData33(CardChannel& card);

// A version byte, and a text of at most 128 bytes that a zero byte may end early.
ApduResult<uint8_t> getTokenDataF1(CardChannel& card);
ApduResult<Bytes> getTokenData85(CardChannel& card);

// The values of the feature key. 37 and 38 throw CKR_DEVICE_ERROR unless they have 4 and 32 bytes.
ApduResult<Bytes> getTokenData37(CardChannel& card);
ApduResult<Bytes> getTokenData38(CardChannel& card);
ApduResult<Bytes> getTokenData39(CardChannel& card);

// The feature key's number among the secret keys. Throws CKR_DEVICE_ERROR for one above 255.
ApduResult<uint8_t> getTokenData3A(CardChannel& card);

// The settings records; empty when the token has none.
ApduResult<Bytes> getTokenData63(CardChannel& card);
ApduStatus putTokenData63(CardChannel& card, ByteView records);

// The next part of the journal. A part of kFullJournalPart bytes means that more follows.
inline constexpr size_t kFullJournalPart = 256;
ApduResult<Bytes> getJournal(CardChannel& card);

// Fills `buffer` with the token's random bytes.
ApduStatus getChallenge(CardChannel& card, MutableByteView buffer);

// The two parameters that go with the next value written: 40 has room for 32 bytes and is padded with zeros,
// 41 has room for 255. A longer one gives kWrongData.
inline constexpr size_t kParameter40Size = 32;
ApduStatus putData40(CardChannel& card, ByteView value);
ApduStatus putData41(CardChannel& card, ByteView value);

// The parameters that accompany a protected value.
struct ValueParameters {
    ByteView params40;
    ByteView params41;

    bool fit() const;
};

// Both parameters, 40 first. Nothing is sent unless both fit.
ApduStatus putValueParameters(CardChannel& card, const ValueParameters& parameters);

// Figures for the extended token information.
struct VendorInfo55 {
    uint32_t value = 0;
    bool hasExtra = false;
    uint8_t extra1 = 0;
    uint8_t extra2 = 0;
};
ApduResult<VendorInfo55> vendorCommand55(CardChannel& card);

// The length of the write-only feature value, and its writing.
ApduResult<uint32_t> vendorCommand7C(CardChannel& card);
ApduStatus vendorCommand7C02(CardChannel& card, const ValueParameters& parameters, ByteView value);

// The timer feature, and the commands that set each of its fields.
struct TimerSettings {
    bool flag = false;
    uint32_t first = 0;
    uint32_t second = 0;  // in seconds, rounded to nearest from the token's milliseconds
};
ApduResult<TimerSettings> vendorCommand5603(CardChannel& card);
ApduStatus vendorCommand5601(CardChannel& card, uint8_t flag);
ApduStatus vendorCommand560200(CardChannel& card, uint32_t first);
ApduStatus vendorCommand560201(CardChannel& card, uint32_t second);

}  // namespace quorlet
