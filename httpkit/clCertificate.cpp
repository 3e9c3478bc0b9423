/*
 * Moves added certificates into the owning list and folds listed flags into one bit set.
 */
#include "clCertificate.h"

TclCertificate *TclCertificateList::Add(std::unique_ptr<TclCertificate> ACertificate) {
    FItems.push_back(std::move(ACertificate));
    // Stays valid until Clear, even when the vector grows.
    return FItems.back().get();
}

TclCertificateVerifyFlags::TclCertificateVerifyFlags(std::initializer_list<TclCertificateVerifyFlag> AFlags) {
    for (const TclCertificateVerifyFlag flag : AFlags)
        Include(flag);
}
