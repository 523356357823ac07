// Starts and stops the module's private OpenSSL, with the module's engine as its default.
#pragma once

namespace quorlet {

// On failure the engine is unloaded again.
bool initOpenSsl() noexcept;
// The object identifiers made at the start stay in OpenSSL's table.
bool cleanupOpenSsl() noexcept;

}  // namespace quorlet
