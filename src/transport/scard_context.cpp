/*
 * Keeps at most one service context in an atomic handle, with zero for none, and asks the service
 * about readers and cards through it. Listing drops excluded and repeated names. The free function
 * at the end retries an empty or failed listing on a new context and flags the replacement, so
 * that its caller can discard handles made under the old one.
 */
#include "transport/scard_context.h"

#include <algorithm>

namespace quorlet {

namespace pcsc = platform::pcsc;

pcsc::Result ScardContext::establish() noexcept {
    release();
    pcsc::ContextHandle context = 0;
    pcsc::Result result = pcsc::establishContext(pcsc::Scope::System, context);
    if (result != pcsc::kSuccess) result = pcsc::establishContext(pcsc::Scope::User, context);
    handle_ = context;
    return result;
}

void ScardContext::release() noexcept {
    // The exchange takes the handle out before it is released, so a second call finds zero and
    // does nothing.
    if (const auto context = handle_.exchange(0)) pcsc::releaseContext(context);
}

std::optional<std::vector<std::string>> ScardContext::readers() const {
    if (!established()) return std::nullopt;
    std::vector<std::string> reported;
    const pcsc::Result result = pcsc::listReaders(handle_, reported);
    // Having no readers is a valid answer and gives an empty list, not nothing.
    if (result != pcsc::kSuccess && result != pcsc::kNoReadersAvailable) return std::nullopt;

    std::vector<std::string> names;
    for (std::string& name : reported) {
        if (!isExcludedReader(name) && std::ranges::count(names, name) == 0) names.push_back(std::move(name));
    }
    return names;
}

std::optional<Bytes> ScardContext::peekAtr(const std::string& reader) const {
    if (!established()) return std::nullopt;
    pcsc::ReaderState state{reader};
    // The zero timeout makes this a query of the present state instead of a wait.
    if (pcsc::getStatusChange(handle_, std::chrono::milliseconds{0}, {&state, 1}) != pcsc::kSuccess ||
        (state.eventState & pcsc::kStatePresent) == 0) {
        return std::nullopt;
    }
    return toBytes(state.atr);
}

bool isExcludedReader(std::string_view name) {
    constexpr std::string_view kPrefixes[] = {"Ulmex Co. quOrlet", "UMX ifdh", "UMX VR",
                                              "Rainbow Technologies iKeyVirtualReader"};
    return std::ranges::any_of(kPrefixes,
                               [name](std::string_view prefix) { return name.starts_with(prefix); });
}

ReaderList listReaders(ScardContext& context) {
    if (auto names = context.readers(); names && !names->empty()) return {std::move(*names)};
    context.establish();
    // If the new context fails too, the names are empty but the flag is still set, because the old
    // context is gone.
    return {context.readers().value_or(std::vector<std::string>{}), /*contextReplaced=*/true};
}

}  // namespace quorlet
