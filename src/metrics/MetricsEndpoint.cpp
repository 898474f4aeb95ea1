//
// The operator's endpoint: its limits, its callbacks, and libmicrohttpd serving it.
//

#include "metrics/MetricsEndpoint.h"

#include "metrics/TlsCredentials.h"
#include "metrics/Users.h"

#include <prometheus/text_serializer.h>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

using namespace std;
using namespace Tavix;

namespace
{

const char* const setting = SettingName::MetricsEndpoint;
const char* const metricsPath = "/metrics";
const char* const readyPath = "/readyz";
const char* const livePath = "/livez";
const char* const metricsType = "text/plain; version=0.0.4; charset=utf-8";
const char* const textType = "text/plain; charset=utf-8";
const char* const realm = "tavix";

MHD_Result
Queue(MHD_Connection* connection, unsigned status, MHD_Response* response)
{
    if (!response)
    {
        return MHD_NO;
    }
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Response*
Text(const string& body)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response)
    {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, textType);
    }
    return response;
}

MHD_Result
Respond(MHD_Connection* connection, unsigned status, const string& body, const char* allow = nullptr)
{
    MHD_Response* response = Text(body);
    if (response && allow)
    {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    }
    return Queue(connection, status, response);
}

// A probe's answer: never cached, since it is about now.
MHD_Result
Probe(MHD_Connection* connection, const ProbeAnswer& answer)
{
    MHD_Response* response = Text(answer.text + "\n");
    if (response)
    {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    }
    return Queue(connection, answer.pass ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE, response);
}

socklen_t
LengthOf(const sockaddr* address)
{
    return address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

string
AddressText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (address->sa_family == AF_INET6)
    {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof(text));
    }
    else if (address->sa_family == AF_INET)
    {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
    }
    return text;
}

}

const chrono::milliseconds MetricsEndpoint::shareScrapeFor(1000);

// One rendering of the scrape, shared by the responses that send it.
struct MetricsEndpoint::Rendering
{
    string text;
    chrono::steady_clock::time_point at;
};

struct MetricsEndpoint::Callbacks
{
    // libmicrohttpd's own messages (a failed accept, a request it refused, a TLS handshake that
    // failed): the network can make them as fast as it likes, so they take the library's
    // rate-limited failure path.
    static void Log(void* endpoint, const char* format, va_list arguments)
    {
        char text[512];
        vsnprintf(text, sizeof(text), format, arguments);
        string line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        {
            line.pop_back();
        }
        static_cast<const MetricsEndpoint*>(endpoint)->Report(line);
    }

    // Tavix.Metrics.AllowFrom, at accept: a connection from elsewhere is closed before it sends
    // a byte.
    static MHD_Result Accept(void* cls, const sockaddr* address, socklen_t length)
    {
        const MetricsEndpoint& endpoint = *static_cast<const MetricsEndpoint*>(cls);
        if (endpoint.allow_.Allows(address, length))
        {
            return MHD_YES;
        }
        endpoint.Report(string(SettingName::MetricsAllowFrom) + ": refused a connection from " + AddressText(address));
        return MHD_NO;
    }

    // A connection begins or ends: with TLS, it takes the credentials as the files are now
    // and keeps them until it ends.
    static void Connection(void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code)
    {
        MetricsEndpoint& endpoint = *static_cast<MetricsEndpoint*>(cls);
        typedef TlsCredentials::GenerationPtr Held;
        if (code == MHD_CONNECTION_NOTIFY_CLOSED)
        {
            delete static_cast<Held*>(*context);
            *context = nullptr;
            return;
        }
        if (!endpoint.tls_)
        {
            return;
        }
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        if (!info || !info->tls_session)
        {
            return;
        }
        Held generation = endpoint.tls_->Current([&endpoint](const string& what) { endpoint.Report(what); });
        endpoint.tls_->Apply(static_cast<gnutls_session_t>(info->tls_session), *generation);
        *context = new Held(std::move(generation));
    }

    static MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                             const char*, size_t* uploadSize, void** request)
    {
        static int begun;
        if (!*request)
        {
            *request = &begun;
            return MHD_YES;
        }
        // A request body is read and dropped before the answer.
        if (*uploadSize != 0)
        {
            *uploadSize = 0;
            return MHD_YES;
        }
        return static_cast<MHD_Result>(static_cast<MetricsEndpoint*>(cls)->Serve(connection, url, method));
    }

    static void Release(void* rendering) { delete static_cast<shared_ptr<const Rendering>*>(rendering); }
};

MetricsEndpoint::Limits
MetricsEndpoint::LimitsFor(unsigned long long descriptors)
{
    Limits limits;
    limits.connections =
        static_cast<unsigned>(max<unsigned long long>(4, min<unsigned long long>(mostConnections, descriptors / 8)));
    limits.perAddress = max(1u, min(mostPerAddress, limits.connections / 2));
    return limits;
}

