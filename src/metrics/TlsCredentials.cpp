//
// The endpoint's certificate, key and client authorities, read into GnuTLS' credentials.
//

#include "metrics/TlsCredentials.h"

#include <gnutls/x509.h>

#include <stdexcept>

using namespace std;
using namespace Tavix;

namespace
{

// Points into text without copying it, so the string must outlive the datum. The const_cast is
// needed because GnuTLS' field is not const.
gnutls_datum_t
Datum(const string& text)
{
    gnutls_datum_t d;
    d.data = reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()));
    d.size = static_cast<unsigned>(text.size());
    return d;
}

// Raises for a file whose text holds no PEM certificate GnuTLS can read.
void
CheckCertificates(const SettingFile& file, const string& pem)
{
    gnutls_x509_crt_t* certs = nullptr;
    unsigned count = 0;
    const gnutls_datum_t d = Datum(pem);
    const int result = gnutls_x509_crt_list_import2(&certs, &count, &d, GNUTLS_X509_FMT_PEM, 0);
    for (unsigned i = 0; i < count; ++i)
    {
        gnutls_x509_crt_deinit(certs[i]);
    }
    gnutls_free(certs);
    // Tested only after the parsed list is freed, so the throw leaks nothing.
    if (result < 0 || count == 0)
    {
        throw invalid_argument(file.Named() + ": not a PEM certificate (" +
                               (result < 0 ? gnutls_strerror(result) : "none in it") + ")");
    }
}

// Parses the key alone, so that a failure names the key's file. No password is passed, so an
// encrypted key is refused.
void
CheckKey(const SettingFile& file, const string& pem)
{
    gnutls_x509_privkey_t key;
    if (gnutls_x509_privkey_init(&key) < 0)
    {
        throw invalid_argument(file.Named() + ": cannot read the key (out of memory)");
    }
    const gnutls_datum_t d = Datum(pem);
    const int result = gnutls_x509_privkey_import2(key, &d, GNUTLS_X509_FMT_PEM, nullptr, 0);
    gnutls_x509_privkey_deinit(key);
    if (result < 0)
    {
        throw invalid_argument(file.Named() + ": not an unencrypted PEM private key (" + gnutls_strerror(result) + ")");
    }
}

}

TlsCredentials::Generation::Generation() : credentials(nullptr)
{
    if (gnutls_certificate_allocate_credentials(&credentials) < 0)
    {
        throw invalid_argument("cannot make TLS credentials (out of memory)");
    }
}

// Runs when the last GenerationPtr goes: after a reload, the old credentials last until their last
// holder drops them.
TlsCredentials::Generation::~Generation()
{
    gnutls_certificate_free_credentials(credentials);
}

TlsCredentials::TlsCredentials(const MetricsSettings& settings) :
    cert_(SettingName::MetricsCertFile, settings.certFile),
    key_(SettingName::MetricsKeyFile, settings.keyFile),
    clientCA_(SettingName::MetricsClientCAFile, settings.clientCAFile),
    verifyClients_(!settings.clientCAFile.empty())
{
    // True when exactly one is set. With a certFile and an empty keyFile it compares false with
    // true, and the message names the certificate set and the key setting absent.
    if (settings.certFile.empty() != settings.keyFile.empty())
    {
        throw invalid_argument(
            settings.certFile.empty()
                ? key_.Named() + " is set without " + SettingName::MetricsCertFile + ": HTTPS needs both"
                : cert_.Named() + " is set without " + SettingName::MetricsKeyFile + ": HTTPS needs both");
    }
    current_ = Load();
}

TlsCredentials::GenerationPtr
TlsCredentials::Load()
{
    // All files are read before any is checked. Each Read moves that file's stamp, so a bad
    // certificate does not leave the key looking changed, which would make Current load again for
    // every connection.
    const string cert = cert_.Read();
    const string key = key_.Read();
    const string ca = verifyClients_ ? clientCA_.Read() : string();
    CheckCertificates(cert_, cert);
    CheckKey(key_, key);
    if (verifyClients_)
    {
        CheckCertificates(clientCA_, ca);
    }
    auto generation = make_shared<Generation>();
    const gnutls_datum_t certDatum = Datum(cert);
    const gnutls_datum_t keyDatum = Datum(key);
    const int paired = gnutls_certificate_set_x509_key_mem2(generation->credentials, &certDatum, &keyDatum,
                                                            GNUTLS_X509_FMT_PEM, nullptr, 0);
    // Success may be a positive index, so only a negative result is a failure.
    if (paired < 0)
    {
        throw invalid_argument(paired == GNUTLS_E_CERTIFICATE_KEY_MISMATCH
                                   ? key_.Named() + " is not the key of " + cert_.Named()
                                   : cert_.Named() + " with " + key_.Named() + ": " + gnutls_strerror(paired));
    }
    if (verifyClients_)
    {
        const gnutls_datum_t caDatum = Datum(ca);
        const int trusted =
            gnutls_certificate_set_x509_trust_mem(generation->credentials, &caDatum, GNUTLS_X509_FMT_PEM);
        // Here the result is the number of authorities taken, so 0 is a failure too, though
        // without an error text to add.
        if (trusted <= 0)
        {
            throw invalid_argument(clientCA_.Named() + ": no certificate authority in it" +
                                   (trusted < 0 ? string(" (") + gnutls_strerror(trusted) + ")" : string()));
        }
    }
    // True only in the constructor's call, before current_ is set. Reloads leave both strings
    // alone, so references from CertPem and KeyPem keep their text.
    if (!current_)
    {
        certPem_ = cert;
        keyPem_ = key;
    }
    return generation;
}

TlsCredentials::GenerationPtr
TlsCredentials::Current(const function<void(const string&)>& report)
{
    if (cert_.Changed() || key_.Changed() || (verifyClients_ && clientCA_.Changed()))
    {
        try
        {
            // Assigned only once Load has returned: a throw leaves current_ as it was, and the
            // half-built generation is freed on the way out.
            current_ = Load();
        }
        catch (const exception& ex)
        {
            report(string(ex.what()) + ": changed on disk but cannot be used, serving the credentials read before");
        }
    }
    return current_;
}

void
TlsCredentials::Apply(gnutls_session_t session, const Generation& generation) const
{
    // The session keeps a pointer to the credentials, not a copy, so the caller must hold the
    // generation until the session is gone.
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, generation.credentials);
    if (verifyClients_)
    {
        // Required, and checked against the client CA in the handshake: a client without a
        // certificate from it never reaches HTTP.
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
        // The null name means that the client's certificate chain is verified but no host name is
        // compared.
        gnutls_session_set_verify_cert(session, nullptr, 0);
    }
}
