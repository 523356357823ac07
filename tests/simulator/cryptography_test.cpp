// Published answers, sent to the card as literal commands: a byte order that the module and the card both had
// wrong would pass every round trip between the two.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

#include "simulator/card/terminal.h"
#include "simulator/card/tlv.h"
#include "simulator/card/token.h"

namespace quorlet::sim {
namespace {

using testing::IsEmpty;
using testing::SizeIs;

constexpr std::string_view kUserUses = "47 020202 000000 02 00000000000000";
constexpr std::string_view kCountingKey = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";

// Sends published inputs as raw commands, with the user's PIN verified before each test.
// Violations left in the card fail the test, so those that are expected must be taken out of the
// list.
class CardCryptography : public testing::Test {
protected:
    void SetUp() override { terminal.verify(kUserReference, kUserPin); }
    void TearDown() override { EXPECT_THAT(card.violations, IsEmpty()); }

    // For objects whose content is the bare value, since the size is taken from it. Objects with a
    // header or with room to spare call createObject themselves.
    void import(FileId id, std::string_view proprietary, const Bytes& value) {
        terminal.createObject(id, value.size(), proprietary, kUserUses, value);
    }

    // The value that a new secret key gets from `source`, written under `tag`.
    Bytes made(FileId id, std::size_t size, std::string_view proprietary, std::uint8_t tag,
               std::string_view source) {
        // The new object stays the current file, so its content can be taken straight from the
        // card's memory, without a READ that the access rules would have to allow.
        terminal.createObject(id, size, proprietary, kUserUses, hex(source), tag);
        return card.currentFile().content;
    }

    Response send(std::string_view header, const Bytes& data) {
        // Lc is a single byte, so the data may have at most 255 bytes. The closing 00 is Le and
        // asks for as much as there is.
        return terminal.send(join({hex(header), bigEndian(data.size(), 1), data, hex("00")}));
    }

    StatusWord statusOf(std::string_view apdu) { return terminal.send(apdu).status; }