MetricsEndpoint::MetricsEndpoint(const MetricsLaunch& launch) :
    address_(launch.settings),
    allow_(launch.settings.allowFrom),
    reportFailure_(launch.reportFailure),
    health_(launch.health),
    registry_(make_shared<prometheus::Registry>())
{
    const MetricsSettings& s = launch.settings;
    if (!s.certFile.empty() || !s.keyFile.empty())
    {
        tls_.reset(new TlsCredentials(s));
    }
    else if (!s.clientCAFile.empty())
    {
        throw invalid_argument(string(SettingName::MetricsClientCAFile) + "=" + s.clientCAFile + " is set without " +
                               SettingName::MetricsCertFile + " and " + SettingName::MetricsKeyFile +
                               ": client certificates need HTTPS");
    }
    if (!s.usersFile.empty())
    {
        users_.reset(new Users(s.usersFile));
    }

    rlimit files;
    const Limits limits = LimitsFor(getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024);
    const int fd = address_.Listen(listenBacklog);
    try
    {
        port_ = address_.BoundPort(fd);
    }
    catch (...)
    {
        close(fd);
        throw;
    }

    // The logger first, so that libmicrohttpd says nothing on stderr of its own. One thread
    // polls every connection (poll(2), level-triggered: a client that sent part of a request
    // and closed its side is seen at once and closed); a connection that is idle or trickles
    // holds a slot until the timeout, never the thread, and one address holds at most
    // perAddress slots.
    vector<MHD_OptionItem> options = {
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&Callbacks::Log), this},
        {MHD_OPTION_LISTEN_SOCKET, fd, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, connectionTimeoutSeconds, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, limits.connections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.perAddress, nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Callbacks::Connection), this},
    };
    unsigned flags = MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
    if (tls_)
    {
        flags |= MHD_USE_TLS;
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tls_->CertPem().c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(tls_->KeyPem().c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    daemon_ = MHD_start_daemon(flags, 0, allow_.Empty() ? nullptr : &Callbacks::Accept, this, &Callbacks::Answer, this,
                               MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!daemon_)
    {
        close(fd);
        throw runtime_error(string(setting) + "=" + address_.Value() + ": cannot start serving the metrics there");
    }
    url_ = string(tls_ ? "https://" : "http://") + address_.UrlHost() + ":" + to_string(port_) + metricsPath;

    const bool authenticated = users_ || (tls_ && tls_->VerifyClients());
    if (!address_.Loopback() && (!tls_ || !authenticated))
    {
        const string missing = !tls_ && !authenticated ? "no authentication and no TLS"
                               : !tls_                 ? "no TLS: passwords cross the network in clear"
                                                       : "no authentication";
        Ice::Warning out(Ice::getProcessLogger());
        out << setting << "=" << address_.Value() << ": the metrics are served beyond loopback, with " << missing
            << (authenticated ? "" : ": whoever reaches the port reads them");
    }
}

MetricsEndpoint::~MetricsEndpoint()
{
    // Its thread stops, and with it every read of the registry, before the registry goes.
    MHD_stop_daemon(daemon_);
}

void
MetricsEndpoint::Report(const string& what) const
{
    reportFailure_(string(setting) + "=" + address_.Value() + ": " + what);
}

string
MetricsEndpoint::Scrape() const
{
    vector<prometheus::MetricFamily> families = registry_->Collect();
    for (prometheus::MetricFamily& f : process_.Collect())
    {
        families.push_back(std::move(f));
    }
    return prometheus::TextSerializer().Serialize(families);
}

shared_ptr<const MetricsEndpoint::Rendering>
MetricsEndpoint::SharedScrape()
{
    const auto now = chrono::steady_clock::now();
    shared_ptr<const Rendering> rendering = latest_.lock();
    if (!rendering || now - rendering->at >= shareScrapeFor)
    {
        rendering = make_shared<const Rendering>(Rendering{Scrape(), now});
        latest_ = rendering;
    }
    return rendering;
}

int
MetricsEndpoint::Serve(MHD_Connection* connection, const string& url, const string& method)
{
    if (tls_)
    {
        // A connection that could not be given the credentials (and the client certificate
        // check with them) is not served.
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        if (!info || !info->socket_context)
        {
            return MHD_NO;
        }
    }
    if (users_)
    {
        char* password = nullptr;
        char* user = MHD_basic_auth_get_username_password(connection, &password);
        bool passed = false;
        if (user && password)
        {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            const sockaddr* from = info ? info->client_addr : nullptr;
            passed = from &&
                     users_->Check(user, password, from, LengthOf(from), [this](const string& what) { Report(what); });
        }
        if (password)
        {
            explicit_bzero(password, strlen(password));
        }
        MHD_free(user);
        MHD_free(password);
        if (!passed)
        {
            MHD_Response* response = Text("unauthorized: a user and password of Tavix.Metrics.UsersFile\n");
            if (!response)
            {
                return MHD_NO;
            }
            const MHD_Result queued = MHD_queue_basic_auth_fail_response(connection, realm, response);
            MHD_destroy_response(response);
            return queued;
        }
    }

    const bool metrics = url == metricsPath;
    if (!metrics && url != readyPath && url != livePath)
    {
        return Respond(connection, MHD_HTTP_NOT_FOUND, "not found: the endpoint serves /metrics, /readyz and /livez\n");
    }
    if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD)
    {
        return Respond(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed: GET or HEAD\n", "GET, HEAD");
    }
    if (!metrics)
    {
        return Probe(connection, url == readyPath ? health_->Readiness() : health_->Liveness());
    }
    shared_ptr<const Rendering> rendering;
    try
    {
        rendering = SharedScrape();
    }
    catch (const exception& ex)
    {
        Report(string("a scrape failed: ") + ex.what());
        return Respond(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "the metrics could not be read\n");
    }
    // The response holds the rendering until it has been sent.
    auto* held = new shared_ptr<const Rendering>(rendering);
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        rendering->text.size(), const_cast<char*>(rendering->text.data()), &Callbacks::Release, held);
    if (!response)
    {
        delete held;
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, metricsType);
    return Queue(connection, MHD_HTTP_OK, response);
}
