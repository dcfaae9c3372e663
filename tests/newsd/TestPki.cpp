// Certificates for the TLS tests, made fresh each run so nothing expires in
// the repository and no private key is checked in.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "common/FileTools.h"
#include "newsd/NewsServer.h"
#include "transport/SocketConnection.h"

namespace qor::newsd {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Makes a fresh P-256 EC key and throws if that fails.
KeyPtr newKey() {
    EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!k) throw std::runtime_error("newsd: cannot make a key");
    return KeyPtr(k, EVP_PKEY_free);
}

// Builds the extension from its config text using ctx, which supplies the subject and issuer.
// X509_add_ext stores a copy, so the local one is freed.
void addExt(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (!ext) throw std::runtime_error("newsd: bad certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Day counts are relative to now, and negative ones lie in the past; a null altNames makes the
// certificate a CA.
struct CertFields {
    const char* commonName;
    const char* altNames;  // nullptr for a CA
    long notBeforeDays;
    long notAfterDays;
};

// With no issuer the certificate is self-signed: its own name is the issuer name, it is its own
// ctx issuer and it is signed with its own key. The serial counter is shared by all calls, so
// every certificate of one run gets a different serial.
CertPtr makeCert(const CertFields& fields, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    static std::atomic<long> serial{static_cast<long>(std::time(nullptr)) & 0xffffff};
    CertPtr cert(X509_new(), X509_free);
    X509* x = cert.get();
    // The value 2 means an X.509 v3 certificate, which the extensions below need.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(x), fields.notBeforeDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(x), fields.notAfterDays * 86400);
    // The public key has to be set before the "hash" subject key identifier is added, because that
    // identifier is computed from it.
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("newsd tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(fields.commonName),
                               -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    addExt(x, &ctx, NID_subject_key_identifier, "hash");
    if (!fields.altNames) {
        addExt(x, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        addExt(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExt(x, &ctx, NID_basic_constraints, "critical,CA:FALSE");
        addExt(x, &ctx, NID_key_usage, "critical,digitalSignature");
        addExt(x, &ctx, NID_ext_key_usage, "serverAuth");
        addExt(x, &ctx, NID_subject_alt_name, fields.altNames);
        // The authority key identifier is copied from the issuer's subject key identifier, so it
        // is only added for leaves signed by the CA.
        if (issuer) addExt(x, &ctx, NID_authority_key_identifier, "keyid:always");
    }
    if (!X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()))
        throw std::runtime_error("newsd: cannot sign a certificate");
    return cert;
}

// Writes the certificate when one is given, otherwise the private key without encryption. The file
// is closed before the result is checked.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("newsd: cannot write " + path);
    const bool ok = cert ? PEM_write_X509(f, cert) == 1
                         : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    if (!ok) throw std::runtime_error("newsd: cannot write " + path);
}

}  // namespace

TestPki makeTestPki(const std::string& dir) {
    ensureDir(dir);
    TestPki pki;
    auto file = [&](const char* name) { return joinPath(dir, name); };
    // Covers every name and address the server can listen on.
    const char* kLocal = "DNS:localhost,IP:127.0.0.1,IP:::1";

    KeyPtr caKey = newKey();
    // The CA is valid from one day ago for 30 days.
    CertPtr ca = makeCert({"newsd test CA", nullptr, -1, 30}, caKey.get(), nullptr, nullptr);
    writePem(pki.caCert = file("ca.pem"), ca.get(), nullptr);

    struct Leaf {
        CertFields fields;
        bool selfSigned;
        std::string* cert;
        std::string* key;
        const char* base;
    } leaves[] = {
        {{"localhost", kLocal, -1, 30}, false, &pki.serverCert, &pki.serverKey, "server"},
        {{"localhost", kLocal, -10, -1}, false, &pki.expiredCert, &pki.expiredKey, "expired"},
        {{"other.invalid", "DNS:other.invalid", -1, 30}, false, &pki.wrongHostCert, &pki.wrongHostKey, "wronghost"},
        {{"localhost", kLocal, -1, 30}, true, &pki.selfSignedCert, &pki.selfSignedKey, "selfsigned"},
    };
    // Every leaf gets a key of its own, written next to its certificate as base.pem and base.key.
    for (Leaf& l : leaves) {
        KeyPtr key = newKey();
        CertPtr cert = l.selfSigned ? makeCert(l.fields, key.get(), nullptr, nullptr)
                                    : makeCert(l.fields, key.get(), ca.get(), caKey.get());
        *l.cert = file((std::string(l.base) + ".pem").c_str());
        *l.key = file((std::string(l.base) + ".key").c_str());
        writePem(*l.cert, cert.get(), nullptr);
        writePem(*l.key, nullptr, key.get());
    }
    return pki;
}

std::string certificateFingerprint(const std::string& certFile) {
    FILE* f = std::fopen(certFile.c_str(), "r");
    if (!f) throw std::runtime_error("newsd: cannot read " + certFile);
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert) throw std::runtime_error("newsd: no certificate in " + certFile);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // X509_digest hashes the certificate's DER encoding, not the PEM text, so line ends in the
    // file do not change the fingerprint.
    X509_digest(cert, EVP_sha256(), md, &len);
    X509_free(cert);
    return formatFingerprint(md, len);
}

}  // namespace qor::newsd
