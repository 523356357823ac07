// Looks at the files of the object storage, and changes them, behind the module's back.
#pragma once

#include "objects/sample_certificates.h"
#include "support/module_test.h"

namespace quorlet::test::stored {

inline const sim::Path kGeneral = {0x3F00, 0x1000, 0x1001};
inline const sim::Path kPublic = {0x3F00, 0x1000, 0x1001, 0x8001};
inline const sim::Path kTrusted = {0x3F00, 0x1000, 0x1001, 0x8002};
inline const sim::Path kGeneralV2 = {0x3F00, 0x1000, 0x1001, 0x1001};
inline const sim::Path kPublicV2 = {0x3F00, 0x1000, 0x1001, 0x8001, 0x8001};
inline const sim::Path kContainers = {0x3F00, 0x1000, 0x1002};
constexpr sim::FileId kDirectoryFile = 0x8000;

inline Attributes dataObject(const std::string& label, const Value& value = "value") {
    return {{CKA_CLASS, CKO_DATA}, {CKA_TOKEN, true}, {CKA_LABEL, label}, {CKA_VALUE, value}};
}

inline Attributes certificate(const std::string& label) {
    return dataObject(label, hex(kRsaCertificate))
        .with({{CKA_CLASS, CKO_CERTIFICATE}, {CKA_CERTIFICATE_TYPE, CKC_X_509}});
}

inline sim::Memory& memory() {
    return sim::Service::instance().card().memory;
}

// Null when there is none.
inline sim::File* fileIn(const sim::Path& directory, sim::FileId id) {
    return memory().find(directory)->child(id);
}

inline void removeFile(const sim::Path& directory, sim::FileId id) {
    memory().find(directory)->children.remove_if([&](const sim::File& file) { return file.id == id; });
    memory().noteChange();
}

// Creates or replaces a file that is open to all.
inline sim::File& putFile(const sim::Path& directory, sim::FileId id, const Blob& content) {
    removeFile(directory, id);
    return memory().find(directory)->children.emplace_back(
        sim::File{.id = id, .size = content.size(), .content = content});
}

// The files of a directory that are neither subdirectories nor its list.
inline std::vector<sim::FileId> recordsIn(const sim::Path& directory) {
    std::vector<sim::FileId> ids;
    for (const sim::File& file : memory().find(directory)->children) {
        if (!file.isDirectory() && file.id < kDirectoryFile) ids.push_back(file.id);
    }
    return ids;
}

// The label and value of every object that a search finds.
inline std::map<std::string, Blob> contents(const Client& client) {
    std::map<std::string, Blob> objects;
    for (const CK_OBJECT_HANDLE object : client.find()) {
        objects[client.attribute(object, CKA_LABEL).text()] = client.attribute(object, CKA_VALUE).bytes();
    }
    return objects;
}

}  // namespace quorlet::test::stored
