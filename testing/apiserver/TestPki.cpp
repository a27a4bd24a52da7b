/*
 * Builds a two-level chain: makeCert() fills and signs a certificate, first for a self-signed
 * authority and then for a server certificate signed with the authority's key. makeTestPki() keeps
 * that order, since the second needs the first, and writes PEM files through writePem(). The
 * authority's private key stays in memory and is freed on return, so nothing can be signed with it
 * later.
 */
#include "testing/apiserver/TestPki.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sstream>

namespace vorlan::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so ext is freed here whether or not it was added.
    X509_EXTENSION_free(ext);
    return ok;
}

Cert makeCert(EVP_PKEY *key, const char *commonName, long serial, X509 *issuer, EVP_PKEY *issuerKey) {
    Cert cert(X509_new(), &X509_free);
    if (!cert) return Cert(nullptr, &X509_free);
    // The field counts from zero: 2 means X.509 version 3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, which allows for clocks slightly apart, until two days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Vorlan test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName),
                               -1, -1, 0);
    // With no issuer the certificate names itself, so its subject has to be filled before it is
    // copied as the issuer name.
    X509 *issuerCert = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));
    // The hash is taken from the public key set above. The authority gets this identifier too, and
    // keyid:always below copies it from there, failing if it is absent.
    bool ok = addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    if (!issuer) {
        ok = ok && addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE") &&
             addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // Clients that connect by address need the IP entry, as a DNS entry does not match one.
        ok = ok && addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE") &&
             addExtension(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature") &&
             addExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth") &&
             addExtension(cert.get(), issuerCert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") &&
             addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0)
        return Cert(nullptr, &X509_free);
    return cert;
}

bool writePem(const std::string &path, X509 *cert, EVP_PKEY *key) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    const bool ok = cert ? PEM_write_X509(file, cert) == 1
                         : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(file);
    return ok;
}

} // namespace

std::optional<TestPki> makeTestPki(const std::string &directory) {
    Key caKey(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Key serverKey(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!caKey || !serverKey) return std::nullopt;
    Cert ca = makeCert(caKey.get(), "Vorlan Test CA", 1, nullptr, nullptr);
    if (!ca) return std::nullopt;
    Cert server = makeCert(serverKey.get(), "localhost", 2, ca.get(), caKey.get());
    if (!server) return std::nullopt;
    TestPki pki{directory + "/ca.pem", directory + "/server.pem", directory + "/server-key.pem", {}};
    if (!writePem(pki.caCertPath, ca.get(), nullptr) ||
        !writePem(pki.serverCertPath, server.get(), nullptr) ||
        !writePem(pki.serverKeyPath, nullptr, serverKey.get()))
        return std::nullopt;
    std::ifstream in(pki.caCertPath);
    std::stringstream text;
    text << in.rdbuf();
    pki.caPem = text.str();
    return pki;
}

} // namespace vorlan::testing
