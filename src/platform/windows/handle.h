// An owned handle of a kernel object.
#pragma once

#include <windows.h>

#include <memory>

namespace quorlet::platform {

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace quorlet::platform
