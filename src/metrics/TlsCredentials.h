//
// HTTPS for the metrics endpoint: the certificate and key of Tavix.Metrics.CertFile and
// Tavix.Metrics.KeyFile, and with Tavix.Metrics.ClientCAFile the authorities a client's
// certificate must come from. Each connection takes the files as they are when it begins:
// a certificate renewed on disk is served from the next connection on, without a restart, and
// a connection keeps the credentials it began with for as long as it lasts.
//

#ifndef TAVIX_TLS_CREDENTIALS_H
#define TAVIX_TLS_CREDENTIALS_H

#include "metrics/SettingFile.h"
#include "settings/Settings.h"

#include <gnutls/gnutls.h>

#include <functional>
#include <memory>
#include <string>

namespace Tavix
{

class TlsCredentials
{
public:
    // One reading of the files, in GnuTLS' form.
    class Generation
    {
    public:
        Generation();
        ~Generation();
        Generation(const Generation&) = delete;
        Generation& operator=(const Generation&) = delete;
        gnutls_certificate_credentials_t credentials;
    };
    typedef std::shared_ptr<const Generation> GenerationPtr;

    // Reads the files; std::invalid_argument, naming the setting and the file, for one that
    // cannot be read or used, and for a certificate without its key or the reverse.
    explicit TlsCredentials(const MetricsSettings& settings);

    // Whether clients must present a certificate from the client CA.
    bool VerifyClients() const { return verifyClients_; }
    // The certificate and key as first read, for libmicrohttpd's start.
    const std::string& CertPem() const { return certPem_; }
    const std::string& KeyPem() const { return keyPem_; }

    // The credentials for a connection that begins now: read again when a file has changed
    // since. A change that cannot be used (a certificate and key that do not match yet, half
    // written) keeps the previous credentials and is reported once; the next change is tried.
    // From one thread at a time.
    GenerationPtr Current(const std::function<void(const std::string&)>& report);

    // Makes a connection's TLS session use them, and ask for and check a client certificate
    // when clients must have one.
    void Apply(gnutls_session_t session, const Generation& generation) const;

private:
    GenerationPtr Load();

    SettingFile cert_;
    SettingFile key_;
    SettingFile clientCA_;
    const bool verifyClients_;
    std::string certPem_;
    std::string keyPem_;
    GenerationPtr current_;
};

}

#endif
