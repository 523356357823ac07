// C_WrapKey and C_UnwrapKey.
#include "module/ciphers/fixture.h"
#include "support/key_numbers.h"

namespace quorlet::test {
namespace {

// One published wrap, with its byte strings in hex. WrapFormats runs every one of its tests on
// each example, and `source` becomes part of the test's name, so it may hold only letters and
// digits.
struct WrapExample {
    const char* source;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE type;  // of the wrapped key, and of the wrapping key or its halves
    // 32 bytes make a single wrapping key; 64 are the MAC key followed by the cipher key.
    // wrappingKeyOf tells the two apart by this length alone.
    const char* wrappingKey;
    const char* iv;
    const char* key;
    const char* wrapped;
    // The answer when a changed wrap is opened to a session key. For a token key all formats
    // answer CKR_WRAPPED_KEY_INVALID.
    CK_RV changedInModule = CKR_WRAPPED_KEY_INVALID;
};

// The wrap is 36 bytes: the 32 of the encrypted key, then a 4-byte MAC.
constexpr WrapExample kGost28147{"Rfc4490",
                                 CKM_GOST28147_KEY_WRAP,
                                 CKK_GOST28147,
                                 "97934e03e1a593d2ae572870e76866d3d8622a6ef809eb0cfe485dfc278fb9da",
                                 "2ff0f6d1864b328a",
                                 "a579fb2bfc669d41a3cbe26ccdbe749c8fd15de31f74f28c453d683ab8f06e35",
                                 "16a31ce7ce4ee90df1ec746904681ec79f3aedb83b1f1d4a7ef9a5d9cb19d5e8 93fd867e"};
// KExp15 encrypts the key together with a MAC of one block, so Magma's wrap is 32 + 8 = 40 bytes.
// The IV is half a block, here 4 bytes.
constexpr WrapExample kMagma{
    "Rfc9189Magma",
    CKM_MAGMA_KEXP_15_WRAP,
    CKK_MAGMA,
    "2d8ba8c84cb232ff41f10c3ad924134223254f71e5696d3d29c3e4c9daa6b293"
    "849eb6340bffae6928a3c3e4ff92eccb1e8f0cf7a188368e6b748e52ea378b0c",
    "214a6a29",
    "a5576ce7924a24f58113808dbd9ef856f5bdc3b183ce5dadca36a53aa077651d",
    "d7f0f0422367867b25fa4233a954f58bde92e9c9bbfb8816c99f15e6398722a0 b2b7bfe8493e9a5c"};
// As for Magma but with blocks of 16 bytes: a wrap of 32 + 16 = 48 and an IV of 8.
constexpr WrapExample kKuznyechik{
    "Rfc9189Kuznyechik",
    CKM_KUZNYECHIK_KEXP_15_WRAP,
    CKK_KUZNYECHIK,
    "7dac56e48a4dc170faa8fcbae20db845450cccc4c6328bdc8d01157cefa2a5f1"
    "1f1cbad8866166f01ffaab0152e24bf4609d5f46a5c899c787900d08b9fcad24",
    "214a6a298e99e325",
    "a5576ce7924a24f58113808dbd9ef856f5bdc3b183ce5dadca36a53aa077651d",
    "250d1b67a270ab04d3f65418e1d380b4cb945f0a3dca51500cf3a1bef37f76c0 7341a9839ccf6cba7189da61eb67176c"};
// The AES wrap grows the key by 8 bytes, and its extra block stands in front instead of behind.
constexpr WrapExample kAes{
    "Rfc3394",
    CKM_AES_KEY_WRAP,
    CKK_AES,
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
    "",
    "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f",
    "28c9f404c4b810f4 cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21",
    CKR_SIGNATURE_INVALID};

// Hides the one-argument function of the same name in the enclosing namespace. Tests that leave
// CKA_TOKEN to the mechanism's default must therefore write test::newSecret.
Attributes newSecret(CK_KEY_TYPE type, bool onToken) {
    return test::newSecret(type).with({{CKA_TOKEN, onToken}});
}

class Wrapping : public CipherTest {
protected:
    CK_OBJECT_HANDLE wrappingKeyOf(const WrapExample& example, bool onToken) const {
        const Blob value = hex(example.wrappingKey);
        // A twin key is derived from two halves and gets no usage attributes here, while a single
        // key must be given CKA_WRAP and CKA_UNWRAP explicitly.
        if (value.size() == 64) return makeTwinKey(example.type, onToken, value);
        return makeKey(example.type, onToken, value, {{CKA_WRAP, true}, {CKA_UNWRAP, true}});
    }

