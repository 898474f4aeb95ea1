// The relay's servant. It keeps no proxy of its own: every call reads Backend.Proxy anew
// through the library, so a change made at run time applies to the next call.

#ifndef RELAY_I_H
#define RELAY_I_H

#include <Hello.h>
#include <Relay.h>
#include <Tavix/Tavix.h>

class RelayI : public Demo::Relay
{
public:
    virtual std::string greet(const std::string& name, const Ice::Current&)
    {
        const Demo::HelloPrx backend = Backend();
        try
        {
            return backend->sayHello(name) + " (relayed)";
        }
        catch (const Ice::LocalException& ex)
        {
            throw Demo::RelayError("the backend " + backend->ice_toString() + " did not answer (" + ex.ice_id() +
                                   "): start it, or point the relay elsewhere with setBackend");
        }
    }

    virtual std::string setBackend(const std::string& proxy, const Ice::Current&)
    {
        Tavix::TavixApplication* app = Tavix::Instance();
        try
        {
            if (!app->GetProxy(proxy, 1))
            {
                throw Demo::RelayError("an empty proxy: give one such as hello:tcp -h 127.0.0.1 -p 10000");
            }
        }
        catch (const Ice::LocalException& ex)
        {
            if (!IsParseError(ex))
            {
                throw;
            }
            throw Demo::RelayError("'" + proxy + "' is not a proxy (" + ex.ice_id() +
                                   "): give one such as hello:tcp -h 127.0.0.1 -p 10000");
        }
        const std::string previous = app->GetProperty("Backend.Proxy");
        app->SetProperty("Backend.Proxy", proxy);
        return previous;
    }

    // The backend as Backend.Proxy names it now. Throws RelayError with advice when it cannot.
    static Demo::HelloPrx Backend()
    {
        Ice::ObjectPrx base;
        try
        {
            base = Tavix::Instance()->GetProxy("Backend.Proxy", 0);
        }
        catch (const Ice::LocalException& ex)
        {
            if (!IsParseError(ex))
            {
                throw;
            }
            throw Demo::RelayError("Backend.Proxy is not a proxy (" + ex.ice_id() +
                                   "): write it as identity:tcp -h host -p port, e.g. hello:tcp -h 127.0.0.1 -p 10000");
        }
        if (!base)
        {
            throw Demo::RelayError("Backend.Proxy is not set: put the backend's proxy in app.cfg");
        }
        return Demo::HelloPrx::uncheckedCast(base);
    }

private:
    // A malformed proxy raises one of three exceptions, depending on the part that is wrong.
    static bool IsParseError(const Ice::LocalException& ex)
    {
        return dynamic_cast<const Ice::ProxyParseException*>(&ex) ||
               dynamic_cast<const Ice::EndpointParseException*>(&ex) ||
               dynamic_cast<const Ice::IdentityParseException*>(&ex);
    }
};

#endif
