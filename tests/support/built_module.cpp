/*
 * Loads the module's shared library and fetches its three function lists through the getters it
 * exports. A test can load its own copy or share the one from builtModule(); a failure on the way
 * throws std::runtime_error.
 */
#include "support/built_module.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace quorlet::test {
namespace {

template <typename List>
List* getList(const platform::SharedLibrary& library, const char* getter) {
    const auto get = library.findFunction<CK_RV (*)(List**)>(getter);
    List* list = nullptr;
    if (!get || get(&list) != CKR_OK) throw std::runtime_error{std::string{getter} + " failed"};
    return list;
}

}  // namespace

// library_ is declared first and so initialised first, which the lookups after it need.
BuiltModule::BuiltModule(const char* file)
    : library_{loadLibrary(file)},
      standard_{getList<CK_FUNCTION_LIST>(library_, "C_GetFunctionList")},
      vendor_{getList<CK_FUNCTION_LIST_EXTENDED>(library_, "C_EX_GetFunctionListExtended")},
      bio_{getList<BioFunctionList>(library_, "C_BIO_GetFunctionListBio")} {}

const char* BuiltModule::path() {
    return QUORLET_MODULE_PATH;
}

const BuiltModule& builtModule() {
    // If loading throws, the static stays uninitialised and the next call tries again.
    static const BuiltModule instance;
    return instance;
}

platform::SharedLibrary loadLibrary(const char* path) {
    auto library = platform::SharedLibrary::loadFile(path);
    if (!library) throw std::runtime_error{std::string{"cannot load "} + path};
    return std::move(*library);
}

}  // namespace quorlet::test
