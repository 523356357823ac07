// From an empty token to a verified signature: a GOST key pair, a certificate for it, and a detached CMS
// signature of a file. scripts/demo runs it on a simulated token.
//
// Usage: QUORLET_PIN=... sign_file MODULE FILE
//
// It works in the current directory, where it expects a certificate authority for certtool: ca.key, ca.pem,
// the same certificate as ca.der, and signer.template. The signature is left in signature.p7s.
#include <dlfcn.h>
#include <quorlet/pkcs11_vendor.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<CK_BYTE>;

// Both are null until loadModule has filled them in, so no CALL may come before it.
CK_FUNCTION_LIST* p11;
CK_FUNCTION_LIST_EXTENDED* vendor;

// Not const, because a CK_ATTRIBUTE holds a plain pointer to its value.
CK_BBOOL yes = CK_TRUE;
// The same CKA_ID ties the two keys and the certificate together.
CK_BYTE keyId[] = {'d', 'e', 'm', 'o'};

// Turns an error code into an exception that names the function, such as "C_Login returned 0xa0"
// for a wrong PIN.
void check(CK_RV rv, const char* function) {
    if (rv == CKR_OK) return;
    std::ostringstream message;
    message << function << " returned 0x" << std::hex << rv;
    throw std::runtime_error{message.str()};
}

// Takes the name once and uses it both for the call and, through #function, as the text for the
// message.
#define CALL(list, function, ...) check((list)->function(__VA_ARGS__), #function)

Bytes readFile(const std::string& path) {
    std::ifstream file{path, std::ios::binary};
    if (!file) throw std::runtime_error{"cannot read " + path};
    return {std::istreambuf_iterator<char>{file}, {}};
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream file{path, std::ios::binary};
    // The flush comes before the test, because the stream buffers what it is given. A full disk
    // might otherwise show only in the destructor, which reports nothing.
    file << std::string{bytes.begin(), bytes.end()} << std::flush;
    if (!file) throw std::runtime_error{"cannot write " + path};
}

// All that certtool says goes to the standard error.
void certtool(std::vector<const char*> arguments) {
    // execvp wants the program's name first and a null pointer last. From here on arguments[1] is
    // the first argument of the caller, which the error message below relies on.
    arguments.insert(arguments.begin(), "certtool");
    arguments.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execvp(arguments[0], const_cast<char**>(arguments.data()));
        // Reached only if certtool could not be started. _exit ends the child without flushing the
        // output buffers it has inherited, which the parent will write itself.
        _exit(EXIT_FAILURE);
    }
    int status = 0;
    // A status other than 0 covers both an exit code that is not 0 and an end by a signal.
    if (child < 0 || waitpid(child, &status, 0) != child || status != 0) {
        throw std::runtime_error{std::string{"certtool "} + arguments[1] + " failed"};
    }
}

// What the vendor functions hand out is the caller's to free.
Bytes take(CK_BYTE* buffer, CK_ULONG size) {
    // The copy has to come first, as the buffer is gone after the next call.
    Bytes bytes{buffer, buffer + size};
    CALL(vendor, C_EX_FreeBuffer, buffer);
    return bytes;
}

void loadModule(const char* path) {
    // The handle is not closed, because both function lists point into the module and are used
    // until the program ends.
    void* module = dlopen(path, RTLD_NOW);
    if (module == nullptr) throw std::runtime_error{dlerror()};
    const auto standardList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    const auto vendorList =
        reinterpret_cast<CK_C_EX_GetFunctionListExtended>(dlsym(module, "C_EX_GetFunctionListExtended"));
    // A module of another maker has the first function but not the second, and this program needs
    // both lists.
    if (standardList == nullptr || vendorList == nullptr) throw std::runtime_error{"not the Quorlet module"};
    check(standardList(&p11), "C_GetFunctionList");
    check(vendorList(&vendor), "C_EX_GetFunctionListExtended");
}

