/*
 * Checks which mechanisms the module reports for a token and what it says of their key sizes and
 * uses. Expected lists are put together from shared groups of type numbers and compared with the
 * list of a simulated token. A second table takes types out of those lists and states the sizes
 * and flags that C_GetMechanismInfo must give for a model. The last test covers calls that must
 * fail and the order in which their mistakes are noticed.
 */
#include "support/module_test.h"

namespace quorlet::test {
namespace {

using Types = std::vector<CK_MECHANISM_TYPE>;

// Numbers rather than names, so that a mistake in the public header shows as well.
const Types kRsa = {0x0, 0x1, 0x3, 0x9, 0xD, 0x5, 0x6, 0x46, 0x40, 0x41, 0x42, 0xE, 0x47, 0x43, 0x44, 0x45};
const Types kDigests = {0x210, 0x220, 0x255, 0x250, 0x260, 0x270};
// The groups end where the models' lists part. On vel 0xD4321038 comes between this group and the
// next, and ky6 has only the first three of these, so its numbers are written out in its own row.
const Types kGostTo12Derive = {0x1200, 0x1201, 0x1204, 0xD4321005, 0xD4321006, 0xD4321007};
const Types kGostHashes = {0x1210, 0xD4321012, 0xD4321013, 0x1202, 0xD4321008, 0xD4321009};
const Types kGost28147 = {0x1224, 0x1221, 0x8000000B, 0x1222, 0x1220, 0x1223};
const Types kBlockModes = {0xD4321034, 0xD4321030, 0xD4321035, 0xD4321031, 0xD4321036, 0xD4321032};
const Types kHmacs = {0xD4321014, 0xD4321015, 0x1211};
const Types kEcdsa = {0x1040, 0x1041, 0x1042, 0x1043, 0x1044, 0x1045, 0x1046};

// Keeps the order of the groups and drops no duplicates, since the result is compared element by
// element with what the token lists.
Types join(std::initializer_list<Types> groups) {
    Types all;
    for (const Types& group : groups) all.insert(all.end(), group.begin(), group.end());
    return all;
}

class MechanismQueries : public ModuleTest {
protected:
    void start() override { initialize(); }
};

TEST_F(MechanismQueries, EachModelListsWhatItCanDo) {
    const Types gost2012 = join(
        {kRsa, kDigests, kGostTo12Derive, kGostHashes, kGost28147, kHmacs, {0xD4321028, 0xD432102A, 0x350}});
    const std::pair<const char*, Types> cases[] = {
        {"vel",
         join({kRsa,
               kDigests,
               kGostTo12Derive,
               {0xD4321038},
               kGostHashes,
               kGost28147,
               kBlockModes,
               {0xD432102E, 0xD432102D, 0xD4321037, 0x8000000A, 0xD4321033},
               kHmacs,
               kEcdsa,
               {0x1057, 0x1055, 0xD4321028, 0x360, 0xD432102A, 0xD4321039, 0x1050, 0xD432102B, 0xD432102C,
                0x80000003, 0x350, 0x1080, 0x2109, 0x1081, 0x1082, 0x1085, 0x1087, 0x3AC}})},
        {"ky", join({kRsa,
                     kDigests,
                     kGostTo12Derive,
                     kGostHashes,
                     kGost28147,
                     kBlockModes,
                     {0xD4321037, 0xD4321033},
                     kHmacs,
                     kEcdsa,
                     {0xD4321028, 0x360, 0xD432102A, 0x1050, 0xD432102B, 0xD432102C, 0x350}})},
        {"qvsc", gost2012},
        {"velsc", gost2012},
        {"ky6",
         join({kRsa, kDigests, {0x1200, 0x1201, 0x1204, 0x1210, 0x1202}, kGost28147, {0x1211, 0x350}})},
        {"mora", {}},
    };
    for (const auto& [model, expected] : cases) {
        useToken(model);
        // Equality of vectors covers order and length too, so a type that moved, doubled or went
        // missing fails here. The model mora has to list nothing.
        EXPECT_EQ(mechanisms(), expected) << model;
    }
}

// The flags are PKCS #11 bits added up: 0x2B01 is 0x1 for hardware, 0x100 and 0x200 for encrypting
// and decrypting, 0x800 and 0x2000 for signing and verifying. One type may differ between models:
// 0xD4321014 has 0x2801 on vel but 0x2800 on ky, without the hardware bit.
TEST_F(MechanismQueries, SizesAndFlagsFollowTheToken) {
    const struct {
        const char* model;
        Types types;
        CK_ULONG min, max;
        CK_FLAGS flags;
    } cases[] = {
        {"vel", {0x0}, 512, 4096, 0x10001},
        {"vel", {0x1, 0x3}, 512, 4096, 0x2B01},
        {"vel", {0x9}, 512, 4096, 0x301},
        {"vel", {0xD, 0x5, 0x6, 0xE, 0x46, 0x47, 0x40, 0x43}, 512, 4096, 0x2801},
        {"vel", {0x41, 0x44, 0x42, 0x45}, 768, 4096, 0x2801},
        {"vel", kDigests, 0, 0, 0x400},
        {"vel", {0x1200, 0xD4321005}, 0, 0, 0x10001},
        {"vel",
         {0x1201, 0x1202, 0xD4321006, 0xD4321008, 0xD4321009, 0x1223, 0xD4321033, 0xD4321037, 0xD4321014,
          0xD4321015},
         0,
         0,
         0x2801},
        {"vel",
         {0x1204, 0xD4321007, 0xD4321038, 0xD4321039, 0xD4321028, 0xD432102A, 0x360, 0x3AC},
         0,
         0,
         0x80001},
        {"vel", {0x1210, 0xD4321012, 0xD4321013}, 0, 0, 0x401},
        {"vel", {0x1211}, 0, 0, 0x2800},
        {"vel", {0x1220, 0xD4321030, 0xD4321034}, 0, 0, 0x8001},
        {"vel",
         {0x1221, 0x1222, 0x8000000B, 0xD4321031, 0xD4321032, 0xD4321035, 0xD4321036, 0xD432102D, 0xD432102E},
         0,
         0,
         0x301},
        {"vel", {0x1224, 0xD432102B, 0xD432102C, 0x2109}, 0, 0, 0x60001},
        {"vel", {0x8000000A}, 0, 0, 0x1},
        {"vel", {0x1040}, 256, 521, 0x1910001},
        {"vel", {0x1041, 0x1042, 0x1043, 0x1044, 0x1045, 0x1046}, 256, 521, 0x1902801},
        {"vel", {0x1055}, 256, 256, 0x910001},
        {"vel", {0x1057}, 256, 256, 0x902801},
        {"vel", {0x1050}, 256, 521, 0x1980001},
        {"vel", {0x350}, 80, 2048, 0x98000},
        {"vel", {0x80000003}, 0, 0, 0x40001},
        {"vel", {0x1080}, 256, 256, 0x8001},
        {"vel", {0x1081, 0x1082, 0x1085}, 256, 256, 0x301},
        {"vel", {0x1087}, 256, 256, 0x300},
        {"qvsc", {0x1, 0x3}, 1024, 2048, 0x2B01},
        {"ky", {0xD4321014, 0xD4321015}, 0, 0, 0x2800},
        {"ky", {0xD4321028, 0xD432102A, 0x360}, 0, 0, 0x80000},
        {"ky", {0xD432102B, 0xD432102C}, 0, 0, 0x60000},
    };
    for (const auto& expected : cases) {
        // Rows of one model stand together, so the token is exchanged only where the model
        // changes.
        if (card().model.name != expected.model) useToken(expected.model);
        for (const CK_MECHANISM_TYPE type : expected.types) {
            CK_MECHANISM_INFO info{};
            EXPECT_OK(p11->C_GetMechanismInfo(slot, type, &info));
            EXPECT_THAT((std::array{info.ulMinKeySize, info.ulMaxKeySize, info.flags}),
                        testing::ElementsAre(expected.min, expected.max, expected.flags))
                << expected.model << ' ' << std::hex << type;
        }
    }
}

// The slot number is judged first, then the pointer, then whether a token is there. Slot 99 with a
// null pointer gives the slot's error, slot 14 with a null pointer the argument's, and slot 14
// with a proper pointer that of the absent token.
TEST_F(MechanismQueries, RefusalsComeInTheirOrder) {
    CK_MECHANISM_INFO info;
    EXPECT_EQ(p11->C_GetMechanismInfo(slot, CKM_AES_CMAC, &info), CKR_MECHANISM_INVALID);
    EXPECT_EQ(p11->C_GetMechanismInfo(99, CKM_MD5, nullptr), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(p11->C_GetMechanismInfo(14, CKM_MD5, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_GetMechanismInfo(14, CKM_MD5, &info), CKR_TOKEN_NOT_PRESENT);

    // The token lists 80 types, so room for 79 is one too few. The call has to report the 80 it
    // needs and leave the sevens alone, with no part of the list copied.
    Types types(79, 7);
    CK_ULONG count = lengthOf(types);
    EXPECT_EQ(p11->C_GetMechanismList(slot, types.data(), &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 80U);
    EXPECT_THAT(types, testing::Each(7U));
    EXPECT_EQ(p11->C_GetMechanismList(14, nullptr, nullptr), CKR_ARGUMENTS_BAD);

    // MD5 is among the digests that the other models list, but mora lists nothing, so the answer
    // is the one for an unknown mechanism.
    useToken("mora");
    EXPECT_EQ(p11->C_GetMechanismInfo(slot, CKM_MD5, &info), CKR_MECHANISM_INVALID);
}

}  // namespace
}  // namespace quorlet::test
