//
// The slow dispatch's line: what was called, how long it took, how it ended, who called.
//

#include "instruments/SlowDispatch.h"

#include "support/Utf8.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace std;
using namespace Tavix;

namespace
{

// The caller's address and port, through a transport's layers (SSL, WebSocket) to its IP one.
string
RemoteAddress(const Ice::ConnectionPtr& connection)
{
    if (!connection)
    {
        return "collocated";
    }
    try
    {
        for (Ice::ConnectionInfoPtr info = connection->getInfo(); info; info = info->underlying)
        {
            if (Ice::IPConnectionInfoPtr ip = Ice::IPConnectionInfoPtr::dynamicCast(info))
            {
                return ip->remoteAddress + ":" + to_string(ip->remotePort);
            }
        }
    }
    catch (const Ice::LocalException&)
    {
        // The connection closed before the line was written.
    }
    return connection->type();
}

// What the caller chose, as a quoted field's content: a quote, a backslash, a control
// character and a byte that is not UTF-8 are escaped, so that a line stays one line and
// its fields stay apart. extra: one more character to escape ('/' in an identity's parts).
string
Escaped(const string& text, char extra = '\0')
{
    string out;
    for (size_t i = 0; i < text.size();)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80)
        {
            const size_t length = Utf8Length(text, i);
            if (length)
            {
                out.append(text, i, length);
                i += length;
                continue;
            }
        }
        if (c == '"' || c == '\\' || (extra && c == static_cast<unsigned char>(extra)))
        {
            out += '\\';
            out += static_cast<char>(c);
        }
        else if (c == '\n')
        {
            out += "\\n";
        }
        else if (c < 0x20 || c >= 0x7F)
        {
            char hex[5];
            snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        }
        else
        {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

string
IdentityText(const Ice::Identity& id)
{
    return id.category.empty() ? Escaped(id.name, '/') : Escaped(id.category, '/') + "/" + Escaped(id.name, '/');
}

// Ice names its exceptions by their Ice id ("::Ice::..."), another exception by its C++ type
// as typeid gives it, mangled: that one is demangled.
string
RaisedText(const string& raised)
{
    if (raised.empty())
    {
        return "no";
    }
    string name = raised;
    if (raised.compare(0, 2, "::") != 0)
    {
        int status = 0;
        const unique_ptr<char, void (*)(void*)> demangled(
            abi::__cxa_demangle(raised.c_str(), nullptr, nullptr, &status), free);
        if (status == 0 && demangled)
        {
            name = demangled.get();
        }
    }
    return "yes (" + name + ")";
}

}

DispatchOrigin::DispatchOrigin(const Ice::Current& current) :
    adapter(current.adapter),
    id(current.id),
    facet(current.facet),
    operation(current.operation),
    connection(current.con)
{
}

string
Tavix::SlowDispatchLine(const DispatchOrigin& origin, chrono::steady_clock::duration took, const string& raised)
{
    const auto ms = chrono::duration_cast<chrono::milliseconds>(took).count();
    return "slow dispatch: adapter=" + (origin.adapter ? origin.adapter->getName() : string()) + " identity=\"" +
           IdentityText(origin.id) + "\" facet=\"" + Escaped(origin.facet) + "\" operation=\"" +
           Escaped(origin.operation) + "\" duration=" + to_string(ms) + "ms raised=" + RaisedText(raised) +
           " remote=" + RemoteAddress(origin.connection);
}

void
Tavix::LogSlowDispatch(const DispatchOrigin& origin, chrono::steady_clock::duration took, const string& raised)
{
    if (!origin.adapter)
    {
        return;
    }
    Ice::LoggerPtr logger;
    try
    {
        logger = origin.adapter->getCommunicator()->getLogger();
    }
    catch (const Ice::CommunicatorDestroyedException&)
    {
        return;
    }
    Ice::Trace out(logger, "Tavix");
    out << SlowDispatchLine(origin, took, raised);
}