    Card card = makeToken();
    Terminal terminal{card};
};

// RFC 9215, D.2.2.
TEST_F(CardCryptography, AGostSignatureIsRThenSLeastSignificantByteFirst) {
    import(1, "13 50 00 AA 00 00",
           hex("742795d4bee884ddf2850fec03ea3faf1844e01d9da60b645093a55e26dfc399"
               "78f596cf4d4d0c6cf1d18943d94493d16b9ec0a16d512d2e127cc4691a6318e2"));
    const Bytes digest = hex("037453f08925e1a37a1a5d030dfc8f4ffb1a8985692145b54fc77c071e65eb34");
    // The certificate holds s and then r, both most significant byte first. Reversing all 64 bytes
    // at once therefore gives r and then s, both least significant byte first.
    const Bytes asInTheCertificate =
        hex("140b4da9124b09cb0d5ce928ee874273a310129492ec0e29369e3b791248578c"
            "1d0e1da5be347c6f1b5256c7aeac200ad64ac77a6f5b3a0e097318e7ae6ee769");
    const auto verdict = [&](const Bytes& signature) {
        // The key is chosen again before each verification, so that the second verdict does not
        // depend on what the first left behind.
        terminal.run("00 22 81 B6 03 830101");
        return send("00 2A 00 A8", join({tlv(0x9A, digest), tlv(0x9E, signature)})).status;
    };
    EXPECT_EQ(verdict(reversed(asInTheCertificate)), sw::kOk);
    // The same numbers in the certificate's order must fail, or the test would not settle the byte
    // order.
    EXPECT_EQ(verdict(asInTheCertificate), sw::kMismatch);
}

// RFC 7836, appendix B, examples 7 and 8.
TEST_F(CardCryptography, VkoGivesThePublishedKeys) {
    import(1, "43 20 01 AA 00 00",
           hex("c990ecd972fce84ec4db022778f50fcac726f46708384b8d458304962d7147f8"
               "c2db41cef22c90b102f2968404f9b9be6d47c79692d81826b32b8daca43cb667"));
    const Bytes peer =
        hex("192fe183b9713a077253c72c8735de2ea42a3dbc66ea317838b65fa32523cd5e"
            "fca974eda7c863f4954d1147f1f2b25c395fce1c129175e876d132e94ed5a651"
            "04883b414c9b592ec4dc84826f07d0b6d9006dda176ce48c391e3f97d102e03b"
            "b598bf132a228a45f7201aba08fc524a2d77e43a362ab022ad4028f75bde3b79");
    // The template gives the key, the algorithm and the 8-byte UKM: 3 + 3 + 3 + 10 = 19 bytes, 13
    // hex.
    terminal.run("00 22 41 A6 13 950140 840101 800120 8708 1d80603c8544c727");
    EXPECT_EQ(send("00 2A 80 86", peer).data,
              hex("c9a9a77320e2cc559ed72dce6f47e2192ccea95fa648670582c054c0ef36c221"));

    // Now the template comes from a stored object, which 22 F3 01 recalls. It differs from the one
    // above in its algorithm, 30 for 20, and the answer grows from 32 to 64 bytes.
    terminal.createObject(1, 26, "1F 00 00 FF 00 00", kUserUses,
                          hex("7B18 800101 A613 950140 840101 800130 8708 1d80603c8544c727"));
    terminal.run("00 22 F3 01");
    EXPECT_EQ(send("00 2A 80 86", peer).data,
              hex("79f002a96940ce7bde3259a52e015297adaad84597a0d205b50e3e1719f97bfa"
                  "7ee1d2661fa9979a5aa235b558a7e6d9f88f982dd63fc35a8ec0dd5e242d3bdf"));
}

// RFC 5903, 8.1.
TEST_F(CardCryptography, EcdhTakesAndGivesLittleEndianCoordinates) {
    // The RFC prints numbers most significant byte first. Each coordinate is reversed on its own,
    // so x still comes before y.
    const auto number = [](std::string_view digits) { return reversed(hex(digits)); };
    terminal.createObject(
        1, 32, "63 E0 01 AA 00 00", kUserUses,
        join({hex("1020"), number("C88F01F510D9AC3F70A292DAA2316DE544E9AAB8AFE84049C62A9C57862D1433")}));
    Bytes peer = join({number("D12DFB5289C8D4F81208B70270398C342296970A0BCCB74C736FC7554494BF63"),
                       number("56FBF3CA366CC23E8157854C13C58D6AAC23F046ADA30F8353E74F33039872AB")});
    terminal.run("00 22 41 A6 0C 950140 840101 800103 870101");
    // The answer is the whole shared point, x and y, and not x alone.
    EXPECT_EQ(send("00 2A 80 86", peer).data,
              join({number("D6840F6B42F6EDAFD13116E0E12565202FEF8E9ECE7DCE03812464D04B9442DE"),
                    number("522BDE0AF0D8585B8DEF9C183B5AE38F50235206A8674ECB5D98EDB20EB153A2")}));
    // Flipping the lowest bit of x leaves a pair that is no point of the curve, and the card has
    // to notice.
    peer.front() ^= 1;
    EXPECT_EQ(send("00 2A 80 86", peer).status, sw::kWrongData);
}

// RFC 9189, A.1.3.1.
TEST_F(CardCryptography, ATwinKeyIsTheMacKeyThenTheEncryptionKey) {
    import(1, "62 01 01 AA 20 00", hex("2d8ba8c84cb232ff41f10c3ad924134223254f71e5696d3d29c3e4c9daa6b293"));
    import(2, "62 07 01 AA 00 00", hex("849eb6340bffae6928a3c3e4ff92eccb1e8f0cf7a188368e6b748e52ea378b0c"));
    // The start of the twin key is the start of object 1, the MAC key, so the MAC half comes
    // first.
    EXPECT_TRUE(matches(made(3, 64, "62 00 01 AA 04 00", 0xB1, "B404 83020001 B804 83020002"), "2d8ba8c8 *"));
    // Object 3 now serves for both the MAC and the decryption, so the unwrapping succeeds only if
    // both halves sit where they belong. The 40 wrapped bytes are a 32-byte key and an 8-byte MAC.
    EXPECT_EQ(made(4, 32, "82 07 01 AA 00 00", 0xB4,
                   "8628 d7f0f0422367867b25fa4233a954f58bde92e9c9bbfb8816c99f15e6398722a0b2b7bfe8493e9a5c"
                   "B404 83020003 B80A 83020003 8704 214a6a29"),
              hex("a5576ce7924a24f58113808dbd9ef856f5bdc3b183ce5dadca36a53aa077651d"));
}

// RFC 4490, 9.2; RFC 3394, 4.6; RFC 7836, appendix B, example 10.
TEST_F(CardCryptography, UnwrappedAndDerivedKeysHaveThePublishedValues) {
    import(1, "02 63 01 AA 00 00", hex("97934e03e1a593d2ae572870e76866d3d8622a6ef809eb0cfe485dfc278fb9da"));
    // One key both decrypts the 32 bytes and checks the 4-byte MAC in 8E, with the UKM in 8708.
    EXPECT_EQ(made(2, 32, "02 63 01 AA 00 00", 0xB3,
                   "8620 16a31ce7ce4ee90df1ec746904681ec79f3aedb83b1f1d4a7ef9a5d9cb19d5e8 8E04 93fd867e"
                   "B40E 83020001 8708 2ff0f6d1864b328a B804 83020001"),
              hex("a579fb2bfc669d41a3cbe26ccdbe749c8fd15de31f74f28c453d683ab8f06e35"));

    import(3, "22 00 01 AA 00 00", hex(kCountingKey));
    // The eight bytes A6 are the initial value of RFC 3394. Wrapping adds 8 bytes to the 32-byte
    // key, hence 28 hex, 40.
    EXPECT_EQ(made(4, 32, "22 00 01 AA 00 00", 0xB3,
                   "B80E 83020003 8708 A6A6A6A6A6A6A6A6"
                   "8628 28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"),
              hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F"));

    import(5, "82 01 01 AA 20 00", hex(kCountingKey));
    // The derivation has a total of 200 hex, 512 bits, and starts at 100 hex, 256, so the object
    // receives the second 32 bytes of the output. The length 0D covers the 4-byte label, the zero
    // byte and the 8-byte seed.
    EXPECT_EQ(
        made(6, 32, "82 07 01 AA 00 00", 0xB2,
             "9422 01 0000000000000200 0000000000000100 0000000D 26bdb878 00 af21434145656378 83020005"),
        hex("074c9330599d7f8d712fca54392f4ddde93751206b3584c8f43f9e6dc51531f9"));
}

// RFC 9058, A.1.1.
TEST_F(CardCryptography, MgmPutsItsIndicatorOnTheDataAlone) {
    const Bytes additional =
        hex("0202020202020202010101010101010104040404040404040303030303030303ea0505050505050505");
    const Bytes plain =
        hex("1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a"
            "112233445566778899aabbcceeff0a002233445566778899aabbcceeff0a0011aabbcc");
    // The leading 00 is the indicator. It comes with the first enciphered data and has to be sent
    // back in front of it for deciphering.
    const Bytes cryptogram =
        hex("00 a9757b8147956e9055b8a33de89f42fc8075d2212bf9fd5bd3f7069aadc16b39"
            "497ab15915a6ba85936b5d0ea9f6851cc60c14d4d3f883d0ab94420695c76deb2c7552");
    const Bytes tag = hex("cf5d656f40c34f5c46e8bb0e29fcdb4c");
    import(1, "82 07 01 AA 00 00", hex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef"));
    terminal.run("00 22 C1 B8 1B 9501C0 830101 890106 8710 1122334455667700ffeeddccbbaa9988");
    // The additional data goes first and brings no answer. The empty 10 2A 00 00 then closes it,
    // so that what follows is taken as data.
    const auto run = [&](std::string_view header, const Bytes& data) {
        EXPECT_THAT(send(header, additional).data, IsEmpty());
        terminal.run("10 2A 00 00");
        return send(header, data).data;
    };

    EXPECT_EQ(run("10 2A 86 80", plain), cryptogram);
    EXPECT_EQ(terminal.run("00 2A 86 00 10"), tag);
    // The plain text comes out before the tag has been judged, so a caller may rely on it only
    // after the final command below has succeeded.
    EXPECT_EQ(run("10 2A 80 86", cryptogram), plain);
    EXPECT_EQ(send("00 2A 00 86", tag).status, sw::kOk);
    // The key and nonce set at the start still hold for a third run, this time to be closed with a
    // wrong tag.
    run("10 2A 80 86", cryptogram);
    EXPECT_EQ(send("00 2A 00 86", reversed(tag)).status, sw::kMismatch);
}

// With no data the tag is the first answer, and so comes behind the indicator; Le counts both, and only Le
// says how long the tag is.
TEST_F(CardCryptography, AnMgmTagWithoutDataFollowsTheIndicatorWithinLe) {
    import(1, "82 07 01 AA 00 00", hex(kCountingKey));
    // Each call sets the same key and nonce again, so both tags are equal and the shorter answer
    // can be compared with the longer one.
    const auto tagAnswer = [&](std::string_view closing) {
        terminal.run("00 22 C1 B8 1B 9501C0 830101 890106 8710 1122334455667700ffeeddccbbaa9988");
        EXPECT_THAT(send("10 2A 86 80", hex("01020304")).data, IsEmpty());
        terminal.run("10 2A 00 00");
        return terminal.run(closing);
    };
    // 11 hex is 17 bytes, the indicator and the full 16-byte tag. With 10 hex the indicator still
    // takes its place, which leaves 15 bytes of tag.
    const Bytes whole = tagAnswer("00 2A 86 00 11");
    ASSERT_THAT(whole, SizeIs(17));
    EXPECT_EQ(whole[0], 0x00);
    const Bytes cut = tagAnswer("00 2A 86 00 10");
    EXPECT_EQ(cut, Bytes(whole.begin(), whole.end() - 1));
}

// Four keys use all eight primes of a size. Only with true primes does 2 cubed come back as 2.
TEST_F(CardCryptography, EveryPrimeOfTheRsaPoolMakesAWorkingKey) {
    for (const std::size_t bits : card.model.rsaBits) {
        const std::size_t size = bits / 8;
        // A number of the modulus's size, least significant byte first: the value and then zeros.
        const auto number = [&](std::uint8_t value) { return join({Bytes{value}, Bytes(size - 1)}); };
        for (const std::size_t serial : {0, 5, 14, 27}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, key " + std::to_string(serial));
            // The serial decides which primes the next key gets, so setting it makes the choice
            // repeatable.
            card.memory.rsaKeysMade = serial;
            terminal.createObject(1, 5 * size / 2 + 8, "23 00 00 AA 00 00", kUserUses);
            terminal.createObject(1, 3 * size / 2, "33 00 00 AA 00 00", kUserUses);
            // The public exponent is 3, sent as 03000000. As 8 is smaller than the modulus, the
            // private operation must return its exact cube root, 2.
            const Bytes modulus = terminal.run("00 46 80 01 08 A606 9404 03000000 00");
            ASSERT_THAT(modulus, SizeIs(size));
            // The last byte is the most significant one. Its top bit must be set for the modulus
            // to have its full length.
            EXPECT_GE(modulus.back(), 0x80);

            terminal.run("00 22 41 B6 03 840101");
            constexpr std::size_t kPieceSize = 32;
            const Bytes cube = number(8);
            // Stops one piece early, because the last one has to go in the closing command. It is
            // all zeros, as the 8 sits in the first byte of the first piece.
            for (std::size_t at = 0; at + kPieceSize < size; at += kPieceSize) {
                terminal.run("10 2A 9E 9A", ByteView{cube}.subspan(at, kPieceSize));
            }
            EXPECT_EQ(send("00 2A 9E 9A", Bytes(kPieceSize)).data, number(2));
            // Both halves of the pair are deleted, or id 1 would be taken when the next key is
            // made.
            for (const auto directory : {"1000 1000 6001", "1000 1000 6002"}) {
                terminal.select(directory);
                terminal.run("00 E4 00 00 02 0001");
            }
        }
    }
}

TEST_F(CardCryptography, CrispMessagesOpenHoweverTheyAreCutAndOnlyUnchanged) {
    import(1, "62 07 00 AA 00 00", hex(kCountingKey));
    import(3, "3F 00 00 FF 00 00", hex("7C0B 030101 0402AABB 83020001"));
    terminal.run("00 22 C1 B8 06 840103 8B0101");
    const Bytes first = send("10 2A 86 80", ascii("first ")).data;
    const Bytes messages = join({first, send("00 2A 86 80", ascii("second")).data});
    // Each 6-byte text grows by 19 bytes, so the two messages make 50.
    ASSERT_THAT(messages, SizeIs(2 * (17 + 2 + 6)));

    terminal.run("00 22 C1 B8 03 840103");
    // How much text the first command already returns depends on the cut. Only the joined answers
    // are therefore compared, with the final 9000 at their end.
    for (std::size_t cut = 1; cut < messages.size(); ++cut) {
        const Bytes head = send("10 2A 80 86", toBytes(ByteView{messages}.first(cut))).data;
        const Response tail = send("00 2A 80 86", toBytes(ByteView{messages}.subspan(cut)));
        EXPECT_EQ(join({head, tail.encode()}), join({ascii("first second"), hex("9000")})) << cut;

        Bytes changed = messages;
        // One flipped bit in either message must spoil the whole command, even when the other
        // message is intact.
        changed[cut] ^= 1;
        EXPECT_EQ(send("00 2A 80 86", changed).status, sw::kMismatch) << cut;
    }
}

TEST_F(CardCryptography, AKeyServesOnlyItsPurposeItsOwnerAndItsOperation) {
    import(1, "62 01 01 AA 20 00", hex(kCountingKey));
    import(2, "62 07 01 AA 00 00", hex(kCountingKey));
    import(3, "62 07 00 AA 00 00", hex(kCountingKey));
    import(1, "03 20 00 AA 00 00", hex(kCountingKey));
    EXPECT_EQ(statusOf("00 22 C1 B8 09 9501C0 830101 890101"), sw::kWrongState) << "a MAC key as a cipher's";
    EXPECT_EQ(statusOf("00 22 C1 B4 06 9501C0 830102"), sw::kWrongState) << "a cipher's key for a MAC";
    EXPECT_EQ(statusOf("00 22 C1 B8 09 9501C0 830103 890101"), sw::kWrongState) << "a key for CRISP alone";
    // Number 1 stands for two objects here: 83 in the templates B8 and B4 finds the secret key, 84
    // in A6 the signing key.
    EXPECT_EQ(statusOf("00 22 41 A6 09 950140 840101 800100"), sw::kWrongState) << "a key that only signs";

    terminal.run("00 22 C1 B4 06 9501C0 830101");
    // The key was chosen while the right was still held. The refusal below shows that the right is
    // checked again when the key is used.
    terminal.dropRights();
    EXPECT_EQ(statusOf("00 2A 8E 80 01 00 08"), sw::kAccessDenied);
    // A hash command while the environment is set for a MAC is out of place, whatever the rights.
    EXPECT_EQ(statusOf("00 2A 90 80 01 00 20"), sw::kWrongState);
    EXPECT_THAT(std::exchange(card.violations, {}), SizeIs(1));

    // A model can lack an algorithm altogether, and says so with a status of its own instead of
    // kWrongState.
    card = makeToken("ky6");
    EXPECT_EQ(statusOf("00 22 41 AA 03 800102"), sw::kNotSupported);
}

}  // namespace
}  // namespace quorlet::sim
