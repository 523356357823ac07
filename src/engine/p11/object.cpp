#include "engine/p11/object.h"

#include "engine/orig/asn1_types.h"
#include "engine/util/table.h"

namespace quorlet::engine {
namespace {

// The two standards share the key type of 256 bits; the digest that goes with the key tells them apart.
const GostKeyType& readGostKeyType(const TokenObject& key) {
    const CK_KEY_TYPE keyType = key.readKeyType();
    if (keyType == CKK_GOSTR3410_512) return kGost512;
    require(keyType == CKK_GOSTR3410, Reason::UnknownKeyType);
    const int digest = asn1::decodeNid(key.readBytes(CKA_GOSTR3411_PARAMS));
    if (digest == kGost2001.digestParameterNid) return kGost2001;
    require(digest == kGost256.digestParameterNid, Reason::UnknownOid);
    return kGost256;
}

}  // namespace

Bytes TokenObject::readBytes(CK_ATTRIBUTE_TYPE type) const {
    Bytes value;
    session->locked([&] {
        CK_ATTRIBUTE attribute{type, nullptr, 0};
        session->call(&CK_FUNCTION_LIST::C_GetAttributeValue, handle, &attribute, CK_ULONG{1});
        require(attribute.ulValueLen != CK_UNAVAILABLE_INFORMATION, Reason::WrongDataFromToken);
        value.resize(attribute.ulValueLen);
        attribute.pValue = value.data();
        session->call(&CK_FUNCTION_LIST::C_GetAttributeValue, handle, &attribute, CK_ULONG{1});
        require(attribute.ulValueLen <= value.size(), Reason::WrongDataFromToken);
        value.resize(attribute.ulValueLen);
    });
    return value;
}

CK_KEY_TYPE TokenObject::readKeyType() const {
    CK_KEY_TYPE keyType = CK_UNAVAILABLE_INFORMATION;
    CK_ATTRIBUTE attribute{CKA_KEY_TYPE, &keyType, sizeof keyType};
    session->locked(
        [&] { session->call(&CK_FUNCTION_LIST::C_GetAttributeValue, handle, &attribute, CK_ULONG{1}); });
    return keyType;
}

GostKeyParameters TokenObject::readGostParameters() const {
    const GostKeyType& type = readGostKeyType(*this);
    return {type,
            *nonNull(findNid(kCurves, asn1::decodeNid(readBytes(CKA_GOSTR3410_PARAMS))), Reason::UnknownOid)};
}

int TokenObject::readEcCurve() const {
    const int nid = asn1::decodeNid(readBytes(CKA_EC_PARAMS));
    require(nid != NID_undef, Reason::UnknownOid);
    return nid;
}

void TokenObject::destroy() const {
    session->locked([&] { session->call(&CK_FUNCTION_LIST::C_DestroyObject, handle); });
}

}  // namespace quorlet::engine