// Takes the PIN by value, since C_Login wants a pointer to bytes that are not const.
CK_SESSION_HANDLE logIn(std::string pin) {
    CK_ULONG count = 0;
    // The first call, without a list, only counts the slots that hold a token. There is room for a
    // single slot below, so any other number ends the program here.
    CALL(p11, C_GetSlotList, CK_TRUE, nullptr, &count);
    if (count != 1) throw std::runtime_error{"insert exactly one token"};
    CK_SLOT_ID slot = 0;
    // `count` is still 1 and now states the room. Should a second token turn up between the two
    // calls, the result is an error and not a write past `slot`.
    CALL(p11, C_GetSlotList, CK_TRUE, &slot, &count);

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // Objects that stay on the token can only be created in a read/write session. PKCS#11 demands
    // CKF_SERIAL_SESSION in every case.
    CALL(p11, C_OpenSession, slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    CALL(p11, C_Login, session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
    return session;
}

// Gives the public key. The private one is found by its CKA_ID whenever it is needed.
CK_OBJECT_HANDLE generateKeyPair(CK_SESSION_HANDLE session) {
    // Each array is a whole DER object identifier with its tag and length. Whoever changes an
    // identifier must also adjust the second byte, which counts the rest: seven bytes for the
    // curve, eight for the hash.
    CK_BYTE curve[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};       // 1.2.643.2.2.35.1
    CK_BYTE hash[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};  // 1.2.643.7.1.1.2.2
    // Serves as the template of both keys. CKA_TOKEN makes them outlast the session, and the
    // shared CKA_ID is what links the private key to the handle returned here.
    CK_ATTRIBUTE both[] = {{CKA_TOKEN, &yes, sizeof yes},
                           {CKA_ID, keyId, sizeof keyId},
                           {CKA_GOSTR3410_PARAMS, curve, sizeof curve},
                           {CKA_GOSTR3411_PARAMS, hash, sizeof hash}};
    CK_MECHANISM mechanism{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    CALL(p11, C_GenerateKeyPair, session, &mechanism, both, std::size(both), both, std::size(both),
         &publicKey, &privateKey);
    return publicKey;
}

Bytes makeRequest(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE publicKey) {
    CK_CHAR name[] = "CN";
    CK_CHAR value[] = "Quorlet demo signer";
    // Names and values take turns in one flat array. The size passed below counts the strings, so
    // a single name with its value makes 2.
    CK_CHAR* subject[] = {name, value};
    CK_BYTE* request = nullptr;
    CK_ULONG size = 0;
    CALL(vendor, C_EX_CreateCSR, session, publicKey, subject, std::size(subject), &request, &size,
         CK_INVALID_HANDLE, nullptr, 0, nullptr, 0);
    return take(request, size);
}

// The certificate comes by value because the template needs a pointer that is not const, and the
// bytes must last until C_CreateObject returns. The CKA_ID is that of the keys, so that the
// private key can be found from the certificate.
CK_OBJECT_HANDLE storeCertificate(CK_SESSION_HANDLE session, Bytes der) {
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                 {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                                 {CKA_TOKEN, &yes, sizeof yes},
                                 {CKA_ID, keyId, sizeof keyId},
                                 {CKA_VALUE, der.data(), der.size()}};
    CK_OBJECT_HANDLE certificate = CK_INVALID_HANDLE;
    CALL(p11, C_CreateObject, session, attributes, std::size(attributes), &certificate);
    return certificate;
}

// The result does not contain the data, as the signature is detached. That is why both checks
// later have to be given the file as well.
Bytes sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE certificate, Bytes& data) {
    CK_BYTE* signature = nullptr;
    CK_ULONG size = 0;
    CALL(vendor, C_EX_PKCS7Sign, session, data.data(), data.size(), certificate, &signature, &size,
         CK_INVALID_HANDLE, nullptr, 0, PKCS7_DETACHED_SIGNATURE);
    return take(signature, size);
}

void verify(CK_SESSION_HANDLE session, Bytes signature, Bytes& data, Bytes root) {
    // `trusted` points into `root`, and `store` points to `trusted`. All of them live to the end
    // of the function and so through all three calls.
    CK_VENDOR_BUFFER trusted{root.data(), root.size()};
    // The fields that are not named become zero, so the store holds one trusted certificate and
    // nothing else.
    CK_VENDOR_X509_STORE store{.pTrustedCertificates = &trusted, .ulTrustedCertificateCount = 1};
    CALL(vendor, C_EX_PKCS7VerifyInit, session, signature.data(), signature.size(), &store, PKCS7_CRL_LENIENT,
         0);
    CALL(vendor, C_EX_PKCS7VerifyUpdate, session, data.data(), data.size());
    CALL(vendor, C_EX_PKCS7VerifyFinal, session, nullptr, nullptr);
}

// std::endl flushes, so that each line appears before the messages of the certtool run that
// follows.
void say(const char* step) {
    std::cout << step << std::endl;
}

void run(const char* module, const char* pin, const char* file) {
    Bytes data = readFile(file);
    // Tested before the module is loaded, so that a useless run leaves no keys on the token.
    if (data.empty()) throw std::runtime_error{"the module does not sign an empty file"};
    loadModule(module);
    // Of the standard functions used here, only C_GetFunctionList may come before this one.
    CALL(p11, C_Initialize, nullptr);

    const CK_SESSION_HANDLE session = logIn(pin);
    say("Logged in to the token");
    const CK_OBJECT_HANDLE publicKey = generateKeyPair(session);
    say("Generated a GOST R 34.10-2012 key pair on it");
    writeFile("request.der", makeRequest(session, publicKey));
    say("Made a certificate request");

    // The module gives the request in DER. The second run has no --inder and so reads PEM, hence
    // the conversion.
    certtool({"--crq-info", "--inder", "--infile=request.der", "--outfile=request.pem"});
    certtool({"--generate-certificate", "--load-request=request.pem", "--template=signer.template",
              "--load-ca-certificate=ca.pem", "--load-ca-privkey=ca.key", "--outder",
              "--outfile=signer.der"});
    say("certtool issued the certificate");
    // Has to come before the signing, which refers to the certificate by its handle on the token.
    const CK_OBJECT_HANDLE certificate = storeCertificate(session, readFile("signer.der"));
    say("Stored the certificate on the token");

    writeFile("signature.p7s", sign(session, certificate, data));
    say("Signed the file");
    // Reads the signature back from the disk, so that the file left to the user is what gets
    // checked. The module takes the authority's certificate in DER, certtool the same one in PEM.
    verify(session, readFile("signature.p7s"), data, readFile("ca.der"));
    say("The module verified the signature");
    certtool({"--p7-verify", "--inder", "--infile=signature.p7s", "--load-ca-certificate=ca.pem",
              "--load-data", file});
    say("certtool verified the signature");

    // Ends the use of the module and with it the session, which is therefore not closed
    // separately.
    CALL(p11, C_Finalize, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const char* pin = std::getenv("QUORLET_PIN");
        // The PIN is tested here because run turns it into a std::string, which must not be made
        // from a null pointer.
        if (argc != 3 || pin == nullptr)
            throw std::runtime_error{"usage: QUORLET_PIN=... sign_file MODULE FILE"};
        run(argv[1], pin, argv[2]);
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "sign_file: " << error.what() << '\n';
        return EXIT_FAILURE;
    }
}
