// The same calls through a declaration of its own, in the order and with the signatures that
// the comment on TavixApplication in Tavix.h gives as the binary interface.
#include <Ice/Ice.h>

#include <string>

namespace Tavix
{
class TavixApplication
{
public:
    virtual ~TavixApplication() {}
    virtual std::string GetProperty(const std::string& key) = 0;
    virtual void SetProperty(const std::string& key, const std::string& value) = 0;
    virtual bool IsRunning() = 0;
    virtual bool AddServant(Ice::ObjectPtr servant, const std::string& adapterName, const std::string& identity,
                            const std::string& endpoints) = 0;
    virtual Ice::ObjectPrx AddServantAndGetProxy(Ice::ObjectPtr servant, const std::string& adapterName,
                                                 const std::string& identity, const std::string& endpoints) = 0;
    virtual bool HasServant(const std::string& adapterName, const std::string& identity) = 0;
    virtual Ice::ObjectPrx GetProxy(const std::string& text, int mode) = 0;
};
TavixApplication* CreateApplication(int argc, char* argv[], char* configFile);
TavixApplication* Instance();
bool Start(void (*businessCode)());
bool Stop();
std::string StringToUTF8String(const std::string&);
std::string UTF8StringToString(const std::string&);
std::wstring StringToWString(const std::string&);
std::string WStringToString(const std::wstring&);
}

#include "slots.h"
