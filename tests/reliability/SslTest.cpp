// The example server on an ssl endpoint through IceSSL, with the example's ssl.cfg and
// certificates made here by openssl: only a client with a valid certificate from the CA is
// served, and refusing the others does not stop the server.

#include "Scenario.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

using namespace std;
using namespace TavixTest;

namespace
{

class Ssl : public testing::Test
{
protected:
    void SetUp() override
    {
        // Certificates valid for two days, an expired one, and a second CA.
        MakeCa("ca");
        MakeCa("other-ca");
        MakeCert("server", "ca", "2");
        MakeCert("client", "ca", "2");
        MakeCert("stranger", "other-ca", "2");
        MakeCert("expired", "ca", "-1");
    }

    void Openssl(const vector<string>& args)
    {
        vector<string> argv = {"/usr/bin/openssl"};
        argv.insert(argv.end(), args.begin(), args.end());
        string output;
        ASSERT_EQ(0, RunToExit(argv[0], argv, &output, certs.Path())) << output;
    }
    void MakeCa(const string& name)
    {
        Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 name + "_key.pem", "-out", name + ".pem", "-days", "2", "-subj", "/CN=Tavix test " + name});
    }
    void MakeCert(const string& name, const string& ca, const string& days)
    {
        Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 name + "_key.pem", "-out", name + ".csr", "-subj", "/CN=" + name});
        Openssl({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + "_key.pem", "-CAcreateserial",
                 "-out", name + ".pem", "-days", days});
    }

    // A client that trusts the CA (so it accepts the server) and presents cert, if any.
    Ice::CommunicatorPtr Client(const string& cert)
    {
        vector<string> properties = {"Ice.Plugin.IceSSL=IceSSL:createIceSSL", "IceSSL.DefaultDir=" + certs.Path(),
                                     "IceSSL.CAs=ca.pem"};
        if (!cert.empty())
        {
            properties.push_back("IceSSL.CertFile=" + cert + ".pem");
            properties.push_back("IceSSL.KeyFile=" + cert + "_key.pem");
        }
        return Rel::MakeClient(properties);
    }

    TempDir certs;
};

TEST_F(Ssl, OnlyAClientWithAValidCertificateFromTheCaIsServed)
{
    // The example's ssl.cfg, then the test's certificate directory and a free port.
    const string override_ =
        certs.Write("override.cfg", "IceSSL.DefaultDir=" + certs.Path() + "\nHello.Endpoints=ssl -h 127.0.0.1 -p 0\n");
    Rel::ServerProcess::Options options;
    options.program = HELLO_SERVER;
    options.adapter = "Hello";
    options.args.push_back(string("--Ice.Config=") + HELLO_DIR + "/ssl.cfg," + override_);
    Rel::ServerProcess server(options);
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
    ASSERT_NE(string::npos, server.Proxy().find(":ssl ")) << server.Proxy();

    auto served = [&](const string& cert, string* refusal) {
        Ice::CommunicatorHolder client(Client(cert));
        try
        {
            return client->stringToProxy(server.Proxy())->ice_isA("::Demo::Hello");
        }
        catch (const Ice::LocalException& ex)
        {
            *refusal = ex.ice_id();
            return false;
        }
    };

    string refusal;
    EXPECT_TRUE(served("client", &refusal)) << refusal;
    for (const string cert : {"", "stranger", "expired"})
    {
        refusal.clear();
        EXPECT_FALSE(served(cert, &refusal)) << "certificate: " << (cert.empty() ? "none" : cert);
        EXPECT_NE("", refusal);
        cout << "figure: ssl refused certificate=" << (cert.empty() ? "none" : cert) << " with " << refusal << endl;
        // The server goes on serving the good client.
        string again;
        EXPECT_TRUE(served("client", &again)) << again;
    }

    server.Process().Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    Rel::ExpectCleanExit(server, status);
}

}
