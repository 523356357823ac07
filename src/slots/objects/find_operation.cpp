/*
 * Collects a search's handles once and deals them out by cursor. With 5 results and room for 3,
 * successive calls give 3, 2 and 0.
 */
#include "slots/objects/find_operation.h"

#include <algorithm>

#include "slots/objects/key_containers.h"
#include "slots/objects/object_manager.h"
#include "slots/session.h"
#include "slots/slot.h"

namespace quorlet {

std::size_t FindOperation::next(Session& session, std::span<CK_OBJECT_HANDLE> out) {
    if (!results_) results_ = startFind(session, search_);
    const auto rest = std::span{*results_}.subspan(cursor_);
    const std::size_t count = std::min(rest.size(), out.size());
    std::ranges::copy(rest.first(count), out.begin());
    cursor_ += count;
    return count;
}

std::vector<CK_OBJECT_HANDLE> startFind(Session& session, const BaseTemplate& search) {
    std::vector<CK_OBJECT_HANDLE> handles;
    for (const Object* object : session.slot().objects().FindObjects(session, search, false)) {
        handles.push_back(object->handle());
    }
    // Naming searches the token again and may drop objects, so it comes after the handles are
    // taken and no object pointer is used past it.
    AssignContainerNamesSafely(session, handles);
    return handles;
}

}  // namespace quorlet
