// An adapter registered with a locator must already hold the servant it was created for:
// a locator (or IceGrid behind it) routes calls to the adapter from the moment it registers.
//
// The locator here lives in the kernel's own communicator, so the registry's call back to
// the registering adapter is collocated: Ice dispatches it through the adapter's servant map
// while the adapter is still activating. A remote call could not show it, as the adapter
// holds its incoming connections until its activation has ended.

#include "InProcess.h"
#include "Scenario.h"

#include "RegistryLocator.h"

#include <functional>
#include <iostream>
#include <mutex>

using namespace std;
using namespace TavixTest;

namespace
{

// Asks the registering adapter, before letting its registration complete, whether its
// servant is there.
class ProbingRegistry : public WatchedRegistry
{
public:
    virtual void setAdapterDirectProxy_async(const Ice::AMD_LocatorRegistry_setAdapterDirectProxyPtr& cb,
                                             const string& id, const Ice::ObjectPrx& proxy, const Ice::Current&)
    {
        if (id == "first" && proxy)
        {
            string outcome;
            try
            {
                // The invocation timeout bounds the probe, should the call ever wait.
                const Ice::ObjectPrx servant =
                    proxy->ice_identity(Ice::stringToIdentity("first"))->ice_invocationTimeout(10000);
                outcome = servant->ice_isA(Rel::Counter::ice_staticId()) ? "served" : "another servant";
            }
            catch (const Ice::Exception& ex)
            {
                outcome = ex.ice_id();
            }
            lock_guard<mutex> lock(mutex_);
            outcomes_.push_back(outcome);
        }
        cb->ice_response();
    }

    vector<string> Outcomes()
    {
        lock_guard<mutex> lock(mutex_);
        return outcomes_;
    }

private:
    mutex mutex_;
    vector<string> outcomes_;
};
typedef IceUtil::Handle<ProbingRegistry> ProbingRegistryPtr;

struct FirstTouch
{
    const char* name;
    function<bool(Tavix::TavixApplication*, const Ice::ObjectPtr&)> add;
};

void
PrintTo(const FirstTouch& touch, ostream* os)
{
    *os << touch.name;
}

class FirstServant : public Rel::InProcess, public testing::WithParamInterface<FirstTouch>
{
};

TEST_P(FirstServant, IsThereWhenTheAdapterRegisters)
{
    const ProbingRegistryPtr registry = new ProbingRegistry;
    Tavix::TavixApplication* app = Create("First.AdapterId=first\nFirst.Endpoints=tcp -h 127.0.0.1 -p 0\n");
    RunThenStop([&](Tavix::TavixApplication*) {
        // The locator's own adapter has no AdapterId, so it registers nowhere.
        const Ice::ObjectPrx registryPrx =
            app->AddServantAndGetProxy(registry, "Locator", "registry", "tcp -h 127.0.0.1 -p 0");
        ASSERT_TRUE(registryPrx);
        const Ice::ObjectPrx locator = app->AddServantAndGetProxy(
            new RegistryLocator(Ice::LocatorRegistryPrx::uncheckedCast(registryPrx)), "Locator", "locator", "");
        ASSERT_TRUE(locator);
        app->SetProperty("First.Locator", locator->ice_toString());

        EXPECT_TRUE(GetParam().add(app, new Rel::CounterI));
        EXPECT_TRUE(app->HasServant("First", "first"));
    });
    EXPECT_TRUE(StartWithin(RunBusiness));
    const vector<string> outcomes = registry->Outcomes();
    ASSERT_EQ(1u, outcomes.size()) << "the adapter did not register once with the locator";
    cout << "figure: a call at registration time -> " << outcomes[0] << endl;
    EXPECT_EQ("served", outcomes[0]) << "the adapter was reachable through the locator before its servant was added";
    ExpectMilestonesOnce();
}

const FirstTouch firstTouches[] = {
    {"AddServant", [](Tavix::TavixApplication* app,
                      const Ice::ObjectPtr& servant) { return app->AddServant(servant, "First", "first", ""); }},
    {"AddServantAndGetProxy",
     [](Tavix::TavixApplication* app, const Ice::ObjectPtr& servant) {
         return app->AddServantAndGetProxy(servant, "First", "first", "") != 0;
     }},
};

INSTANTIATE_TEST_SUITE_P(Locator, FirstServant, testing::ValuesIn(firstTouches),
                         [](const testing::TestParamInfo<FirstTouch>& info) { return string(info.param.name); });

}
