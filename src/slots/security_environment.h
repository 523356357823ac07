// Notes who last set the token's one security environment.
#pragma once

#include <cstdint>

namespace quorlet {

class SecurityEnvironment {
public:
    using Claim = std::uint64_t;
    static constexpr Claim kNoClaim = 0;

    // Voids every earlier claim.
    Claim claim() noexcept { return ++latest_; }
    bool isHeldBy(Claim claim) const noexcept { return claim != kNoClaim && claim == latest_; }

private:
    Claim latest_ = kNoClaim;
};

}  // namespace quorlet
