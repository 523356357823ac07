/*
 * Helpers that build certificate lists and move bytes through BIOs, turning OpenSSL's failures
 * into exceptions.
 */
#include "keyManager/openssl_support.h"

#include <algorithm>
#include <climits>

namespace quorlet {

CertificateList newCertificateList() {
    return CertificateList{orThrow(sk_X509_new_null())};
}

void addCertificate(const CertificateList& list, X509* certificate) {
    requireDone(X509_add_cert(list.get(), certificate, X509_ADD_FLAG_UP_REF) == 1);
}

// Neither input changes: the new list holds references of its own, those of `first` before those
// of `second`, and keeps duplicates. A null list counts as having no entries.
CertificateList joined(const CertificateList& first, const CertificateList& second) {
    CertificateList both = newCertificateList();
    requireDone(X509_add_certs(both.get(), first.get(), X509_ADD_FLAG_UP_REF) == 1 &&
                X509_add_certs(both.get(), second.get(), X509_ADD_FLAG_UP_REF) == 1);
    return both;
}

BioPtr newMemoryBio() {
    return BioPtr{orThrow(BIO_new(BIO_s_mem()))};
}

ByteView contentOf(const BioPtr& memory) {
    const std::uint8_t* data = nullptr;
    const long size = BIO_get_mem_data(memory.get(), &data);
    requireDone(size >= 0);
    return {data, static_cast<std::size_t>(size)};
}

void writeAll(const BioPtr& bio, ByteView data) {
    while (!data.empty()) {
        // BIO_write takes an int. 3 GiB, for example, are offered as 2147483647 bytes and then
        // 1073741825.
        const auto piece = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
        const int written = BIO_write(bio.get(), data.data(), piece);
        requireDone(written > 0);
        // The BIO may take less than it was offered, so the view advances by what was really
        // written.
        data = data.subspan(written);
    }
}

}  // namespace quorlet
