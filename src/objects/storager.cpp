/*
 * Gives the optional store operations a body that fails, so a store overrides only those it can
 * carry out.
 */
#include "objects/storager.h"

#include "core/exceptions.h"

namespace quorlet {

void Storager::save(const FullTemplate&) {
    throwNotSupported();
}

void Storager::update(const FullTemplate&, std::uint16_t) {
    throwNotSupported();
}

void Storager::remove() {
    throwNotSupported();
}

void Storager::throwNotSupported() {
    throw FunctionFailedException{0};
}

}  // namespace quorlet
