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
    // Stop and the signal handler both end up here.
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
    // True when the communicator is shut down or gone: what business code meets is then its consequence.
    bool ShutdownUnderway() const;

    // Runs Ice's runner on the calling thread and returns its status. Only Start calls it.
    int Launch(void (*businessCode)());
    static void OnSignal(int signal);

    // The application of the business function running on the calling thread, or null.
    static TavixApplicationImpl* BusinessInstance();

    // True once run has reached its end: the object is then to be released by Start.
    bool RunCompleted() const { return runCompleted_; }

    // Empties the registry and logs the release message, once.
    void ReleaseResources();

    // Waits, up to Tavix.BusinessWait seconds (default 5, read when the run began; negative:
    // no limit), for the business function to return, so that a host returning from main
    // does not tear the process down under it. Warns when it gives up.
    void WaitForBusinessCode();

    // The object is freed when the last holder lets go: the kernel, the business thread
    // while the business function runs, and a Stop in progress.
    void Retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release();

private:
    class BusinessThreadExec : public IceUtil::Thread
    {
    public:
        explicit BusinessThreadExec(TavixApplicationImpl* owner) : owner(owner) {}
        virtual void run();

    private:
        TavixApplicationImpl* owner;
    };

    // The communicator of the current run for the length of one call into Ice, or null
    // outside of the run. The runner destroys the communicator as soon as run returns, and
    // run waits for every use to end first. (Ice's own static is written by its runner
    // without a lock, so other threads never read it.)
    class CommunicatorUse
    {
    public:
        explicit CommunicatorUse(const TavixApplicationImpl& app);
        ~CommunicatorUse();
        CommunicatorUse(const CommunicatorUse&) = delete;
        CommunicatorUse& operator=(const CommunicatorUse&) = delete;
        explicit operator bool() const { return communicator_ != nullptr; }
        Ice::Communicator* operator->() const { return communicator_; }

        // Ends the use early, around a call that must not hold up the end of the run, and
        // takes it up again; Enter returns false when the run has ended meanwhile.
        void Leave();
        bool Enter();

    private:
        void Drop();
        const TavixApplicationImpl& app_;
        Ice::Communicator* communicator_ = nullptr;
    };

    // Valid only while the caller holds a CommunicatorUse.
    Ice::ObjectAdapter* FindAdapter(const std::string& name) const;
    // The named adapter, created and activated by this call or an overlapping one; null
    // when the run has ended. The caller holds no CommunicatorUse.
    Ice::ObjectAdapterPtr CreateAdapter(const std::string& name, const std::string& endpoints);

    int argc;
    char** argv;
    std::string configFile;
    IceUtil::ThreadPtr businessThread;
    // std::less<std::string> compares bytes as unsigned char, the registry's order.
    std::map<std::string, Ice::ObjectAdapterPtr> adapters;
    void (*businessCode)();

    mutable std::mutex stateMutex_;
    mutable std::condition_variable usersDone_;
    std::atomic<Ice::Communicator*> live_{nullptr}; // written under stateMutex_
    // The communicator's properties, taken once per run: read only under a CommunicatorUse,
    // which keeps the run, and so this handle, from changing.
    Ice::PropertiesPtr properties_;
    mutable std::atomic<int> users_{0};
    std::atomic<bool> closing_{false};
    bool runEntered_ = false;
    bool nohup_ = false;
    bool pendingInterrupt_ = false; // a signal came before run could act on it
    bool pendingHangup_ = false;

    mutable std::mutex registryMutex_;
    std::condition_variable adapterCreated_;
    std::set<std::string> creating_;
    bool closed_ = false;            // the run has ended: no more adapters are stored
    bool resourcesReleased_ = false; // the release message has gone out

    std::mutex businessMutex_;
    std::condition_variable businessReturned_;
    bool businessRunning_ = false;
    int businessWait_ = 5;

    std::atomic<int> refs_{1};
    std::atomic<bool> businessFailed_{false};
    std::atomic<bool> runCompleted_{false};
};

}

#endif
