/*
 * Parses both files of a container into one CryptoProKey per call. The format identifier in the
 * header picks the parser; the name file gives the name and, in format 2, the number of the key
 * file, while the header gives the parameter sets and the certificate. Lookups by FindDerByTagPath
 * return views into the header, and makeKey copies them at the end. Helpers report malformed data
 * by ParserException, which the two public functions turn into an empty result.
 */
#include "storage/cryptopro/container_files.h"

#include <algorithm>
#include <span>
#include <vector>

#include "algorithms/hash_paramsets.h"
#include "algorithms/oids.h"
#include "core/tlv.h"

namespace quorlet {
namespace {

enum DerTag : std::uint8_t {
    kOctetString = 0x04,
    kOid = 0x06,
    kSequence = 0x30,
    kField0 = 0xA0,
    kField1 = 0xA1,
    kField2 = 0xA2,
    kField3 = 0xA3,
};
constexpr std::uint8_t kLongLength = 0x80;
constexpr std::uint8_t kMaxLengthOctets = 4;

// The formats: 1.2.643.2.2.37.3.1 to 3, and 1.2.643.2.2.37.4.
constexpr std::uint8_t kFormat1[][10] = {
    {0x06, 0x08, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x25, 0x03, 0x01},
    {0x06, 0x08, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x25, 0x03, 0x02},
    {0x06, 0x08, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x25, 0x03, 0x03},
};
constexpr std::uint8_t kFormat2[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x25, 0x04};

// GOST R 34.10-2012 for signatures (1.2.643.7.1.1.1.n) and for key agreement (1.2.643.7.1.1.6.n).
struct KeyAlgorithm {
    // Tag and length octets are included, so this compares directly with the whole elements that
    // FindDerByTagPath returns.
    std::uint8_t oid[10];
    HashParamset digest;
};
constexpr KeyAlgorithm kKeyAlgorithms[] = {
    {{0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01}, HashParamset::Streebog256},
    {{0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x02}, HashParamset::Streebog512},
    {{0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x06, 0x01}, HashParamset::Streebog256},
    {{0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x06, 0x02}, HashParamset::Streebog512},
};

// The order in which the identifiers stand in the header's sequence, and so their indexes in
// `paramsets`.
enum Paramset : std::size_t { kKeySet, kDigestSet, kCipherSet, kParamsetCount };

constexpr std::size_t kFormat1NameOffset = 2;
constexpr std::uint8_t kLongNameMark = 0;

struct DerElement {
    std::uint8_t tag;
    ByteView value;
    ByteView whole;
};

void expect(bool wellFormed) {
    if (!wellFormed) throw ParserException{};
}

// Takes the first element off `der`. Its first length octet says how long a length may be.
DerElement takeElement(ByteView& der, std::uint8_t maxFirstLengthOctet) {
    ByteReader in{der};
    const Tlv tlv = readTlv(in);
    expect(der[1] <= maxFirstLengthOctet);
    const ByteView whole = der.first(in.position());
    der = der.subspan(in.position());
    return {tlv.tag, tlv.value, whole};
}

DerElement takeShortElement(ByteView& der, DerTag tag) {
    const DerElement element = takeElement(der, kLongLength - 1);
    expect(element.tag == tag);
    return element;
}

struct KeyParameters {
    ByteView algorithm;
    std::vector<ByteView> paramsets;
};

// `der` is the whole kField0 element with its own tag, hence both paths start with that tag.
KeyParameters parseKeyParameters(ByteView der) {
    KeyParameters parameters{FindDerByTagPath(der, {kField0, kOid}), {}};
    expect(!parameters.algorithm.empty());
    ByteView sequence = FindDerByTagPath(der, {kField0, kSequence});
    // The found sequence still has its tag and length, which have to come off first. If none was
    // found, the view is empty and the take throws.
    for (ByteView rest = takeShortElement(sequence, kSequence).value; !rest.empty();) {
        parameters.paramsets.push_back(takeShortElement(rest, kOid).whole);
    }
    return parameters;
}

ByteView defaultDigest(ByteView algorithm) {
    for (const KeyAlgorithm& known : kKeyAlgorithms) {
        if (equalBytes(known.oid, algorithm)) return hashParamsetOid(known.digest);
    }
    throw ParserException{};
}

ByteView defaultCipher(ByteView digest) {
    return isGost3411_94ParamSetOid(digest) ? ByteView{oid::kGost28147A} : ByteView{oid::kGost28147Z};
}

CryptoProKey makeKey(FileId keyFile, ByteView name, std::span<const ByteView> paramsets,
                     ByteView certificate) {
    // Both formats end here, so a key file number of 0, or a list with missing or extra
    // identifiers, makes the whole key absent.
    expect(keyFile != 0 && paramsets.size() == kParamsetCount);
    return {keyFile,
            toBytes(name),
            toBytes(paramsets[kKeySet]),
            toBytes(paramsets[kDigestSet]),
            toBytes(paramsets[kCipherSet]),
            toBytes(certificate)};
}

// One key, whose file has the ID of the container.
CryptoProKey parseFormat1(FileId container, ByteView nameFile, ByteView header) {
    ByteReader in{nameFile};
    in.skip(kFormat1NameOffset);
    const auto parameters =
        parseKeyParameters(FindDerByTagPath(header, {kSequence, kSequence, kSequence, kField0}));
    return makeKey(container, in.takeRest(), parameters.paramsets,
                   FindDerByTagPath(header, {kSequence, kSequence, kField1, kOctetString, kSequence}));
}

CryptoProKey parseFormat2(CryptoProKeySpec spec, ByteView nameFile, ByteView header) {
    ByteReader in{nameFile};
    // A nonzero first byte is the length of the name; 0 means that the length follows in two
    // little-endian bytes. After the name come one skipped byte and the key file numbers, the
    // first key's before the second's: 03 61 62 63 00 01 10 02 10 gives the name abc, and 0x1001
    // or 0x1002.
    const std::uint8_t first = in.u8();
    const ByteView name = in.take(first == kLongNameMark ? in.u16le() : first);
    in.skip(1);
    if (spec == CryptoProKeySpec::Second) in.skip(sizeof(FileId));
    const FileId keyFile = in.u16le();

    const DerTag key = spec == CryptoProKeySpec::First ? kField2 : kField3;
    auto [algorithm, paramsets] =
        parseKeyParameters(FindDerByTagPath(header, {kSequence, kSequence, key, kSequence, kField0}));
    // The digest must be filled in first, as the default cipher is chosen from it. A list of one
    // identifier passes both tests and grows to three; an empty one passes neither and is refused
    // by makeKey.
    if (paramsets.size() == kDigestSet) paramsets.push_back(defaultDigest(algorithm));
    if (paramsets.size() == kCipherSet) paramsets.push_back(defaultCipher(paramsets[kDigestSet]));
    return makeKey(keyFile, name, paramsets,
                   FindDerByTagPath(header, {kSequence, kSequence, key, kField1, kOctetString, kSequence}));
}

}  // namespace

ByteView FindDerByTagPath(ByteView der, std::initializer_list<std::uint8_t> path) try {
    DerElement found{0, der, {}};
    for (const std::uint8_t tag : path) {
        ByteView level = found.value;
        // Siblings with other tags are stepped over. The loop has no end test of its own: running
        // out of elements throws, and the handler below returns an empty view.
        do {
            found = takeElement(level, kLongLength + kMaxLengthOctets);
        } while (found.tag != tag);
    }
    return found.whole;
} catch (const ParserException&) {
    return {};
}

std::optional<CryptoProKey> parseContainer(FileId container, CryptoProKeySpec spec, ByteView nameFile,
                                           ByteView header) try {
    const ByteView format = FindDerByTagPath(header, {kSequence, kSequence, kField0, kOid});
    if (equalBytes(format, kFormat2)) return parseFormat2(spec, nameFile, header);
    const bool isFormat1 =
        std::ranges::any_of(kFormat1, [&](ByteView oid) { return equalBytes(format, oid); });
    if (isFormat1 && spec == CryptoProKeySpec::First) return parseFormat1(container, nameFile, header);
    return std::nullopt;
} catch (const ParserException&) {
    return std::nullopt;
}

}  // namespace quorlet
