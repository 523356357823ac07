/*
 * Describes six token models as data and derives the ATR, the firmware number and the memory size
 * from it. One builder per token fills a Model: its sets say what the simulated card can do, its
 * byte strings are what it answers, and nothing here checks one against the other. models()
 * gathers the builders' results and model() looks one up by name. firmware() and memorySize() read
 * the device data in fixedData, so a changed copy of a model reports its own values.
 */
#include "simulator/card/model.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <stdexcept>

#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

using enum Ability;
using enum Algorithm;

constexpr std::uint8_t kSerialNumberTag = 0x81;
constexpr std::uint8_t kFeatureDataTag = 0x8C;
constexpr std::uint8_t kExtraDeviceDataTag = 0x91;
constexpr std::uint8_t kAppletVersionTag = 0xF1;
constexpr std::uint8_t kDescriptionTag = 0x85;
constexpr std::uint8_t kTrustCounterTag = 0x37;
constexpr std::uint8_t kTrustDigestTag = 0x38;
constexpr std::uint8_t kKeyIdentifierTag = 0x39;
constexpr std::uint8_t kPinMarksTag = 0x62;
constexpr std::uint8_t kPinPolicyTag = 0x63;

constexpr std::size_t kShortPinLimit = 32;
// A PIN this long still fits the one-byte Lc of Terminal::verify, but Terminal::changePin has to
// send it in two pieces, of 240 and 9 bytes.
constexpr std::size_t kLongPinLimit = 249;

// The device data, byte by byte: type, hardware major, memory units, model byte, firmware major and minor,
// options, two unused, hardware minor, secure messaging (3 bits) with the revision (5 bits), one unused.
constexpr std::size_t kMemoryUnitsIndex = 2;
constexpr std::size_t kFirmwareIndex = 4;
constexpr std::size_t kMemoryUnit = 8192;

// Decodes the hex items, joins them in order and wraps them as one TLV. The items' inner tags and
// lengths are written by hand, so a longer value needs a new length byte in its text; only the
// outer length is worked out. Tag 0x51 with "01 01 2F" gives 51 03 01 01 2F.
Bytes record(std::uint8_t tag, std::initializer_list<std::string_view> items) {
    Bytes value;
    for (const auto item : items) append(value, hex(item));
    return tlv(tag, value);
}

Model vel() {
    // The identity repeats by hand what fixedData holds below, such as the serial number 3A5B7C01.
    // A copy with another serial number needs both changed.
    const Bytes description =
        record(0x40, {
                         "01 1A 41 0000 3C01 1E02 0000 000000003A5B7C01 0010 000000000000 05",  // identity
                         "02 02 4000",                                                          // NFC
                         "03 01 04",                                                            // flash drive
                         "04 03 751220",  // every option; keys need no stored environment
                         "06 05 01 03 010100",
                     });
    // This is only what the token says it computes. The algorithms and rsaBits sets below are
    // separate, so adding an algorithm means touching both places.
    const Bytes algorithms =
        record(0x50, {
                         "01 04 FF3D1C00",      // all of the following
                         "02 03 11 01 08",      // GOST 28147-89
                         "03 04 10 02 C102",    // Magma: ECB, MGM, MAC, CTR
                         "04 04 10 02 C102",    // Kuznyechik: the same
                         "06 03 12 01 0C",      // both Streebogs
                         "08 04 13 02 1E0E",    // GOST R 34.10-2012 on all seven curves
                         "09 03 14 01 FF",      // RSA from 512 to 4096 bits
                         "0A 05 13 03 601001",  // ECDSA on secp256k1, P-256, P-384 and P-521
                         "0C 03 13 01 0E",      // VKO 2001
                         "0D 04 13 02 1E0E",    // VKO 2012, 256 bits
                         "0E 04 13 02 000E",    // VKO 2012, 512 bits
                         "0F 04 13 02 6010",    // ECDH
                         "14 03 13 01 80",      // Ed25519
                         "15 03 10 01 91",      // AES: ECB, CBC, CMAC
                         "16 03 19 01 0F",      // CRISP suites 1 to 4
                     });
    return {
        .name = "vel",
        .historicalBytes = "Quorlet Vel",
        .protocol = Protocol::T1,
        .maxPinLength = kLongPinLimit,
        .abilities = {Cryptography, TextPins, TwoBitPinFlags, RepairFormat, SecureMessaging, Ndef, Management,
                      TrustedStorage, FlashDrive, Journal, DirectAgreement},
        .algorithms = {Gost89, Gost89SetZ, Gost2015Ciphers, Mgm, Aes, Crisp, Hmac, KeyUnwrapping, Gost2001,
                       Gost2012, GostEdwardsCurves, Vko512, Ec256, LargeEcCurves, Ed25519},
        .rsaBits = {512, 768, 1024, 1280, 1536, 1792, 2048, 4096},
        .deviceInfo = join({description, algorithms, record(0x51, {"01 01 2F"})}),
        .fixedData = {{kDeviceDataTag, hex("41 3C 10 01 1E 02 80 0000 01 25 00")},
                      {kSerialNumberTag, hex("000000003A5B7C01")},
                      {kAppletVersionTag, hex("19")},
                      {kDescriptionTag, ascii("Simulated Quorlet Vel")},
                      {kTrustCounterTag, hex("00000001")},
                      {kTrustDigestTag, Bytes(32, kTrustDigestTag)},
                      {kKeyIdentifierTag, Bytes(32, kKeyIdentifierTag)}},
        .missingData = {},
    };
}

