// The files of a CryptoPro container: a length byte, the name file, then the header.
#include <algorithm>
#include <cstdlib>

#include "objects/templates/certificate_fields.h"
#include "storage/cryptopro/container_files.h"

using namespace quorlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView files{data + 1, size - 1};
    // A length byte larger than the rest is cut to it: 200 before 50 bytes gives a name file of 50
    // and an empty header.
    const ByteView nameFile = files.first(std::min<std::size_t>(data[0], files.size()));
    const ByteView header = files.subspan(nameFile.size());

    for (const auto spec : {CryptoProKeySpec::First, CryptoProKeySpec::Second}) {
        const auto key = parseContainer(1, spec, nameFile, header);
        if (!key) continue;
        if (key->keyFile == 0 || key->name.size() >= nameFile.size()) std::abort();
        for (const Bytes& oid : {key->keyParamset, key->digestParamset, key->cipherParamset}) {
            // Each paramset must be exactly one DER object identifier: the element found under tag
            // 06 has to span the whole value.
            if (!equalBytes(FindDerByTagPath(oid, {0x06}), oid) || oid.empty()) std::abort();
        }
        // Nothing is compared here; the call only has to survive whatever bytes parseContainer()
        // took for the certificate.
        extractCertificateFields(key->certificate);
    }
    return 0;
}
