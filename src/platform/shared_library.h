// A library loaded at run time, and released with this object.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quorlet::platform {

class SharedLibrary {
public:
    // Adds the system's prefix and suffix to the plain name, and follows the system's search order.
    static std::optional<SharedLibrary> loadByName(const std::string& name);
    // Loads exactly this file. The path is in UTF-8.
    static std::optional<SharedLibrary> loadFile(const std::string& path);

    SharedLibrary(SharedLibrary&&) noexcept;
    SharedLibrary& operator=(SharedLibrary&&) noexcept;
    ~SharedLibrary();

    // Null if the library does not export the name.
    void* findSymbol(const char* name) const;

    template <typename FunctionPointer>
    FunctionPointer findFunction(const char* name) const {
        return reinterpret_cast<FunctionPointer>(findSymbol(name));
    }

private:
    struct Native;
    enum class Lookup { ByName, ByPath };

    explicit SharedLibrary(std::unique_ptr<Native> native);
    static std::optional<SharedLibrary> load(const std::string& text, Lookup lookup);

    std::unique_ptr<Native> native_;
};

}  // namespace quorlet::platform
