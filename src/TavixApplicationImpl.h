//
// The kernel: the one implementation of TavixApplication, driven by Ice's runner.
//

#ifndef TAVIX_APPLICATION_IMPL_H
#define TAVIX_APPLICATION_IMPL_H

#include <Tavix/Tavix.h>

#include <IceUtil/Thread.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace Tavix
{

class TavixApplicationImpl : public TavixApplication, public Ice::Application
{
public:
    TavixApplicationImpl(int argc, char* argv[], const std::string& configFile);
    virtual ~TavixApplicationImpl();

    // Ice::Application
    virtual int run(int, char*[]);
    // A signal from the kernel's signal thread, or 0 from Stop.
    virtual void interruptCallback(int signal);

    // TavixApplication
    virtual std::string GetProperty(const std::string& key);
    virtual void SetProperty(const std::string& key, const std::string& value);
    virtual bool IsRunning();
    virtual bool AddServant(Ice::ObjectPtr servant, const std::string& adapterName, const std::string& identity,
                            const std::string& endpoints);
    virtual Ice::ObjectPrx AddServantAndGetProxy(Ice::ObjectPtr servant, const std::string& adapterName,
                                                 const std::string& identity, const std::string& endpoints);
    virtual bool HasServant(const std::string& adapterName, const std::string& identity);
    virtual Ice::ObjectPrx GetProxy(const std::string& text, int mode);

    void ExecuteBusinessCode();
    void FailRun();

    // Runs Ice's runner on the calling thread and returns its status. Only Start calls it.
    int Launch(void (*businessCode)());

    // True once run has reached its end: the object is then to be released by Start.
    bool RunCompleted() const { return runCompleted_; }

    // Empties the registry and logs the release message, once.
    void ReleaseResources();

    // The object is freed when the last holder lets go: the kernel, the business thread
    // while the business function runs, and a Stop in progress.
    void Retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    // On the business thread while the business function runs: its application, which
    // Instance returns there even once the run has ended; null on other threads.
    static TavixApplicationImpl* BusinessInstance();

private:
    class BusinessThreadExec : public IceUtil::Thread
    {
    public:
        explicit BusinessThreadExec(TavixApplicationImpl* owner) : owner(owner) {}
        virtual void run();

    private:
        TavixApplicationImpl* owner;
    };

    // The communicator of the current run, or null outside of it. Ice's own static is
    // written by its runner without a lock, so other threads read this copy instead.
    Ice::CommunicatorPtr Communicator() const;
    // Shuts the communicator down; one that the runner has destroyed meanwhile is left be.
    static void ShutDown(const Ice::CommunicatorPtr& communicator);

    Ice::ObjectAdapterPtr FindAdapter(const std::string& name) const;
    Ice::ObjectAdapterPtr FindOrCreateAdapter(const std::string& name, const std::string& endpoints);

    int argc;
    char** argv;
    std::string configFile;
    IceUtil::ThreadPtr businessThread;
    // std::less<std::string> compares bytes as unsigned char, the registry's order.
    std::map<std::string, Ice::ObjectAdapterPtr> adapters;
    void (*businessCode)();

    mutable std::mutex stateMutex_;
    Ice::CommunicatorPtr communicator_;
    bool runEntered_ = false;
    bool nohup_ = false;
    int pendingSignal_ = 0; // a signal that came before run

    mutable std::mutex registryMutex_;
    std::condition_variable adapterCreated_;
    std::set<std::string> creating_;
    int constructing_ = 0;           // calls inside Ice's createObjectAdapter
    bool released_ = false;          // no more adapters are stored
    bool resourcesReleased_ = false; // the release message has gone out

    std::atomic<int> refs_{1};
    std::atomic<bool> businessFailed_{false};
    std::atomic<bool> runCompleted_{false};
};

}

#endif
