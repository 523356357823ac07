// What the module must know about the process whose guest it is.
#pragma once

#include <cstdint>

namespace quorlet::platform {

// Changes in the child of a fork, which inherits the module's memory and sockets but not its thread.
std::uint32_t processGeneration() noexcept;

// Keeps the module's code mapped until the process ends, whatever the host unloads: its thread and
// its exit handler may outlive the host's last call.
void pinModule() noexcept;

// False where the system has killed all other threads by the time a library's exit handler runs.
bool threadsRunDuringExit() noexcept;

// Installs the new-handler where it reaches only this module. Where it would replace the host's,
// does nothing.
void setModuleNewHandler(void (*handler)()) noexcept;

}  // namespace quorlet::platform
