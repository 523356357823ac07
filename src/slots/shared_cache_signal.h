// Tells other token software, which caches a token's content in shared memory, that the content changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlet {

enum class SharedObjectKind { Map, Data, Mutex };

std::string makeSharedObjectName(std::string_view reader, std::uint32_t logonSession, SharedObjectKind kind,
                                 std::optional<unsigned> index = {});

// Raises the generation counters of the reader's two blocks. The other software makes them; where it
// does not run, nothing happens and the result is false.
bool signalSharedCache(std::string_view reader);

}  // namespace quorlet