Model qvsc() {
    const Bytes description =
        record(0x40, {
                         "01 1A 01 0000 3700 1A00 0000 000000003A5B7C02 0008 000000000000 01",
                         "04 03 000002",  // no options, no repair format; keys have a stored environment
                     });
    // Kept in step with the sets below: no item 0E because Vko512 is absent, no Edwards curves
    // because GostEdwardsCurves is absent, and RSA in just the two sizes of rsaBits.
    const Bytes algorithms = record(
        0x50, {
                  "01 02 F90C",        // GOST 28147-89, the hashes, GOST signatures, RSA and two kinds of VKO
                  "06 03 12 01 0C",    // both Streebogs
                  "08 04 13 02 0E06",  // GOST R 34.10-2012 on the five Weierstrass curves
                  "09 03 14 01 44",    // RSA with 1024 or 2048 bits
                  "0C 03 13 01 0E",    // VKO 2001
                  "0D 04 13 02 0E06",  // VKO 2012, 256 bits
              });
    // The one T=0 model: atr() leaves out the interface and check bytes for it, and Terminal::send
    // drops a trailing Le.
    return {
        .name = "qvsc",
        .historicalBytes = "QvSC",
        .protocol = Protocol::T0,
        .maxPinLength = kLongPinLimit,
        .abilities = {Cryptography, TextPins, Journal},
        .algorithms = {Gost89, Gost2001, Gost2012},
        .rsaBits = {1024, 2048},
        .deviceInfo = join({description, algorithms}),
        .fixedData = {{kDeviceDataTag, hex("01 37 08 00 1A 00 00 0000 00 01 00")},
                      {kSerialNumberTag, hex("000000003A5B7C02")}},
        .missingData = {},
    };
}

Model ky() {
    // Empty braces leave the optional deviceInfo without a value, which means that 80 71 is
    // unknown, not that its answer is empty. Without TextPins, Terminal::changePin sends this
    // token's PINs under tag A5.
    return {
        .name = "ky",
        .historicalBytes = "Quorlet Ky ",
        .protocol = Protocol::T1,
        .maxPinLength = kLongPinLimit,
        .abilities = {Cryptography, RepairFormat, ExtendedFormat, SecureMessaging, Journal},
        .algorithms = {Gost89, Gost89SetZ, Gost2015Ciphers, Gost2001, Gost2012, GostEdwardsCurves, Ec256},
        .rsaBits = {512, 768, 1024, 1280, 1536, 1792, 2048, 4096},
        .deviceInfo = {},
        .fixedData = {{kDeviceDataTag, hex("01 20 08 02 1C 01 10 0000 03 22 00")},
                      {kSerialNumberTag, hex("000000003A5B7C03")},
                      // All GOST algorithms, RSA and ECDSA; both key options.
                      {kFeatureDataTag, hex("9F 00 00 00 19 00 00000000000000000000")},
                      {kExtraDeviceDataTag, Bytes(16)}},
        .missingData = {},
    };
}

