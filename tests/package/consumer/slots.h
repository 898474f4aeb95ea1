// Shared body of the two consumer hosts: one run that exercises every slot and entry point.
#include <iostream>

namespace
{

// Start runs Business, which makes its calls on the application and ends the run with Stop. Failed
// checks do not end the run: Check adds them to one counter, which main turns into the exit
// status. The including file must declare the Tavix and Ice names first.
int failures = 0;

// A servant needs no Slice of its own: every Ice object answers ice_ping.
class Pingable : public Ice::Object
{
};

void
Check(bool ok, const char* what)
{
    if (!ok)
    {
        std::cerr << "FAILED: " << what << std::endl;
        ++failures;
    }
}

void
Business()
{
    Tavix::TavixApplication* app = Tavix::Instance();
    Check(app->IsRunning(), "IsRunning");
    // Must precede the first AddServant: the calls below pass empty endpoints, leaving them to
    // this property.
    app->SetProperty("Consumer.Endpoints", "tcp -h 127.0.0.1 -p 0");
    Check(app->GetProperty("Consumer.Endpoints") == "tcp -h 127.0.0.1 -p 0", "SetProperty/GetProperty");
    Check(app->AddServant(new Pingable, "Consumer", "first", ""), "AddServant");
    Ice::ObjectPrx proxy = app->AddServantAndGetProxy(new Pingable, "Consumer", "second", "");
    Check(proxy && proxy->ice_getIdentity().name == "second", "AddServantAndGetProxy");
    // Check returns even on failure, so a null proxy has to be skipped here.
    if (proxy)
    {
        proxy->ice_ping();
    }
    Check(app->HasServant("Consumer", "first") && !app->HasServant("Consumer", "none"), "HasServant");
    Ice::ObjectPrx parsed = app->GetProxy("x:tcp -h 127.0.0.1 -p 1", 1);
    // The identity is the part before the colon, "x".
    Check(parsed && parsed->ice_getIdentity().name == "x", "GetProxy");
    Check(Tavix::StringToUTF8String("abc") == "abc" && Tavix::UTF8StringToString("abc") == "abc", "console pair");
    Check(Tavix::WStringToString(Tavix::StringToWString("abc")) == "abc", "process pair");
    Tavix::Stop();
}

}

int
main(int, char* argv[])
{
    char empty[] = "";
    Tavix::CreateApplication(1, argv, empty);
    Check(Tavix::Start(Business), "Start");
    Check(Tavix::Instance() == nullptr, "Instance after the run");
    return failures == 0 ? 0 : 1;
}
