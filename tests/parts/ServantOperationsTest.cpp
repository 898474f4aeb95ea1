// The servant operations on their own, against a real communicator: an adapter made on first
// use and reused after, a failed creation that leaves the name free, and nothing reaching a
// communicator whose gate has closed.

#include "kernel/ServantOperations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std;
using namespace Tavix;

namespace
{

// Needs no operations of its own: the tests ask only for its identity and for ice_ping, which
// Ice::Object answers.
class Servant : public Ice::Object
{
};

class ServantOperationsTest : public ::testing::Test
{
protected:
    ServantOperationsTest() :
        operations_(gate_, adapters_,
                    [this](const string& name, const Ice::ObjectAdapterPtr&) { activated_.push_back(name); })
    {
        Ice::InitializationData init;
        init.properties = Ice::createProperties();
        // The endpoints in these tests name no host, so this setting binds them to the loopback
        // interface and puts that address in the proxies.
        init.properties->setProperty("Ice.Default.Host", "127.0.0.1");
        communicator_ = Ice::initialize(init);
        adapters_.Open();
        gate_.Open(communicator_.get());
    }
    ~ServantOperationsTest()
    {
        // The gate closes before the communicator is destroyed, so no operation can be let through
        // to a destroyed one. A test may have closed it already, so this can be a second Close.
        gate_.Close();
        adapters_.Close();
        communicator_->destroy();
    }

    Ice::CommunicatorPtr communicator_;
    CommunicatorGate gate_;
    AdapterRegistry adapters_;
    vector<string> activated_;
    // Declared last because its constructor takes the gate and the registry and its callback
    // appends to activated_: members are built in declaration order and destroyed in reverse.
    ServantOperations operations_;
};

TEST_F(ServantOperationsTest, AnAdapterIsMadeOnFirstUseAndReusedAfter)
{
    ASSERT_TRUE(operations_.AddServant(new Servant, "A", "one", "tcp -p 0"));
    ASSERT_TRUE(operations_.AddServant(new Servant, "A", "two", "tcp -p 1")); // endpoints of a later call: unused
    // One entry for two calls: the callback runs when an adapter is made, not for each servant
    // added.
    EXPECT_EQ(vector<string>{"A"}, activated_);
    EXPECT_TRUE(operations_.HasServant("A", "one"));
    EXPECT_TRUE(operations_.HasServant("A", "two"));
    EXPECT_FALSE(operations_.HasServant("A", "three"));
    EXPECT_FALSE(operations_.HasServant("B", "one"));

    // A known identity keeps its servant; the proxy reaches it over the adapter's endpoint.
    const Ice::ObjectPrx proxy = operations_.AddServantAndGetProxy(new Servant, "A", "one", "");
    ASSERT_TRUE(proxy);
    EXPECT_EQ("one", proxy->ice_getIdentity().name);
    EXPECT_NO_THROW(proxy->ice_ping());
}

TEST_F(ServantOperationsTest, ACreationThatFailsLeavesTheNameFreeForARetry)
{
    ASSERT_TRUE(operations_.AddServant(new Servant, "Held", "x", "tcp -p 0"));
    // "x" already has a servant, so a null one will do here; the call serves only to get a proxy.
    const Ice::ObjectPrx held = operations_.AddServantAndGetProxy(nullptr, "Held", "x", "");
    ASSERT_TRUE(held);
    // Port 0 let the system choose, and the proxy's endpoint carries the port really bound.
    const Ice::IPEndpointInfoPtr info = Ice::IPEndpointInfoPtr::dynamicCast(held->ice_getEndpoints()[0]->getInfo());
    ASSERT_TRUE(info);

    const string taken = "tcp -p " + to_string(info->port);
    // "Held" still listens on that port, so the new adapter cannot bind it.
    EXPECT_THROW(operations_.AddServant(new Servant, "A", "one", taken), Ice::LocalException);
    EXPECT_FALSE(operations_.HasServant("A", "one"));
    ASSERT_TRUE(operations_.AddServant(new Servant, "A", "one", "tcp -p 0"));
    EXPECT_TRUE(operations_.HasServant("A", "one"));
    // "A" appears once, for the retry: the failed attempt was not announced.
    EXPECT_EQ((vector<string>{"Held", "A"}), activated_);
}

TEST_F(ServantOperationsTest, AnIdentityIceRefusesRaisesAndTheAdapterStays)
{
    EXPECT_THROW(operations_.AddServant(new Servant, "A", "", "tcp -p 0"), Ice::IllegalIdentityException);
    // The adapter was made and announced before Ice refused the empty identity name, so the next
    // call finds it and needs no endpoints.
    EXPECT_EQ(vector<string>{"A"}, activated_);
    EXPECT_TRUE(operations_.AddServant(new Servant, "A", "one", ""));
    EXPECT_TRUE(operations_.HasServant("A", "one"));
}

TEST_F(ServantOperationsTest, NothingReachesTheCommunicatorOnceTheGateHasClosed)
{
    ASSERT_TRUE(operations_.AddServant(new Servant, "A", "one", "tcp -p 0"));
    gate_.Close();
    EXPECT_FALSE(operations_.AddServant(new Servant, "A", "two", ""));
    EXPECT_FALSE(operations_.AddServant(new Servant, "B", "one", "tcp -p 0"));
    EXPECT_FALSE(operations_.AddServantAndGetProxy(new Servant, "A", "one", ""));
    // The servant was added and the registry is still open; the closed gate alone makes the answer
    // false.
    EXPECT_FALSE(operations_.HasServant("A", "one"));
    EXPECT_EQ(vector<string>{"A"}, activated_);
}

}