Model velsc() {
    return {
        .name = "velsc",
        .historicalBytes = "QuorletVelsc",
        .protocol = Protocol::T1,
        .maxPinLength = kShortPinLimit,
        .abilities = {Cryptography, TextPins, RepairFormat, ChallengeResponse},
        .algorithms = {Gost89, Gost2001, Gost2012},
        .rsaBits = {512, 768, 1024, 1280, 1536, 1792, 2048},
        .deviceInfo = {},
        .fixedData = {{kDeviceDataTag, hex("01 36 08 00 14 00 00 0000 00 00 00")},
                      {kSerialNumberTag, hex("000000003A5B7C04")}},
        .missingData = {kPinPolicyTag},
    };
}

Model mora() {
    // Without Cryptography, algorithms and rsaBits keep their empty defaults, and makeToken skips
    // the directories marked needsCryptography.
    return {
        .name = "mora",
        .historicalBytes = "Quorletmora",
        .protocol = Protocol::T1,
        .maxPinLength = kShortPinLimit,
        .abilities = {TextPins, RepairFormat, ChallengeResponse},
        .deviceInfo = {},
        .fixedData = {{kDeviceDataTag, hex("22 36 08 00 09 00 00 0000 00 00 00")},
                      {kSerialNumberTag, hex("000000003A5B7C05")}},
        .missingData = {kPinPolicyTag},
    };
}

Model ky6() {
    // Protocol and historical bytes equal ky's, so the two ATRs are the same. The device data
    // tells them apart: firmware 6 here, 28 there.
    return {
        .name = "ky6",
        .historicalBytes = "Quorlet Ky ",
        .protocol = Protocol::T1,
        .maxPinLength = kLongPinLimit,
        .abilities = {Cryptography, TextPins, RepairFormat, LabelObject, UnhashedVko},
        .algorithms = {Gost89, Gost2001},
        .rsaBits = {512, 768, 1024, 1280, 1536, 1792, 2048},
        .deviceInfo = {},
        .fixedData = {{kDeviceDataTag, hex("01 10 04 00 06 00 00 0000 00 00 00")},
                      {kSerialNumberTag, hex("000000003A5B7C06")}},
        .missingData = {kPinMarksTag, kPinPolicyTag},
    };
}

}  // namespace

Bytes Model::atr() const {
    constexpr std::uint8_t kDirectConvention = 0x3B;
    constexpr std::uint8_t kTd1Follows = 0x80;
    constexpr std::uint8_t kTd1ForT1 = 0x01;
    const Bytes history = ascii(historicalBytes);
    // With T=0 alone there is no check byte, and the format byte is just the count of historical
    // bytes: qvsc gives 3B 04 51 76 53 43.
    if (protocol == Protocol::T0)
        return join({Bytes{kDirectConvention}, bigEndian(history.size(), 1), history});

    // The low half of the format byte counts the historical bytes, so 15 is the most they can be;
    // a sixteenth would set the bit that announces TA1. vel has 11, hence 8B, then 01 for T=1.
    const Bytes checked = join({bigEndian(kTd1Follows | history.size(), 1), Bytes{kTd1ForT1}, history});
    // The check byte is the XOR of everything after the leading 3B, so a reader that XORs from the
    // format byte through the check byte gets zero.
    const auto check = std::accumulate(checked.begin(), checked.end(), 0U, std::bit_xor<unsigned>{});
    return join({Bytes{kDirectConvention}, checked, bigEndian(check, 1)});
}

std::uint8_t Model::firmware() const {
    // Only the major number, 0x1E or 30 for vel; the minor is in the next byte. at() throws
    // std::out_of_range if a changed copy has lost its device data.
    return fixedData.at(kDeviceDataTag).at(kFirmwareIndex);
}

std::size_t Model::memorySize() const {
    // vel has 0x10 units, so 16 * 8192 = 131072 bytes; ky6 has 4, so 32768.
    return fixedData.at(kDeviceDataTag).at(kMemoryUnitsIndex) * kMemoryUnit;
}

const std::vector<Model>& models() {
    // Built once, on the first call, and kept until the program ends, so the references that
    // model() returns stay valid.
    static const std::vector<Model> all{vel(), qvsc(), ky(), velsc(), mora(), ky6()};
    return all;
}

const Model& model(std::string_view name) {
    const auto found = std::ranges::find(models(), name, &Model::name);
    if (found == models().end()) throw std::invalid_argument{"no token model is called " + std::string{name}};
    return *found;
}

}  // namespace quorlet::sim
