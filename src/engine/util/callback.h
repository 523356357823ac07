// The border between the engine, which throws, and OpenSSL, which must never see an exception.
#pragma once

#include <type_traits>

#include "engine/errors.h"

namespace quorlet::engine {

// The result of `body`, or `failed` with the reason in the error queue.
template <typename Body>
auto guarded(std::invoke_result_t<Body> failed, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        reportCurrentException();
        return failed;
    }
}

template <auto Function, auto Failed>
struct Callback;

template <typename Result, typename... Arguments, Result (*Function)(Arguments...), auto Failed>
struct Callback<Function, Failed> {
    static Result call(Arguments... arguments) noexcept {
        return guarded(Failed, [&] { return Function(arguments...); });
    }
};

// `Function` in the form to hand to OpenSSL: it gives `Failed` where it would throw.
template <auto Function, auto Failed = 0>
constexpr auto callback = &Callback<Function, Failed>::call;

// What a control function answers to a command that it does not have.
inline constexpr int kUnsupportedControl = -2;

// A control command that sets `value` to a positive number, or stores it through the pointer. False if it
// is given both or neither.
inline bool setOrGet(int& value, int number, void* pointer) {
    if (number > 0 && pointer == nullptr) {
        value = number;
    } else if (number == 0 && pointer != nullptr) {
        *static_cast<int*>(pointer) = value;
    } else {
        return false;
    }
    return true;
}

}  // namespace quorlet::engine
