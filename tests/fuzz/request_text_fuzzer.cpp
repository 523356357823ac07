// Turns text into a part of a certificate request. The input is a byte that chooses the part, and names and
// values with zeros between them.
//
// Whatever the text, OpenSSL opens no file and looks up no variable that the text names.
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstdlib>
#include <sstream>

#include "keyManager/openssl_support.h"
#include "keyManager/request/request_text.h"

namespace quorlet::test {
namespace {

NamedTexts splitAtZeros(ByteView bytes) {
    std::istringstream in{std::string{asText(bytes)}};
    NamedTexts texts;
    for (NamedText text; std::getline(in, text.name, '\0') && std::getline(in, text.value, '\0');) {
        texts.push_back(text);
    }
    return texts;
}

void build(ByteView input) {
    constexpr void (*kParts[])(X509_REQ*, const NamedTexts&) = {setRequestSubject, addRequestAttributes,
                                                                addRequestExtensions};
    const OpenSslPtr<X509_REQ, X509_REQ_free> request{X509_REQ_new()};
    kParts[input[0] % std::size(kParts)](request.get(), splitAtZeros(input.subspan(1)));
    toDer(i2d_X509_NAME, X509_REQ_get_subject_name(request.get()));
    for (int i = 0; i < X509_REQ_get_attr_count(request.get()); ++i) {
        toDer(i2d_X509_ATTRIBUTE, X509_REQ_get_attr(request.get(), i));
    }
}

}  // namespace
}  // namespace quorlet::test

// The linker sends OpenSSL's ways to the environment and to files through these two.
extern "C" char* __wrap_ossl_safe_getenv(const char* name) {
    if (!std::string_view{name}.starts_with("OPENSSL_")) std::abort();
    return nullptr;
}

extern "C" BIO* __wrap_BIO_new_file(const char*, const char*) {
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    try {
        if (size != 0) quorlet::test::build({data, size});
    } catch (const quorlet::AppException&) {
    }
    // An included file that is missing is never opened, and shows only as a failed system call.
    while (const unsigned long error = ERR_get_error()) {
        if (ERR_GET_LIB(error) == ERR_LIB_SYS) std::abort();
    }
    return 0;
}
