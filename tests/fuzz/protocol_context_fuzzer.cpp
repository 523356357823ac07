// The file of a protocol context.
#include "core/exceptions.h"
#include "storage/records/protocol_context_record.h"

using namespace quorlet;

// An exception of some other type escapes and ends the process, which the fuzzer then reports as a
// crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        parseProtocolContextRecord({data, size});
    } catch (const Pkcs11Exception&) {
    } catch (const StorageException&) {
    }
    return 0;
}