    // The key to be wrapped is a session key; without CKA_EXTRACTABLE the module refuses to wrap
    // it.
    CK_OBJECT_HANDLE extractable(CK_KEY_TYPE type, const Blob& value = countingBytes(32)) const {
        return makeKey(type, false, value, {{CKA_EXTRACTABLE, true}});
    }
};

class WrapFormats : public Wrapping, public testing::WithParamInterface<WrapExample> {
protected:
    // Must stay the first member: members are initialized in the order they are declared, and the
    // three below read it.
    const WrapExample& example = GetParam();
    const Mech mechanism{example.mechanism, hex(example.iv)};
    const Blob value = hex(example.key);
    const Blob wrapped = hex(example.wrapped);
};

INSTANTIATE_TEST_SUITE_P(Examples, WrapFormats, testing::Values(kGost28147, kMagma, kKuznyechik, kAes),
                         [](const auto& example) { return example.param.source; });

TEST_P(WrapFormats, GiveTheKnownAnswerAndOpenItToASessionKey) {
    for (const bool onToken : kBothPlaces) {
        const auto wrappingKey = wrappingKeyOf(example, onToken);
        EXPECT_EQ(wrap(*this, mechanism, wrappingKey, extractable(example.type, value)), wrapped);
        // A session key is asked for because its value can be read back. CKA_LOCAL must be false,
        // as the key was not generated here.
        const auto key = unwrap(*this, mechanism, wrappingKey, wrapped, newSecret(example.type, false));
        EXPECT_EQ(attribute(key, CKA_VALUE), value);
        EXPECT_EQ(attribute(key, CKA_LOCAL), false);
    }
}

TEST_P(WrapFormats, OpenToATokenKeyThatStaysInside) {
    // KExp15 makes session keys by default, and the others token keys.
    const bool byDefault = example.type == CKK_AES || example.type == CKK_GOST28147;
    // Where token keys are the default, the template leaves CKA_TOKEN out, so the test also proves
    // that default. For KExp15 it has to be asked for.
    const Attributes wanted = byDefault ? test::newSecret(example.type) : newSecret(example.type, true);
    const auto fresh =
        unwrap(*this, mechanism, wrappingKeyOf(example, true), wrapped, wanted.with({{CKA_ID, "new"}}));
    EXPECT_EQ(attribute(fresh, CKA_SENSITIVE), true);
    EXPECT_EQ(attribute(fresh, CKA_EXTRACTABLE), false);
    reconnect();
    // The key is looked up by its ID after reconnecting, which shows that it was stored. Its value
    // cannot be read, so holds() compares what it encrypts.
    EXPECT_TRUE(holds(findOne({{CKA_ID, "new"}}), value));
    // A token key can be unwrapped only by a key that is itself on the token.
    EXPECT_EQ(tryUnwrap(*this, mechanism, wrappingKeyOf(example, false), wrapped, wanted),
              CKR_KEY_HANDLE_INVALID);
}

TEST_P(WrapFormats, AChangedWrapLeavesNoKeyAndNoFile) {
    const auto inSession = wrappingKeyOf(example, false);
    const auto onToken = wrappingKeyOf(example, true);
    // Taken after both wrapping keys are made, since these add files and objects of their own.
    const auto before = files();
    const std::size_t objects = find().size();
    // The first and the last byte are changed in turn, so that damage is noticed at either end of
    // the wrap.
    for (const Blob& changed : {withBitFlipped(wrapped, 0), withBitFlipped(wrapped, wrapped.size() - 1)}) {
        EXPECT_EQ(tryUnwrap(*this, mechanism, inSession, changed, newSecret(example.type, false)),
                  example.changedInModule);
        // The error depends on where the new key goes, not on where the wrapping key is: a token
        // wrapping key with a session target answers as the session one does.
        EXPECT_EQ(tryUnwrap(*this, mechanism, onToken, changed, newSecret(example.type, false)),
                  example.changedInModule);
        EXPECT_EQ(tryUnwrap(*this, mechanism, onToken, changed, newSecret(example.type, true)),
                  CKR_WRAPPED_KEY_INVALID);
    }
    // Eight bytes too many, so that the length is refused and not the content.
    EXPECT_EQ(tryUnwrap(*this, mechanism, onToken, wrapped + Blob(8), newSecret(example.type, true)),
              CKR_WRAPPED_KEY_LEN_RANGE);
    // Replaces the session with a read-only one, so the checks that need to write must come before
    // this.
    openSession(0);
    EXPECT_EQ(tryUnwrap(*this, mechanism, onToken, wrapped, newSecret(example.type, true)),
              CKR_SESSION_READ_ONLY);
    EXPECT_TRUE(files() == before);
    EXPECT_EQ(find().size(), objects);
}

TEST_P(WrapFormats, NeedAFreeKeyNumber) {
    const auto key = wrappingKeyOf(example, true);
    // The wrapping key is made first because it needs a number itself. The log is cleared
    // afterwards, so that only commands of the unwrap are counted below.
    occupyNumbersExcept(card(), {});
    clearLog();
    EXPECT_EQ(tryUnwrap(*this, mechanism, key, wrapped, newSecret(example.type, true)), CKR_DEVICE_MEMORY);
    // The shortage must be noticed before any file is created, or a refused unwrap would leave one
    // behind.
    EXPECT_EQ(countSent("00 E0 *"), 0U);
}

TEST_P(WrapFormats, NoFailedCommandGivesAWrongKey) {
    wrappingKeyOf(example, true);
    for (const bool onToken : kBothPlaces) {
        const Attributes wanted = newSecret(example.type, onToken).with({{CKA_ID, "new"}});
        CK_OBJECT_HANDLE unwrappingKey = CK_INVALID_HANDLE;
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        forEachCommand(
            Fault::answer("6F 00"),
            {.prepare =
                 [&] {
                     // The handle is found again by attribute before each call, not kept from
                     // wrappingKeyOf.
                     unwrappingKey = findOne({{CKA_UNWRAP, true}});
                 },
             .call = [&] { return tryUnwrap(*this, mechanism, unwrappingKey, wrapped, wanted, &key); },
             .check =
                 [&](CK_RV rv) {
                     // The module may survive a failed command, but then the key must have the
                     // right value. If it reports an error, no object matching the template may be
                     // left. The bool{} gives both branches one type, as holds() returns an
                     // AssertionResult.
                     EXPECT_TRUE(rv == CKR_OK ? bool{holds(key, value)} : find(wanted).empty());
                 }});
    }
}

TEST_P(WrapFormats, NoFailedCommandGivesAWrongWrap) {
    wrappingKeyOf(example, true);
    CK_OBJECT_HANDLE wrappingKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    Blob result;
    const auto prepare = [&] {
        wrappingKey = findOne({{CKA_WRAP, true}});
        // The key to wrap is a session object, made anew for each call.
        key = extractable(example.type, value);
    };
    forEachCommand(Fault::answer("6F 00"),
                   {.prepare = prepare,
                    .call = [&] { return tryWrap(*this, mechanism, wrappingKey, key, &result); },
                    .check = [&](CK_RV rv) { EXPECT_TRUE(rv != CKR_OK || result == wrapped); }});
}

TEST_F(Wrapping, TheAesWrapChecksTheCallersInitialValue) {
    const Mech mechanism{CKM_AES_KEY_WRAP, countingBytes(8)};
    const Blob value = hex(kAes.key);
    // Wrapped under an initial value chosen by the caller. Opening it needs the same 8 bytes, so
    // the attempt below without a parameter fails, with an error that depends on where the new key
    // was to go.
    const Blob wrapped = wrap(*this, mechanism, wrappingKeyOf(kAes, false), extractable(CKK_AES, value));
    const auto key = wrappingKeyOf(kAes, true);
    for (const bool onToken : kBothPlaces) {
        EXPECT_TRUE(holds(unwrap(*this, mechanism, key, wrapped, newSecret(CKK_AES, onToken)), value));
        EXPECT_EQ(tryUnwrap(*this, CKM_AES_KEY_WRAP, key, wrapped, newSecret(CKK_AES, onToken)),
                  onToken ? CKR_WRAPPED_KEY_INVALID : CKR_SIGNATURE_INVALID);
    }

    // The module reads the first 8 bytes of a longer value; the token is given all of it, and refuses.
    const Mech longer{CKM_AES_KEY_WRAP, countingBytes(16)};
    // With a session key as target the module does the check itself, even though the wrapping key
    // is on the token. That is why the 16-byte value works here and fails below for a token key.
    EXPECT_TRUE(holds(unwrap(*this, longer, key, wrapped, newSecret(CKK_AES, false)), value));
    EXPECT_TRUE(
        holds(unwrap(*this, longer, wrappingKeyOf(kAes, false), wrapped, newSecret(CKK_AES, false)), value));
    const auto before = files();
    const std::size_t objects = find().size();
    // The refusal comes from the token, so the files and objects are compared afterwards to show
    // that nothing half-made remains.
    EXPECT_EQ(tryUnwrap(*this, longer, key, wrapped, newSecret(CKK_AES, true)), CKR_DEVICE_ERROR);
    EXPECT_TRUE(files() == before);
    EXPECT_EQ(find().size(), objects);
}

TEST_F(Wrapping, OnlyExtractableCipherKeysOfTheRightSizeAreWrapped) {
    const auto wrappingKey = wrappingKeyOf(kAes, false);
    const auto verdict = [&](CK_OBJECT_HANDLE key) {
        return tryWrap(*this, CKM_AES_KEY_WRAP, wrappingKey, key);
    };
    const auto key = extractable(CKK_AES);
    EXPECT_EQ(verdict(CK_INVALID_HANDLE), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(verdict(extractable(CKK_GENERIC_SECRET)), CKR_KEY_NOT_WRAPPABLE);
    EXPECT_EQ(verdict(makeKey(CKK_AES, false)), CKR_KEY_UNEXTRACTABLE);
    // The initial value needs 8 bytes, so 7 are refused where 16 were accepted in the test above.
    EXPECT_EQ(tryWrap(*this, {CKM_AES_KEY_WRAP, Blob(7)}, wrappingKey, key), CKR_MECHANISM_PARAM_INVALID);

    // One byte short of the 32 + 8 the wrap needs. The call must fail and still report the full
    // 40.
    Blob out(39);
    CK_ULONG length = lengthOf(out);
    EXPECT_EQ(p11->C_WrapKey(session, Mech{CKM_AES_KEY_WRAP}.get(), wrappingKey, key, out.data(), &length),
              CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 40U);

    set(wrappingKey, {{CKA_VALUE, Blob(16)}});
    // The wrapping key now has 16 bytes. Wrapping and unwrapping refuse it with different codes.
    EXPECT_EQ(verdict(key), CKR_WRAPPING_KEY_SIZE_RANGE);
    EXPECT_EQ(tryUnwrap(*this, CKM_AES_KEY_WRAP, wrappingKey, Blob(40), newSecret(CKK_AES, false)),
              CKR_UNWRAPPING_KEY_SIZE_RANGE);
    set(key, {{CKA_VALUE, Blob(48)}});
    // The wrapping key still has the wrong size here, so this result also shows that the size of
    // the key to be wrapped is judged first.
    EXPECT_EQ(verdict(key), CKR_KEY_SIZE_RANGE);
}

TEST_F(Wrapping, ATemplateThatTheUnwrapCannotFillIsRefused) {
    const Attributes longKey{
        {CKA_CLASS, CKO_PRIVATE_KEY}, {CKA_KEY_TYPE, CKK_GOSTR3410_512}, {CKA_TOKEN, false}};
    // Each length is right for the key the template asks for, so that the template alone is at
    // fault: 32 or 64 bytes of key, plus 4 for GOST 28147 or 8 for AES and Magma.
    const struct {
        const WrapExample& format;
        std::size_t length;
        Attributes attributes;
    } kCases[] = {
        {kGost28147, 36, newSecret(CKK_AES, true)},
        {kGost28147, 68, longKey},
        {kAes, 40, newSecret(CKK_MAGMA, true)},
        {kAes, 72, longKey},
        {kMagma, 40, newSecret(CKK_AES, false)},
        {kAes, 40, newSecret(CKK_GENERIC_SECRET, false)},
        {kAes, 40, newSecret(CKK_AES, false).with({{CKA_VALUE, Blob(32)}})},
        {kAes, 40, newSecret(CKK_AES, true).with({{CKA_EXTRACTABLE, true}})},
        // These two wraps make token keys by default.
        {kAes, 40, test::newSecret(CKK_AES).with({{CKA_EXTRACTABLE, true}})},
        {kGost28147, 36, test::newSecret(CKK_GOST28147).with({{CKA_PRIVATE, false}})},
    };
    for (const auto& [format, length, attributes] : kCases) {
        const auto key = wrappingKeyOf(format, true);
        const auto before = files();
        // The wrap is all zeros and would not pass its integrity check, so
        // CKR_TEMPLATE_INCONSISTENT also shows that the template is judged before the content.
        EXPECT_EQ(tryUnwrap(*this, {format.mechanism, hex(format.iv)}, key, Blob(length), attributes),
                  CKR_TEMPLATE_INCONSISTENT)
            << format.source << ", " << length;
        EXPECT_TRUE(files() == before);
    }
}

// Wrapping and unwrapping judge their arguments only once the login is known to be usable, so a PIN that
// must be changed is reported before a missing argument.
TEST_F(Wrapping, AMarkedPinIsReportedBeforeMissingArguments) {
    const Attributes wanted = newSecret(CKK_AES, false);
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    // The same five calls are made in both states of the PIN, each lacking a mechanism, a buffer
    // or a template. The handles 1 and 2 need not exist, since neither expected answer depends on
    // them.
    const auto missingArguments = [&](CK_RV rv) {
        EXPECT_EQ(p11->C_WrapKey(session, nullptr, 1, 2, nullptr, nullptr), rv);
        EXPECT_EQ(p11->C_WrapKey(session, Mech{CKM_AES_KEY_WRAP}.get(), 1, 2, nullptr, nullptr), rv);
        EXPECT_EQ(p11->C_UnwrapKey(session, nullptr, 1, nullptr, 40, wanted.data(), wanted.size(), &key), rv);
        EXPECT_EQ(p11->C_UnwrapKey(session, Mech{CKM_AES_KEY_WRAP}.get(), 1, nullptr, 40, wanted.data(),
                                   wanted.size(), &key),
                  rv);
        EXPECT_EQ(p11->C_UnwrapKey(session, Mech{CKM_AES_KEY_WRAP}.get(), 1, countingBytes(40).data(), 40,
                                   wanted.data(), 0, &key),
                  rv);
    };
    missingArguments(CKR_ARGUMENTS_BAD);
    logout();
    // Set between logout and login, so that the new login is the one that meets the mark.
    card().memory.settings.pinChangeMarks = 2;
    login();
    missingArguments(CKR_PIN_EXPIRED);
    // None of the failed calls may have written to the caller's handle.
    EXPECT_EQ(key, CK_INVALID_HANDLE);
}

// The simulated token checks nothing of the trailer: this shows only that each piece goes where it should.
TEST_F(Wrapping, TheVendorImportHandsKeyAndTrailerToTheToken) {
    const Mech mechanism{CKM_VENDOR_KEY_IMPORT, hex("01 02 03 04")};
    const Blob value = countingBytes(32, 1);
    // 32 bytes of key followed by 32 of trailer. The trailer's single repeated value makes it easy
    // to recognize in the commands below.
    const Blob imported = value + Blob(32, 0x7A);
    EXPECT_TRUE(
        holds(unwrap(*this, mechanism, CK_INVALID_HANDLE, imported, newSecret(CKK_MAGMA, true)), value));
    // The trailer travels alone, 0x20 = 32 bytes of it, and the mechanism's parameter goes in a
    // second command. Each must be sent exactly once.
    EXPECT_EQ(countSent("00 DA 01 40 20 7A 7A *"), 1U);
    EXPECT_EQ(countSent("00 DA 01 41 04 01 02 03 04"), 1U);

    // The same bytes imported as a private key. The template must not carry a value, as that comes
    // from the import; a signature shows that the key can be used.
    const Attributes privateKey =
        gostPrivateKey(oids::kCryptoProA, oids::kStreebog256, {}).without(CKA_VALUE);
    EXPECT_OK(trySign(*this, CKM_GOSTR3410, unwrap(*this, mechanism, CK_INVALID_HANDLE, imported, privateKey),
                      value));

    // This mechanism has no unwrapping key, so any handle but CK_INVALID_HANDLE is refused. An AES
    // key and a session key are refused as targets too.
    EXPECT_EQ(tryUnwrap(*this, mechanism, 1, imported, newSecret(CKK_MAGMA, true)), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(tryUnwrap(*this, mechanism, 0, imported, newSecret(CKK_AES, true)), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(tryUnwrap(*this, mechanism, 0, imported, newSecret(CKK_MAGMA, false)),
              CKR_TEMPLATE_INCONSISTENT);
    logout();
    EXPECT_EQ(tryUnwrap(*this, mechanism, 0, imported, newSecret(CKK_MAGMA, true)), CKR_USER_NOT_LOGGED_IN);
}

}  // namespace
}  // namespace quorlet::test
