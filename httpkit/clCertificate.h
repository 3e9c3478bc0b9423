#pragma once
// A client certificate with its private key (both PEM), a list of certificates, and the set of server
// certificate checks that a transfer may skip. The transfer code turns a certificate into the connection
// layer's own record; this folder does not know that layer.

#include <QByteArray>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

class TclCertificate {
public:
    TclCertificate() = default;
    TclCertificate(QByteArray ACertificatePem, QByteArray APrivateKeyPem)
        : FCertificatePem(std::move(ACertificatePem)), FPrivateKeyPem(std::move(APrivateKeyPem)) {}

    QByteArray CertificatePem() const { return FCertificatePem; }
    QByteArray PrivateKeyPem() const { return FPrivateKeyPem; }
    bool IsEmpty() const { return FCertificatePem.isEmpty(); }

private:
    QByteArray FCertificatePem;
    QByteArray FPrivateKeyPem;
};

// Owns its certificates.
class TclCertificateList {
public:
    TclCertificate *Add(std::unique_ptr<TclCertificate> ACertificate);
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    TclCertificate *Items(int AIndex) const { return FItems.at(AIndex).get(); }

private:
    std::vector<std::unique_ptr<TclCertificate>> FItems;
};

enum TclCertificateVerifyFlag {
    cfIgnoreCommonNameInvalid,
    cfIgnoreDateInvalid,
    cfIgnoreUnknownAuthority,
    cfIgnoreRevocation,
    cfIgnoreWrongUsage
};

// A set of TclCertificateVerifyFlag values; empty by default.
class TclCertificateVerifyFlags {
public:
    TclCertificateVerifyFlags() = default;
    TclCertificateVerifyFlags(std::initializer_list<TclCertificateVerifyFlag> AFlags);

    bool Contains(TclCertificateVerifyFlag AFlag) const { return (FBits & bit(AFlag)) != 0; }
    void Include(TclCertificateVerifyFlag AFlag) { FBits |= bit(AFlag); }
    void Exclude(TclCertificateVerifyFlag AFlag) { FBits &= ~bit(AFlag); }
    bool IsEmpty() const { return FBits == 0; }
    bool operator==(const TclCertificateVerifyFlags &) const = default;

private:
    static unsigned bit(TclCertificateVerifyFlag AFlag) { return 1u << static_cast<unsigned>(AFlag); }
    unsigned FBits = 0;
};

// Raised when a server asks for a client certificate. The handler sets ACertificate (not handed over: it
// stays the handler's) and Handled; AExtraCerts belongs to the caller.
using TclGetCertificateEvent = std::function<void(void *Sender, TclCertificate *&ACertificate,
                                                  TclCertificateList *AExtraCerts, bool &Handled)>;
