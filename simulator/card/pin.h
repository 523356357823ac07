// PINs and authenticators: their tries, their flags and the change of their value.
#pragma once

#include "simulator/card/card.h"

namespace quorlet::sim {

// The factory's PINs; a ready token has been given the same ones by its owner.
constexpr std::string_view kUserPin = "24681357";
constexpr std::string_view kSoPin = "13572468";

unsigned maxTries(const File& pin);
unsigned triesLeft(const File& pin);
void setTriesLeft(File& pin, unsigned tries);

// Whether `candidate` is the PIN, or one of an authenticator's templates.
bool accepts(const File& pin, ByteView candidate);

bool isDefaultPin(const File& pin);

// Stores a new value, which moves the PIN's counters and lifts its mark for change.
void setPin(Card& card, File& pin, ByteView value);

// Gives the PIN back the value it left the factory with, or the one the owner has put in its place.
void restoreDefaultPin(Card& card, File& pin);

}  // namespace quorlet::sim
