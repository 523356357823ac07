/*
 * Replaces the finger records in an authenticator's file and then authenticates with the first of
 * them. The number and sizes of the records are checked against the room in the file before
 * anything is written. The directory is selected before the file's size is read, and the file
 * itself before the write.
 */
#include "storage/files/authenticator_file.h"

#include <quorlet/pkcs11_vendor.h>

#include <algorithm>
#include <vector>

#include "protocol/files/token_tree.h"
#include "protocol/pins/pin_objects.h"
#include "storage/records/finger_record.h"

namespace quorlet {
namespace {

void expectSuccess(TokenHost& host, ApduStatus outcome) {
    if (host.checked(outcome) != status::kOk) throw FunctionFailedException{};
}

std::size_t capacityOf(TokenHost& host, FileId id) {
    expectSuccess(host, selectTokenDirectory(host.channel(), TokenDirectory::LocalPins));
    const auto size = selectAndReadFcp(host.channel(), id);
    expectSuccess(host, size.status());
    // The division rounds down, so 4302 bytes hold two records and 6000 bytes still two.
    return *size / kMaxFingerRecordSize;
}

bool hasValidSize(const Bytes& record) {
    return record.size() >= kMinFingerRecordSize && record.size() <= kMaxFingerRecordSize;
}

}  // namespace

bool fingerRecordsFit(std::span<const Bytes> records, std::size_t capacity) {
    // Refusing an empty list is also what lets the writer call front() later.
    return !records.empty() && records.size() <= capacity && std::ranges::all_of(records, hasValidSize);
}

void writeAuthenticatorRecords(TokenHost& host, FileId id, const FullTemplate& authenticator) {
    const auto records = authenticator.getAttribute<CKA_VENDOR_AUTHENTICATOR_RECORDS>();
    if (!records) throw FunctionFailedException{};
    if (!fingerRecordsFit(*records, capacityOf(host, id))) {
        throw AttributeTemplateException{CKR_TEMPLATE_INCONSISTENT};
    }

    expectSuccess(host, selectTokenFile(host.channel(), TokenDirectory::LocalPins, id));
    const ApduStatus written =
        writeObjectValueTlv(host.channel(), std::vector<ByteView>(records->begin(), records->end()));
    if (written == status::kWrongData) throw AttributeTemplateException{CKR_ATTRIBUTE_VALUE_INVALID, written};
    expectSuccess(host, written);

    // The old authentication was made with the former records, so it is dropped before the new
    // one. The new records are already in the file by now, and a failure below does not bring the
    // old ones back.
    host.forgetAuthentication(id);
    const std::optional<Bytes> reference = firstFingerOf(records->front());
    if (!reference || !host.authenticate(id, *reference)) throw FunctionFailedException{};
}

}  // namespace quorlet
