// Verifies a CMS message against a fixed root. The input is a byte of options, a certificate and a CRL that
// each follow their two-byte length, and the message.
//
// The root's signers signed only one text, so no other may ever pass with a chain.
#include <cstdlib>

#include "core/byte_reader.h"
#include "engine/default_engine.h"
#include "keyManager/cms/cms_verify_operation.h"
#include "support/hex.h"

namespace quorlet::test {
namespace {

// GOST R 34.10-2012; it never expires.
constexpr char kRoot[] =
    "3082015330820100A003020102020101300A06082A85030701010302300D310B30090603550403130243413020170D323631"
    "3232363138323233325A180F39393939313233313233353935395A300D310B30090603550403130243413066301F06082A85"
    "030701010101301306072A85030202230106082A8503070101020203430004404565FA23F22FB30A7659110758D60D1AB672"
    "D737053B06E72849D37285842DAFAD7200193C1793D46E28EAD34DDE13EBB5BF41AC51EBD9A070774B56AF3E9CC9A3423040"
    "300F0603551D130101FF040530030101FF300E0603551D0F0101FF040403020106301D0603551D0E04160414CACDD2D38FFD"
    "25BD7530D45A43CDED7B2CFBF1AC300A06082A85030701010302034100D3326CAA9438D7697B5EEC284714CC1EBCCCD039DA"
    "0903608C6C38CAD15BEE711B39E19E994B6A5DEE77192E0260E0DA9C0F7366D140691D0F7884264FAA67E5";
constexpr std::string_view kSignedText = "signed";

constexpr std::uint8_t kCrlPolicyBits = 0x03;
constexpr std::uint8_t kSignersFromStoreOnly = 0x04;
constexpr std::uint8_t kSignatureOnly = 0x08;
constexpr std::uint8_t kPartialChain = 0x10;
constexpr std::uint8_t kOtherDetachedText = 0x20;

std::vector<ByteView> readOptional(ByteReader& in) {
    const ByteView value = in.take(in.u16be());
    return value.empty() ? std::vector<ByteView>{} : std::vector{value};
}

void verify(ByteView input) {
    static const auto root = hex(kRoot);
    ByteReader in{input};
    const std::uint8_t options = in.u8();
    const CmsVerifyRules rules{
        (options & kSignersFromStoreOnly) != 0,
        (options & kSignatureOnly) != 0,
        {CrlPolicy{std::min<CK_ULONG>(options & kCrlPolicyBits, PKCS7_CRL_ALL_REQUIRED)},
         (options & kPartialChain) != 0}};
    const TrustMaterial material{{root}, readOptional(in), readOptional(in)};
    CMSVerifyOperation operation{in.takeRest(), material, rules};

    Bytes content;
    if (operation.isDetached()) {
        content = toBytes(asBytes((options & kOtherDetachedText) != 0 ? "forged" : kSignedText));
        operation.Update(content);
        operation.Final();
    } else {
        content = operation.Verify(/*keepContent=*/true).content;
    }
    if (!rules.signatureOnly && asText(content) != kSignedText) std::abort();
}

}  // namespace
}  // namespace quorlet::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorlet::test::startEngine();
    try {
        quorlet::test::verify({data, size});
    } catch (const quorlet::AppException&) {
    }
    return 0;
}
