// Directory files of both formats. A list that is read and can be written must read back the same.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "core/byte_writer.h"
#include "core/crc32.h"
#include "storage/directory/file_map.h"

using namespace quorlet;

namespace {

void exerciseFormat1(ByteView file) {
    ObjectIds ids;
    Bytes image;
    try {
        ids = FileMapV1::parse(file).ids();
        image = buildV1Image(ids);
    } catch (const AppException&) {
        return;
    }
    std::ranges::sort(ids);
    if (FileMapV1::parse(image).ids() != ids) std::abort();
}

void exerciseFormat2(ByteView file) {
    FileMapV2 map;
    Bytes image;
    try {
        map = FileMapV2::parse(file);
        image = map.SerializeV2();
    } catch (const AppException&) {
        return;
    } catch (const std::out_of_range&) {
        return;
    }
    const FileMapV2 again = FileMapV2::parse(image);
    if (again.ids != map.ids || again.tail != map.tail) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input{data, size};
    exerciseFormat1(input);
    exerciseFormat2(input);
    // No mutation gets past the CRC by itself.
    exerciseFormat2(ByteWriter{}.u32le(crc32(input)).bytes(input).view());
    return 0;
}
