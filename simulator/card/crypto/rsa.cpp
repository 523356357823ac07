/*
 * Makes RSA key pairs from a small fixed pool of primes and computes the private operation from
 * the contents of a private key file. A serial number picks two primes, from which generateRsaKey
 * derives the other parts and writes them in the file layout. rsaPrivateOperation reads the same
 * layout back, so the two must change together. Numbers are little-endian in the files and in the
 * blocks.
 */
#include "simulator/card/crypto/rsa.h"

#include <algorithm>
#include <array>

namespace quorlet::sim {
namespace {

constexpr std::size_t kGapSize = 4;
constexpr std::size_t kPrivateParts = 5;
constexpr std::size_t kPublicParts = 3;

// A search for primes would take most of a test run. So prime i of a pool is a fixed pseudo-random number
// (see poolPrime) plus offset i: the least that gives a prime p with p - 1 prime to 3, 5, 17 and 65537.
constexpr std::size_t kPoolSize = 8;

struct PrimePool {
    std::size_t modulusBits;
    std::array<std::uint16_t, kPoolSize> offsets;
};

// The offsets hold only for the numbers that poolPrime derives from the same size and index.
// Changing its seed or hash, or the order within a row, would yield numbers that need not be
// prime.
constexpr PrimePool kPools[] = {
    {512, {240, 151, 32, 937, 2014, 581, 82, 347}},
    {768, {186, 689, 376, 559, 142, 339, 60, 435}},
    {1024, {974, 778, 1164, 1940, 2424, 1564, 2688, 710}},
    {1280, {606, 548, 3716, 127, 802, 992, 136, 332}},
    {1536, {360, 119, 3250, 4814, 531, 712, 3946, 1990}},
    {1792, {2618, 135, 512, 411, 435, 4230, 471, 1749}},
    {2048, {4023, 315, 3664, 4448, 1210, 3240, 22, 845}},
    {4096, {11652, 958, 1973, 2984, 4254, 633, 1578, 3758}},
};

// The seed is the modulus size in two bytes and the index in one, and SHAKE256 stretches it to
// half the modulus, 128 bytes for 2048 bits. With its top two bits set, each factor is at least
// 3/4 of its range, so a product is at least 9/16 of its own and keeps the top bit.
Number poolPrime(const PrimePool& pool, std::size_t index) {
    constexpr std::uint8_t kTopTwoBits = 0xC0;  // so that a product has all its bits
    const Bytes seed = join({bigEndian(pool.modulusBits, 2), bigEndian(index, 1)});
    Bytes start(pool.modulusBits / 8 / 2);
    const DigestContext shake{EVP_MD_CTX_new()};
    must(EVP_DigestInit(shake.get(), EVP_shake256()) == 1 &&
         EVP_DigestUpdate(shake.get(), seed.data(), seed.size()) == 1 &&
         EVP_DigestFinalXOF(shake.get(), start.data(), start.size()) == 1);
    start.front() |= kTopTwoBits;
    Number prime = toNumber(reversed(start));
    must(BN_add_word(prime.get(), pool.offsets.at(index)) == 1);
    return prime;
}

// Counts through the pairs of different primes, over and over.
std::pair<std::size_t, std::size_t> poolPair(std::size_t serial) {
    // Eight primes make 28 pairs, with second always below first. Serial 0 gives {1, 0}, 1 gives
    // {2, 0}, 2 gives {2, 1}, 27 gives {7, 6}, and 28 starts again at {1, 0}.
    std::size_t second = serial % (kPoolSize * (kPoolSize - 1) / 2);
    std::size_t first = 1;
    while (second >= first) second -= first++;
    return {first, second};
}

Bytes inverse(const Number& value, const Number& modulus, std::size_t width) {
    // OpenSSL returns null where no inverse exists. An even public exponent ends here, for it
    // shares the factor 2 with p - 1.
    const Number result{BN_mod_inverse(nullptr, value.get(), modulus.get(), Scratch{BN_CTX_new()}.get())};
    if (!result) refuse(sw::kWrongData);
    return littleEndian(result.get(), width);
}

Number predecessor(const Number& number) {
    Number result = newNumber();
    must(BN_sub(result.get(), number.get(), BN_value_one()) == 1);
    return result;
}

Number product(const Number& a, const Number& b) {
    Number result = newNumber();
    must(BN_mul(result.get(), a.get(), b.get(), Scratch{BN_CTX_new()}.get()) == 1);
    return result;
}

Number power(const Number& base, const Number& exponent, const Number& modulus) {
    Number result = newNumber();
    must(BN_mod_exp(result.get(), base.get(), exponent.get(), modulus.get(), Scratch{BN_CTX_new()}.get()) ==
         1);
    return result;
}

}  // namespace

std::size_t rsaSizeOfPrivateFile(std::size_t fileSize) {
    // The first test keeps the unsigned subtraction from wrapping. A file of 648 bytes less two
    // gaps of 4 leaves 640, which is five parts of 128 and a modulus of 256.
    if (fileSize < 2 * kGapSize || (fileSize - 2 * kGapSize) % kPrivateParts != 0) return 0;
    return (fileSize - 2 * kGapSize) / kPrivateParts * 2;
}

std::size_t rsaSizeOfPublicFile(std::size_t fileSize) {
    return fileSize % kPublicParts == 0 ? fileSize / kPublicParts * 2 : 0;
}

KeyPair generateRsaKey(std::size_t modulusSize, ByteView exponent, std::size_t serial) {
    const std::size_t half = modulusSize / 2;
    const auto* pool = std::ranges::find(kPools, modulusSize * 8, &PrimePool::modulusBits);
    const Number e = toNumber(exponent);
    // The exponent must fit its field of half the modulus size, and an exponent of 1 would leave
    // every block unchanged. The pool pointer may be followed only after this test.
    if (pool == std::end(kPools) || exponent.size() > half || BN_is_one(e.get())) refuse(sw::kWrongData);

    const auto [first, second] = poolPair(serial);
    const Number p = poolPrime(*pool, first);
    const Number q = poolPrime(*pool, second);
    // Writing each prime four bytes wider than it is puts zeros at its high end, and these form
    // the gaps. The last part is the inverse of q modulo p, so the order of the primes matters.
    return {
        join({littleEndian(p.get(), half + kGapSize), littleEndian(q.get(), half + kGapSize),
              inverse(e, predecessor(p), half), inverse(e, predecessor(q), half), inverse(q, p, half)}),
        join({littleEndian(product(p, q).get(), modulusSize), littleEndian(e.get(), half)}),
    };
}

Bytes rsaPrivateOperation(ByteView privateValue, ByteView block) {
    const std::size_t half = rsaSizeOfPrivateFile(privateValue.size()) / 2;
    if (block.size() != 2 * half) reject(sw::kWrongLength, "the block is not as long as the modulus");
    // Part 1 lies behind one gap and the later parts behind two. For a half of 128 bytes the
    // offsets are 0, 132, 264, 392 and 520.
    const auto part = [&](std::size_t index) {
        return toNumber(
            privateValue.subspan(index * half + std::min<std::size_t>(index, 2) * kGapSize, half));
    };
    const Number p = part(0), q = part(1), dp = part(2), dq = part(3), qInverse = part(4);
    const Number input = toNumber(block);
    // The private file does not store the modulus, so it is multiplied out again. RSA is defined
    // only for inputs below it.
    if (BN_cmp(input.get(), product(p, q).get()) >= 0) refuse(sw::kWrongData);

    // Garner's formula, so that each of the five parts has to be where it belongs.
    const Number moduloQ = power(input, dq, q);
    const Number factor = power(input, dp, p);
    // The difference may be negative, but BN_mod_mul brings it into 0 to p - 1. With p = 11, q =
    // 17, qInverse = 2 and remainders 2 and 5, (2 - 5) * 2 becomes 5, and 5 * 17 + 5 = 90 has both
    // remainders.
    must(BN_sub(factor.get(), factor.get(), moduloQ.get()) == 1 &&
         BN_mod_mul(factor.get(), factor.get(), qInverse.get(), p.get(), Scratch{BN_CTX_new()}.get()) == 1);
    const Number result = product(factor, q);
    must(BN_add(result.get(), result.get(), moduloQ.get()) == 1);
    // The factor is below p and moduloQ below q, so the result is below the modulus and fits the
    // block's width.
    return littleEndian(result.get(), block.size());
}

}  // namespace quorlet::sim
