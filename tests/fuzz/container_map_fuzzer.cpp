// Both versions of the container map, and the container index. A map that is read must survive a change.
#include <cstdlib>

#include "core/byte_writer.h"
#include "core/crc32.h"
#include "storage/containers/container_index.h"

using namespace quorlet;

namespace {

void exercise(ByteView version2, ByteView version3) {
    ContainerMap map;
    try {
        map = ContainerMap::Build(version2, version3);
    } catch (const Pkcs11Exception&) {
        return;
    }
    const std::uint16_t id = map.NextContainerId();
    map.AddRecord({"new", id});
    map.GetRecord(id).SetCertificate(KeySpec::Signature, map.NextCertificateId());

    const Bytes written = map.SerializeV3();
    ContainerMap again = ContainerMap::Build(version2, written);
    if (again.SerializeV3() != written || again.GetRecord(id).name != "new") std::abort();
    again.RemoveContainer(id);
    if (again.ContainsContainer(id)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input{data, size};
    exercise(input, {});
    exercise({}, input);
    // No mutation gets past the CRC by itself.
    exercise({}, ByteWriter{}.u32le(crc32(input)).bytes(input).view());
    ContainerIndex{input}.nameOfKey(1, KeySpec::Exchange);
    return 0;
}
