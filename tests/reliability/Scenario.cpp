/*
 * Runs a server as a child process and judges it by what it prints. The constructor starts the
 * child, WaitServing takes the proxy from its standard output, and Wait must succeed before the
 * exit status means anything. ExpectCleanExit then reads standard error through CountLines and
 * Report. The client helpers at the end work without a ServerProcess.
 */
#include "Scenario.h"

#include "CaptureLogger.h"

#include <Tavix/Tavix.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace std;
using namespace TavixTest;

namespace Rel
{

ServerProcess::ServerProcess(const Options& options) : adapter_(options.adapter)
{
    vector<string> args = {options.program.empty() ? REL_SERVER : options.program, "--Ice.PrintAdapterReady=1"};
    if (!options.configText.empty())
    {
        args.push_back("--Ice.Config=" + dir_.Write("scenario.cfg", options.configText));
    }
    args.insert(args.end(), options.args.begin(), options.args.end());
    // The child may read the file in dir_; child_ is declared after dir_, so it is destroyed
    // first.
    child_.reset(new Child(args[0], args, "", options.env));
}

bool
ServerProcess::WaitServing()
{
    string line;
    if (!child_->WaitForStdout(adapter_ + " ready") || !child_->WaitForStdout("serving ", &line))
    {
        return false;
    }
    // Skips the 8 characters of "serving ", leaving the stringified proxy.
    proxy_ = line.substr(line.find("serving ") + 8);
    return true;
}

bool
ServerProcess::Wait(int* status)
{
    return child_->Wait(status, chrono::seconds(60));
}

long long
ServerProcess::Dispatched() const
{
    // Takes the last match and skips its 11 characters, so "dispatched 20000" gives 20000. Without
    // a match the result is -1, which stays distinct from a count of 0.
    const string out = child_->Stdout();
    const string::size_type p = out.rfind("dispatched ");
    return p == string::npos ? -1 : atoll(out.c_str() + p + 11);
}

int
CountLines(const string& text, const string& line)
{
    istringstream in(text);
    int n = 0;
    for (string l; getline(in, l);)
    {
        n += l == line;
    }
    return n;
}

string
Report(const string& text)
{
    static const char* const markers[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                                          "runtime error:", "not destroyed during global destruction"};
    istringstream in(text);
    for (string l; getline(in, l);)
    {
        for (const char* m : markers)
        {
            // Matches anywhere in the line, since sanitizers put a process id prefix before some
            // of these texts.
            if (l.find(m) != string::npos)
            {
                return l;
            }
        }
    }
    return string();
}

void
ExpectCleanExit(ServerProcess& server, int status, int expected)
{
    const string err = server.Process().Stderr();
    EXPECT_EQ(expected, status) << server.Process().Describe();
    const pair<const char*, const string*> milestones[] = {{"kernel started", &Gbk::KernelStarted},
                                                           {"business starting", &Gbk::BusinessStarting},
                                                           {"business finished", &Gbk::BusinessFinished},
                                                           {"kernel exiting", &Gbk::KernelExiting},
                                                           {"resources released", &Gbk::ResourcesReleased}};
    for (const auto& m : milestones)
    {
        // Exactly one, so a missing milestone and a repeated one both fail.
        EXPECT_EQ(1, CountLines(err, *m.second)) << "milestone: " << m.first;
    }
    EXPECT_EQ(0, CountLines(err, Gbk::NoBusinessCode));
    EXPECT_EQ("", Report(err)) << server.Process().Describe();
}

Ice::CommunicatorPtr
MakeClient(const vector<string>& properties)
{
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    for (const string& p : properties)
    {
        // Splits at the first '=', so a value may itself contain one: "Ice.RetryIntervals=-1" sets
        // Ice.RetryIntervals to -1.
        const string::size_type eq = p.find('=');
        init.properties->setProperty(p.substr(0, eq), p.substr(eq + 1));
    }
    return Ice::initialize(init);
}

bool
IsConnectionFailure(const Ice::LocalException& ex)
{
    // Refused and lost connections derive from SocketException. Ice's timeouts do not, so they
    // return false.
    return dynamic_cast<const Ice::SocketException*>(&ex) || dynamic_cast<const Ice::CloseConnectionException*>(&ex) ||
           dynamic_cast<const Ice::ConnectionManuallyClosedException*>(&ex);
}

}
