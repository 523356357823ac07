/*
 * Loads a library through Boost.DLL and looks up its symbols. Both public loaders go through
 * `load`, which reports failure as an empty optional. Pointers from findSymbol are valid only
 * while the library stays loaded, so the object must outlive their use.
 */
#include "platform/shared_library.h"

#include <boost/dll/shared_library.hpp>
#include <filesystem>
#include <system_error>
#include <utility>

namespace quorlet::platform {

struct SharedLibrary::Native {
    boost::dll::shared_library library;
};

// The special members are defined here because unique_ptr needs the complete `Native` to destroy
// it. A moved-from object holds null and must not be asked for symbols.
SharedLibrary::SharedLibrary(std::unique_ptr<Native> native) : native_{std::move(native)} {}
SharedLibrary::SharedLibrary(SharedLibrary&&) noexcept = default;
SharedLibrary& SharedLibrary::operator=(SharedLibrary&&) noexcept = default;
SharedLibrary::~SharedLibrary() = default;

std::optional<SharedLibrary> SharedLibrary::loadByName(const std::string& name) {
    return load(name, Lookup::ByName);
}

std::optional<SharedLibrary> SharedLibrary::loadFile(const std::string& path) {
    return load(path, Lookup::ByPath);
}

std::optional<SharedLibrary> SharedLibrary::load(const std::string& text, Lookup lookup) {
    namespace load_mode = boost::dll::load_mode;
    const auto mode = lookup == Lookup::ByName
                          ? load_mode::append_decorations | load_mode::search_system_folders
                          : load_mode::default_mode;
    // The char8_t string marks the text as UTF-8, whatever the system's narrow encoding is.
    std::filesystem::path path{std::u8string{text.begin(), text.end()}};

    auto native = std::make_unique<Native>();
    std::error_code error;
    native->library.load(path.make_preferred(), mode, error);
    if (error) return std::nullopt;
    return SharedLibrary{std::move(native)};
}

void* SharedLibrary::findSymbol(const char* name) const {
    const auto& library = native_->library;
    // The symbol is checked first because `get` throws when it is missing. The type `char` serves
    // only to take the address.
    return library.has(name) ? &library.get<char>(name) : nullptr;
}

}  // namespace quorlet::platform
