//
// The metrics endpoint: its socket bound where the settings say, libmicrohttpd serving it.
//

#include "metrics/MetricsEndpoint.h"

#include <Ice/Ice.h>

#include <prometheus/text_serializer.h>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

using namespace std;
using namespace Tavix;

namespace
{

// Serves the registry's metrics and the process figures over HTTP from a libmicrohttpd thread. The
// constructor binds the socket, reads back its port and starts the daemon, which from then on
// calls Answer with the endpoint as its argument. Answer checks path and method, has Scrape build
// the text, and hands it to Respond, which queues it for sending. The registry is shared with the
// code that updates the metrics, while the destructor stops the daemon before the members go.
const char* const setting = SettingName::MetricsEndpoint;
const char* const path = "/metrics";
const char* const contentType = "text/plain; version=0.0.4; charset=utf-8";

// What the socket's bind said, as an operator reads it.
string
BindError(int error)
{
    switch (error)
    {
    case EADDRINUSE:
        return "the port is in use";
    case EADDRNOTAVAIL:
        return "the address is not one of this machine's";
    case EACCES:
        return "no permission to listen on that port";
    default:
        return strerror(error);
    }
}

// A listening IPv4 socket, or runtime_error with why not.
int
Listen(const string& value, const sockaddr_in& address)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        throw runtime_error(value + ": cannot make a socket (" + strerror(errno) + ")");
    }
    // As Ice's own listeners: a restart binds while the last run's connections are in TIME_WAIT.
    const int on = 1;
    // The options, bind and listen run in this order and stop at the first failure, whose errno is
    // the one reported. SO_REUSEADDR has an effect on bind only when set before it.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, SOMAXCONN) != 0)
    {
        // Kept before close, which may set errno itself.
        const int error = errno;
        close(fd);
        throw runtime_error(string(setting) + "=" + value + ": cannot listen there: " + BindError(error));
    }
    return fd;
}

// libmicrohttpd's own errors (a failed accept, a connection it could not serve).
void
LogServerError(void*, const char* format, va_list arguments)
{
    // A longer message is cut to 511 characters; vsnprintf still ends it with a null.
    char text[512];
    vsnprintf(text, sizeof(text), format, arguments);
    string line(text);
    // The logger ends its own lines, so the newlines that end the message are dropped.
    while (!line.empty() && line.back() == '\n')
    {
        line.pop_back();
    }
    Ice::Warning out(Ice::getProcessLogger());
    out << setting << ": " << line;
}

// Queues one whole answer. The body is copied, since the caller's string is gone before the daemon
// has sent it. MHD_queue_response takes its own reference to the response, so the one held here is
// released whether or not queueing worked. Returning MHD_NO makes the daemon close the connection.
MHD_Result
Respond(MHD_Connection* connection, unsigned status, const string& body, const char* allow)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
    {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                            status == MHD_HTTP_OK ? contentType : "text/plain; charset=utf-8");
    if (allow)
    {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    }
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// GET and HEAD on /metrics exactly; 405 for another method there, 404 elsewhere. A request
// body is read and dropped before the answer.
MHD_Result
Answer(void* endpoint, MHD_Connection* connection, const char* url, const char* method, const char*, const char*,
       size_t* uploadSize, void** request)
{
    // Only its address matters, as a mark in *request that this request's first call has been
    // made. That call comes when the headers are in, before any body; the static is shared by all
    // requests and its value is not used.
    static int begun;
    if (!*request)
    {
        *request = &begun;
        return MHD_YES;
    }
    // Setting the size to 0 tells the daemon that this piece of the body is consumed. It calls
    // again for each further piece, and with size 0 at the end, which is when the answer is made.
    if (*uploadSize != 0)
    {
        *uploadSize = 0;
        return MHD_YES;
    }
    // libmicrohttpd passes the URL without its query, so /metrics?x=1 matches, while /metrics/
    // does not.
    if (strcmp(url, path) != 0)
    {
        return Respond(connection, MHD_HTTP_NOT_FOUND, "not found: the metrics are at /metrics\n", nullptr);
    }
    // HEAD takes the same way as GET; libmicrohttpd sends the headers and leaves out the body.
    if (strcmp(method, MHD_HTTP_METHOD_GET) != 0 && strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
    {
        return Respond(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed: GET or HEAD\n", "GET, HEAD");
    }
    string text;
    // The caller is a C library, which an exception must not pass through: a failed scrape becomes
    // a 500 and a warning.
    try
    {
        text = static_cast<const MetricsEndpoint*>(endpoint)->Scrape();
    }
    catch (const exception& ex)
    {
        {
            // The warning is written when out is destroyed, so the inner block logs it before the
            // answer is queued.
            Ice::Warning out(Ice::getProcessLogger());
            out << setting << ": a scrape failed: " << ex.what();
        }
        return Respond(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "the metrics could not be read\n", nullptr);
    }
    return Respond(connection, MHD_HTTP_OK, text, nullptr);
}

}

MetricsEndpoint::MetricsEndpoint(const MetricsSettings& settings) : registry_(make_shared<prometheus::Registry>())
{
    // Checked before a socket is made, so there is nothing to release.
    if (!settings.valid)
    {
        throw invalid_argument(settings.problem);
    }
    const string& value = settings.endpoint;
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(settings.address);
    address.sin_port = htons(static_cast<uint16_t>(settings.port));

    const int fd = Listen(value, address);
    // Asked of the kernel, because with port 0 in the settings only the bound socket knows the
    // port chosen.
    sockaddr_in bound;
    socklen_t length = sizeof(bound);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    {
        const int error = errno;
        close(fd);
        throw runtime_error(string(setting) + "=" + value + ": cannot read the port it listens on (" + strerror(error) +
                            ")");
    }

    // One epoll thread serves every connection: one that is idle or trickles holds a slot
    // until the timeout, never the thread.
    daemon_ = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, &Answer, this,
                               MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_TIMEOUT, connectionTimeoutSeconds,
                               MHD_OPTION_CONNECTION_LIMIT, maxConnections, MHD_OPTION_EXTERNAL_LOGGER, &LogServerError,
                               nullptr, MHD_OPTION_END);
    if (!daemon_)
    {
        close(fd);
        throw runtime_error(string(setting) + "=" + value + ": cannot start serving the metrics there");
    }
    // The daemon's thread may already be answering at this point. That works because Scrape reads
    // only registry_ and process_, which were built before the constructor's body; a member set
    // from here on must not be used by Answer.
    port_ = ntohs(bound.sin_port);
    url_ = "http://" + settings.host + ":" + to_string(port_) + path;

    if ((settings.address >> 24) != 127)
    {
        Ice::Warning out(Ice::getProcessLogger());
        out << setting << "=" << value
            << ": the metrics are served beyond loopback, with no authentication and no TLS: whoever reaches the "
               "port reads them";
    }
}

// daemon_ is not null here: when the start fails the constructor throws, and the destructor of an
// object not fully built does not run.
MetricsEndpoint::~MetricsEndpoint()
{
    // Its thread stops, and with it every read of the registry, before the registry goes.
    MHD_stop_daemon(daemon_);
}

string
MetricsEndpoint::Scrape() const
{
    // Collect returns copies of the current values, so serializing works on a snapshot. The
    // process figures are not in the registry; they are read anew at each call and put after its
    // families.
    vector<prometheus::MetricFamily> families = registry_->Collect();
    for (prometheus::MetricFamily& f : process_.Collect())
    {
        families.push_back(std::move(f));
    }
    return prometheus::TextSerializer().Serialize(families);
}
