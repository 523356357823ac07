// Object records of every class and both versions. Whatever is read and can be written must read back, and
// then be written to the same bytes again.
#include <cstdlib>
#include <stdexcept>

#include "core/exceptions.h"
#include "objects/templates/full_template.h"
#include "storage/records/data_record.h"
#include "storage/records/finger_record.h"
#include "storage/records/object_maker.h"
#include "storage/records/object_parser.h"

using namespace quorlet;

namespace {

Bytes rewritten(CK_OBJECT_CLASS objectClass, RecordVersion version, ByteView record) {
    const ParsedRecord parsed = parseObjectRecord(objectClass, version, record);
    return makeObjectRecord(FullTemplate{parsed.attributes}, version, parsed.keyFileId);
}

void exercise(CK_OBJECT_CLASS objectClass, RecordVersion version, ByteView input) {
    Bytes record;
    try {
        // The first round may still move a number of version 2 to the code under which it is written.
        record = rewritten(objectClass, version, rewritten(objectClass, version, input));
    } catch (const AppException&) {
        return;
    } catch (const std::runtime_error&) {
        return;
    }
    if (rewritten(objectClass, version, record) != record) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input{data, size};
    for (const auto objectClass :
         {CKO_DATA, CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY, CKO_SECRET_KEY}) {
        exercise(objectClass, RecordVersion::V1, input);
        exercise(objectClass, RecordVersion::V2, input);
    }
    firstFingerOf(input);
    try {
        toBytes(parseCompanionRecord(input));
    } catch (const ParserException&) {
    }
    return 0;
}
