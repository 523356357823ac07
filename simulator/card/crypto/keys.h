// What a key file's attributes mean, and who may use the key for what.
#pragma once

#include "simulator/card/card.h"
#include "simulator/card/crypto/symmetric.h"

namespace quorlet::sim {

// Refuses the command on a model without the algorithm.
void requireAlgorithm(const Card& card, Algorithm algorithm);

// Rejects a key file whose attributes describe no key, and refuses one that this model cannot work with.
void checkKeyFile(const Card& card, const File& key);

// Gives a key file a value that it did not generate.
void storeImportedKey(const Card& card, File& key, ByteView value);

// An object takes its first value from anyone; another needs the right to update it.
void requireWritable(Card& card, const File& file);

// An object that exists, has its value and may be used with the rights now held.
const File& usableObject(Card& card, ObjectKind kind, FileId id);

// In bytes, of a public or a private key.
std::size_t rsaModulusSize(const File& key);

bool mayAgreeKeys(const File& privateKey);

Cipher cipherOf(const File& secretKey);

// A MAC key and an encryption key in one file, in this order.
bool isTwinKey(const File& secretKey);

enum class Purpose { Cipher, Mac, Derivation, Crisp };

// The value of a usable secret key, or that half of a twin key, which serves the purpose.
CipherKey secretKeyFor(Card& card, FileId id, Purpose purpose);

}  // namespace quorlet::sim
