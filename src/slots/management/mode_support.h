// What the modes of C_EX_SlotManage and C_EX_TokenManage have in common.
#pragma once

#include <quorlet/pkcs11_vendor.h>

#include <algorithm>

#include "core/caller_memory.h"
#include "slots/info/pin_info.h"
#include "slots/slot.h"

namespace quorlet {

// A row of a table of modes holds withArgument<work>: the work, with pValue as the type that it asks for.
template <typename Target, typename Argument>
void callWithArgument(void (*work)(Target&, Argument&), Target& target, void* value) {
    work(target, required(static_cast<Argument*>(value)));
}

template <auto work, typename Target>
void withArgument(Target& target, void* value) {
    callWithArgument(work, target, value);
}

// Throws CKR_ARGUMENTS_BAD for a number that is not in the table.
template <typename Mode, std::size_t size>
const Mode& findMode(const Mode (&modes)[size], CK_ULONG number) {
    const Mode* found = std::ranges::find(modes, number, &Mode::number);
    require(found != std::end(modes), CKR_ARGUMENTS_BAD);
    return *found;
}

inline void requireOk(CK_RV rv) {
    require(rv == CKR_OK, rv);
}

inline void requireManagement(const Slot& slot) {
    require(slot.features().managementFeatures, CKR_FUNCTION_NOT_SUPPORTED);
}

// The PIN that CKU_SO or CKU_USER means in the pair in use.
inline std::uint8_t referenceOfUserType(const Slot& slot, CK_USER_TYPE user) {
    require(user == CKU_SO || user == CKU_USER, CKR_ARGUMENTS_BAD);
    return pinReference(slot.profile(), user == CKU_SO ? LoginRole::SecurityOfficer : LoginRole::User);
}

// returnToCaller for a structure's array and its ulCount, to which no reference may be bound.
template <typename Items, typename T, typename List>
void returnInList(const Items& items, T* out, List& list) {
    CK_ULONG count = list.ulCount;
    const CK_RV rv = returnToCaller(items, out, count);
    list.ulCount = count;
    requireOk(rv);
}

}  // namespace quorlet
