/*
 * Lays out the token's storage areas and creates root certificates in them as one operation. The
 * caller's template is first sorted into a BatchRequest, and the layout and the roots are built
 * from that, so bad input is refused before the layout command is sent. That command opens the
 * operation, the objects are created next, and the closing command follows whether they succeed or
 * not.
 */
#include "slots/management/management_batch.h"

#include <optional>
#include <vector>

#include "core/scope_guard.h"
#include "protocol/vendor/management.h"
#include "slots/management/mode_support.h"
#include "slots/objects/creation_rules.h"
#include "storage/token.h"

namespace quorlet {
namespace {

// The caller's template, with each attribute that it may hold once.
struct BatchRequest {
    // Carries both the certificate area's parameters and the templates of the roots to create in
    // it.
    std::optional<CK_VENDOR_OBJECT_BATCH> certificates;
    std::optional<CK_VENDOR_AREA> data;
    std::optional<CK_VENDOR_AREA> general;
    std::optional<CK_VENDOR_AREA> application;
    std::optional<CK_ULONG> dataAreaMiB;

    // The areas are laid out in two groups, each as a whole.
    bool isConsistent() const {
        // One group is certificates with general, to which application may be added; the other is
        // data with dataAreaMiB. Either or both will do, but no part of an incomplete group: data
        // and dataAreaMiB pass, and adding application alone to them fails. An empty template
        // fails as well.
        const bool objectAreas = certificates && general;
        const bool dataAreas = data && dataAreaMiB;
        return (objectAreas || dataAreas) && (objectAreas || !(certificates || general || application)) &&
               (dataAreas || !(data || dataAreaMiB));
    }
};

template <typename T>
void takeOnce(std::optional<T>& field, const CK_ATTRIBUTE& attribute) {
    // A second attribute of the same type is refused rather than replacing the first.
    require(!field, CKR_ARGUMENTS_BAD);
    field = callerValue<T>(callerBytes(attribute.pValue, attribute.ulValueLen), CKR_ARGUMENTS_BAD);
}

void take(BatchRequest& request, const CK_ATTRIBUTE& attribute) {
    switch (attribute.type) {
    case CKA_VENDOR_BATCH_OBJECTS:
        return takeOnce(request.certificates, attribute);
    case CKA_VENDOR_BATCH_AREA_2:
        return takeOnce(request.data, attribute);
    case CKA_VENDOR_BATCH_AREA_3:
        return takeOnce(request.general, attribute);
    case CKA_VENDOR_BATCH_AREA_4:
        return takeOnce(request.application, attribute);
    case CKA_VENDOR_BATCH_BLOCK_SIZE:
        return takeOnce(request.dataAreaMiB, attribute);
    default:
        throw ArgumentsBadException{};
    }
}

BatchRequest readRequest(const CK_VENDOR_TEMPLATE& attributes) {
    BatchRequest request;
    for (const CK_ATTRIBUTE& attribute : callerArray(attributes.pTemplate, attributes.ulCount)) {
        take(request, attribute);
    }
    require(request.isConsistent(), CKR_ARGUMENTS_BAD);
    return request;
}

// CK_ULONG has 64 bits on some platforms, while the token's fields have 32, so 0x100000000 is
// refused and not cut to 0.
std::uint32_t word(CK_ULONG value) {
    return checkedNarrow<std::uint32_t>(value, CKR_ARGUMENTS_BAD);
}

StorageAreaRequest areaOf(CK_VENDOR_AREA area) {
    return {word(area.ulAreaParameter), word(area.ulMaxRecordKiB)};
}

StorageLayout layoutOf(const BatchRequest& request) {
    constexpr CK_ULONG kLargestDataParameter = 0x1000000;
    // The limit itself is allowed. Going over it gives CKR_FUNCTION_FAILED, unlike the other range
    // checks here.
    require(!request.data || request.data->ulAreaParameter <= kLargestDataParameter, CKR_FUNCTION_FAILED);
    StorageLayout layout;
    if (request.certificates) layout.certificates = areaOf(request.certificates->area);
    if (request.data) layout.data = areaOf(*request.data);
    if (request.general) layout.general = {areaOf(*request.general)};
    if (request.application) layout.application = {areaOf(*request.application)};
    if (request.dataAreaMiB) layout.dataAreaMiB = {word(*request.dataAreaMiB)};
    return layout;
}

// Every root is checked before the token is touched. The root mark is set before the validation,
// so that the rules are applied to the template as it will be created.
std::vector<BaseTemplate> validatedRoots(Session& session, const BatchRequest& request) {
    std::vector<BaseTemplate> roots;
    if (!request.certificates) return roots;
    for (const auto& entry :
         callerArray(request.certificates->pTemplates, request.certificates->ulTemplateCount)) {
        requireOk(CheckAttributeArray(entry.pTemplate, entry.ulCount, true));
        BaseTemplate root{entry.pTemplate, entry.ulCount};
        root.setAttribute<CKA_VENDOR_ROOT_CERTIFICATE>(true);
        ValidateCreateTemplate(session, root);
        roots.push_back(std::move(root));
    }
    return roots;
}

}  // namespace

void runManagementBatch(Session& session, const CK_VENDOR_TEMPLATE& attributes) {
    Slot& slot = session.slot();
    CardChannel& card = slot.channel();
    const BatchRequest request = readRequest(attributes);
    requireManagement(slot);
    // Without a requested size, 0 is compared and passes, but the token is still asked for its
    // limit.
    require(request.dataAreaMiB.value_or(0) <= managementCommand4005(card).orThrow(), CKR_ARGUMENTS_BAD);
    require(slot.isSoLoggedIn(), CKR_USER_NOT_LOGGED_IN);
    const StorageLayout layout = layoutOf(request);
    std::vector<BaseTemplate> roots = validatedRoots(session, request);

    throwIfFailed(managementCommand0000(card, layout));
    // Set only once the layout command has succeeded, so that there is something to close.
    ScopeGuard closeOnFailure{[&] { managementCommand000F(card); }};
    // The new layout makes counters read earlier stale, and the objects are created after this.
    slot.token().areas().invalidateCounters();
    for (BaseTemplate& root : roots) slot.objects().CreateObject(session, std::move(root));
    // Dismissed before the closing command, so that it is sent once and its failure reaches the
    // caller.
    closeOnFailure.dismiss();
    throwIfFailed(managementCommand000F(card));
}

}  // namespace quorlet
