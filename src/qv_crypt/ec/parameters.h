// The parameters of the seven curves (RFC 4357, 11.4; RFC 7836, appendix A). The twisted Edwards curves are
// held in their Weierstrass form.
#pragma once

#include "qv_crypt/qv_crypt.h"

namespace qv_crypt::ec {

// Here p is 2^256 - 617, the same prime as in kCryptoProA, but a is a full-size number and not p -
// 3. The cofactor of 4 means that a point can satisfy the equation and still lie outside the
// subgroup of order q, so a check of the equation alone does not settle membership. As q is just
// above 2^254, about one in four 32-byte values lies below it.
inline constexpr qv_crypt_ec_curve kTc26A256 = {
    .id = QV_CRYPT_CURVE_TC26_256_A,
    .size = 32,
    .cofactor = 4,
    .p = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97",
    .a = "c2173f1513981673af4892c23035a27ce25e2013bf95aa33b22c656f277e7335",
    .b = "295f9bae7428ed9ccc20e7c359a9d41a22fccd9108e17bf7ba9337a6f8ae9513",
    .q = "400000000000000000000000000000000fd8cddfc87b6635c115af556c360c67",
    .x = "91e38443a5e82c0d880923425712b2bb658b9196932e02c78b2582fe742daa28",
    .y = "32879423ab1a0375895786c4bb46e9565fde0b5344766740af268adb32322e5c",
};

// Here a is p - 3, so the equation reads y^2 = x^3 - 3x + 166. For the base point's x = 1 that
// gives y^2 = 164. With cofactor 1, each point of the curve is in the group of order q.
inline constexpr qv_crypt_ec_curve kCryptoProA = {
    .id = QV_CRYPT_CURVE_CRYPTOPRO_A,
    .size = 32,
    .cofactor = 1,
    .p = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97",
    .a = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd94",
    .b = "00000000000000000000000000000000000000000000000000000000000000a6",
    .q = "ffffffffffffffffffffffffffffffff6c611070995ad10045841b09b761b893",
    .x = "0000000000000000000000000000000000000000000000000000000000000001",
    .y = "8d91e471e0989cda27df505a453f2b7635294f2ddf23e3b122acc99c9e9f1e14",
};

// Here p is 2^255 + 3225 and a is p - 3. Unlike in kCryptoProA, q is larger than p, so code must
// not assume that a scalar below q is also below p. Only about half of all 32-byte values lie
// below q.
inline constexpr qv_crypt_ec_curve kCryptoProB = {
    .id = QV_CRYPT_CURVE_CRYPTOPRO_B,
    .size = 32,
    .cofactor = 1,
    .p = "8000000000000000000000000000000000000000000000000000000000000c99",
    .a = "8000000000000000000000000000000000000000000000000000000000000c96",
    .b = "3e1af419a269a5f866a7d3c25c3df80ae979259373ff2b182f49d4ce7e1bbc8b",
    .q = "800000000000000000000000000000015f700cfff1a624e5e497161bcc8a198f",
    .x = "0000000000000000000000000000000000000000000000000000000000000001",
    .y = "3fa8124359f96680b83d1c3eb2c070e5c545c9858d03ecfb744bf8d717717efc",
};

// This p is not close to a power of two, so a reduction that relies on such a form does not carry
// over to it. Again a is p - 3. The base point has x = 0, where y^2 = b = 32858, so a zero x alone
// must not be read as the point at infinity.
inline constexpr qv_crypt_ec_curve kCryptoProC = {
    .id = QV_CRYPT_CURVE_CRYPTOPRO_C,
    .size = 32,
    .cofactor = 1,
    .p = "9b9f605f5a858107ab1ec85e6b41c8aacf846e86789051d37998f7b9022d759b",
    .a = "9b9f605f5a858107ab1ec85e6b41c8aacf846e86789051d37998f7b9022d7598",
    .b = "000000000000000000000000000000000000000000000000000000000000805a",
    .q = "9b9f605f5a858107ab1ec85e6b41c8aa582ca3511eddfb74f02f3a6598980bb9",
    .x = "0000000000000000000000000000000000000000000000000000000000000000",
    .y = "41ece55743711a8c3cbf3783cd08c0ee4d4dc440d4641a8f366e550dfdb3bb67",
};

// Each 512-bit value is two strings of 64 digits that the compiler joins, the high half first.
// Here p is 2^512 - 569 and a is p - 3. The base point's x = 3 gives y^2 = 27 - 9 + b = b + 18.
inline constexpr qv_crypt_ec_curve kTc26A512 = {
    .id = QV_CRYPT_CURVE_TC26_512_A,
    .size = 64,
    .cofactor = 1,
    .p = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
         "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffdc7",
    .a = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
         "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffdc4",
    .b = "e8c2505dedfc86ddc1bd0b2b6667f1da34b82574761cb0e879bd081cfd0b6265"
         "ee3cb090f30d27614cb4574010da90dd862ef9d4ebee4761503190785a71c760",
    .q = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
         "27e69532f48d89116ff22b8d4e0560609b4b38abfad2b85dcacdb1411f10b275",
    .x = "0000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000003",
    .y = "7503cfe87a836ae3a61b8816e25450e6ce5e1c93acf1abc1778064fdcbefa921"
         "df1626be4fd036e93d75e6a50e3a41e98028fe5fc235f5b889a589cb5215f2a4",
};

// Here p is 2^511 + 111, a is p - 3, and q is again larger than p, as in kCryptoProB. The base
// point's x = 2 gives y^2 = 8 - 6 + b = b + 2.
inline constexpr qv_crypt_ec_curve kTc26B512 = {
    .id = QV_CRYPT_CURVE_TC26_512_B,
    .size = 64,
    .cofactor = 1,
    .p = "8000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000006f",
    .a = "8000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000006c",
    .b = "687d1b459dc841457e3e06cf6f5e2517b97c7d614af138bcbf85dc806c4b289f"
         "3e965d2db1416d217f8b276fad1ab69c50f78bee1fa3106efb8ccbc7c5140116",
    .q = "8000000000000000000000000000000000000000000000000000000000000001"
         "49a1ec142565a545acfdb77bd9d40cfa8b996712101bea0ec6346c54374f25bd",
    .x = "0000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000002",
    .y = "1a8f7eda389b094c2c071e3647a8940f3c123b697578c213be6dd9e6c8ec7335"
         "dcb228fd1edf4a39152cbcaaf8c0398828041055f94ceeec7e21340780fe41bd",
};

// Shares its p with kTc26A512, but has a full-size a and a cofactor of 4, so here too a point on
// the curve may lie outside the subgroup. As q is just below 2^510, a scalar below it leaves the
// top two bits of its 64 bytes clear.
inline constexpr qv_crypt_ec_curve kTc26C512 = {
    .id = QV_CRYPT_CURVE_TC26_512_C,
    .size = 64,
    .cofactor = 4,
    .p = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
         "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffdc7",
    .a = "dc9203e514a721875485a529d2c722fb187bc8980eb866644de41c68e1430645"
         "46e861c0e2c9edd92ade71f46fcf50ff2ad97f951fda9f2a2eb6546f39689bd3",
    .b = "b4c4ee28cebc6c2c8ac12952cf37f16ac7efb6a9f69f4b57ffda2e4f0de5ade0"
         "38cbc2fff719d2c18de0284b8bfef3b52b8cc7a5f5bf0a3c8d2319a5312557e1",
    .q = "3fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
         "c98cdba46506ab004c33a9ff5147502cc8eda9e7a769a12694623cef47f023ed",
    .x = "e2e31edfc23de7bdebe241ce593ef5de2295b7a9cbaef021d385f7074cea043a"
         "a27272a7ae602bf2a7b9033db9ed3610c6fb85487eae97aac5bc7928c1950148",
    .y = "f5ce40d95b5eb899abbccff5911cb8577939804d6527378b8c108c3d2090ff9b"
         "e18e2d33e3021ed2ef32d85822423b6304f726aa854bae07d0396e9a9addc40f",
};

}  // namespace qv_crypt::ec
