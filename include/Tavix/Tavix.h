/**
 * \file Tavix/Tavix.h
 * Tavix: an Ice 3.7 server process in a dozen lines of host code.
 *
 * This is the library's only public header. A host calls CreateApplication, then Start
 * on the thread that is to carry the kernel, and reaches Ice from then on through
 * the TavixApplication interface. It uses Ice's C++98 mapping: hosts must not define
 * ICE_CPP11_MAPPING.
 */

#ifndef TAVIX_TAVIX_H
#define TAVIX_TAVIX_H

// The interface takes and returns the C++98 mapping's handles (Ice::ObjectPtr, Ice::ObjectPrx)
// and the library is linked against libIce, not libIce++11. A host built with the C++11
// mapping would still compile and link, then crash at start with no message.
#if defined(ICE_CPP11_MAPPING)
#    error "Tavix uses Ice's C++98 mapping (libIce): do not define ICE_CPP11_MAPPING in a Tavix host"
#endif

#include <Ice/Ice.h>

#include <string>

/** Major version of the library. */
#define TAVIX_VERSION_MAJOR 1
/** Minor version of the library. */
#define TAVIX_VERSION_MINOR 0
/** Patch version of the library. */
#define TAVIX_VERSION_PATCH 0
/** The version as one integer, AABBCC (10000 for 1.0.0). */
#define TAVIX_VERSION (TAVIX_VERSION_MAJOR * 10000 + TAVIX_VERSION_MINOR * 100 + TAVIX_VERSION_PATCH)

/**
 * \def TAVIX_API
 * Marks the library's exported functions: __declspec(dllexport) while the DLL itself is
 * built (CMake defines Tavix_EXPORTS there), __declspec(dllimport) for hosts on Windows,
 * default visibility elsewhere.
 */
#if defined(_WIN32)
#    if defined(Tavix_EXPORTS)
#        define TAVIX_API __declspec(dllexport)
#    else
#        define TAVIX_API __declspec(dllimport)
#    endif
#else
#    define TAVIX_API __attribute__((visibility("default")))
#endif

/** Everything the library declares. */
namespace Tavix
{

/**
 * The application object of the process: the host's only way to the running Ice
 * communicator. One exists per run; obtain it from CreateApplication or Instance.
 *
 * Operations that need a running kernel return a neutral value (an empty string,
 * false or a null proxy) when there is none. Exceptions raised by Ice reach the
 * caller unchanged. All operations may be called from any thread, including Ice's
 * dispatch threads and the business thread, and may overlap.
 *
 * The pointer stays valid until Start returns; inside the business function it stays
 * valid until the business function returns, even when the kernel ends first.
 *
 * The class is not exported: hosts call it through its table of virtual operations, whose
 * order is part of the library's binary interface and never changes: the destructor, then
 * GetProperty, SetProperty, IsRunning, AddServant, AddServantAndGetProxy, HasServant and
 * GetProxy, as declared below.
 */
class TavixApplication
{
public:
    /**
     * The library releases the object when a run ends. A host may delete an object that has
     * not run (or whose Start failed before the run): the release message is then logged,
     * once, Instance returns null, and a new CreateApplication starts over. Never delete it
     * while a Start or Stop is under way, or after a run has ended.
     */
    virtual ~TavixApplication() {}

    /**
     * Reads a property of the running communicator.
     * @param key The property name.
     * @return The value as Ice's getProperty returns it; empty when the kernel is not
     * running or the property is not set.
     */
    virtual std::string GetProperty(const std::string& key) = 0;

    /**
     * Sets a property of the running communicator, in memory only. Does nothing when
     * the kernel is not running; a value set before Start is not seen by the run.
     * @param key The property name.
     * @param value The new value.
     */
    virtual void SetProperty(const std::string& key, const std::string& value) = 0;

    /**
     * @return true while the kernel has a communicator, also once it has been shut down
     * and until the kernel's run has ended.
     */
    virtual bool IsRunning() = 0;

    /**
     * Registers a servant under an identity in the named object adapter. The first call
     * for a name creates and activates the adapter: with empty endpoints (length 0)
     * from the configuration (\<name\>.Endpoints, \<name\>.AdapterId, ...), otherwise with
     * the given endpoints. Later calls for the same name reuse that adapter and ignore
     * their endpoints. When the identity already has a servant, that servant is kept.
     * Calls may overlap: two first calls for one name create exactly one adapter.
     * @param servant The servant.
     * @param adapterName The adapter name, used as is (neither trimmed nor case-folded).
     * @param identity The identity in Ice's stringified form.
     * @param endpoints Ice endpoints, or empty to take them from the configuration.
     * @return true once the adapter has a servant for the identity; false when the
     * kernel is not running.
     * @throws Ice::LocalException Whatever Ice raises for a malformed identity, endpoints
     * it refuses, a port in use or a missing adapter configuration. An adapter that
     * failed to be created or activated is not kept; a later call tries again.
     */
    virtual bool AddServant(Ice::ObjectPtr servant, const std::string& adapterName, const std::string& identity,
                            const std::string& endpoints) = 0;

    /**
     * As AddServant, and returns the adapter's direct proxy for the identity (whichever
     * servant is registered for it).
     * @param servant The servant.
     * @param adapterName The adapter name, used as is.
     * @param identity The identity in Ice's stringified form.
     * @param endpoints Ice endpoints, or empty to take them from the configuration.
     * @return The direct proxy, or a null proxy when the kernel is not running.
     * @throws Ice::LocalException As AddServant.
     */
    virtual Ice::ObjectPrx AddServantAndGetProxy(Ice::ObjectPtr servant, const std::string& adapterName,
                                                 const std::string& identity, const std::string& endpoints) = 0;

    /**
     * @param adapterName An adapter name that AddServant created.
     * @param identity The identity in Ice's stringified form.
     * @return true when the kernel created the named adapter and it has a servant for the
     * identity. Adapters created by other code on the communicator are not seen.
     * @throws Ice::IdentityParseException When the identity does not parse.
     */
    virtual bool HasServant(const std::string& adapterName, const std::string& identity) = 0;

    /**
     * Turns a text into a proxy, without contacting the object.
     * @param text A stringified proxy (mode non-zero) or the name of a property that holds
     * one (mode 0).
     * @param mode 0 for propertyToProxy, any other value for stringToProxy.
     * @return The proxy; a null proxy when the kernel is not running or the property is
     * not set.
     * @throws Ice::ProxyParseException When the text or the property is malformed;
     * Ice::EndpointParseException or Ice::IdentityParseException when the malformed part
     * is an endpoint or the identity.
     */
    virtual Ice::ObjectPrx GetProxy(const std::string& text, int mode) = 0;
};

/**
 * Creates the process's application object; later calls return the same object and
 * ignore their arguments. Safe to call from several threads at once.
 * @param argc The argument count.
 * @param argv The argument vector, handed to Ice in Start; it must stay valid until Start
 * returns. A null argv or argv[0] reads as an empty first argument.
 * @param configFile The Ice configuration file, used byte for byte; an empty string runs
 * Ice without a file (pass an array, `char noFile[] = "";`, since a literal is const); null selects "app.cfg" in the directory of argv[0] (converted
 * from the console's encoding to UTF-8), or in the current directory.
 * @return The application object.
 * @throws Ice::IllegalConversionException When the directory of argv[0] is not valid in
 * the console's encoding.
 */
TAVIX_API TavixApplication* CreateApplication(int argc, char* argv[], char* configFile);

/**
 * @return The application object, or null before CreateApplication and once a run has
 * ended. On the business thread, while the business function runs, the application of
 * that run, even once the run has ended.
 */
TAVIX_API TavixApplication* Instance();

/**
 * Runs the kernel on the calling thread and blocks until it has ended: Ice's runner
 * brings the communicator up, the business function runs on a thread of its own, and
 * the kernel waits until the communicator is shut down (by Stop, SIGINT, SIGTERM, SIGHUP
 * unless Ice.Nohup is set, or any other shutdown). At the end the application object
 * is released; Instance then returns null and a new CreateApplication starts over.
 * A business function still running then is waited for up to Tavix.BusinessWait seconds
 * (default 5; negative: no limit), so that the host may return from main safely.
 *
 * The kernel's settings (Tavix.*) come from the configuration files and from --Tavix.*
 * options in argv, read as Ice reads --Ice.*. Tavix.ShutdownTimeout (seconds) ends the
 * process with exit status 1 when the run has not ended that long after its shutdown
 * request; Tavix.Trace.Lifecycle=1 traces the run on the communicator's logger. Started
 * with NOTIFY_SOCKET in the environment, the kernel tells systemd when the server is ready
 * and when it stops (docs/deploy.md).
 *
 * SIGINT, SIGTERM and SIGHUP are blocked in this thread and so, as a new thread inherits
 * its creator's mask, in the threads that this thread creates from then on (Ice's, the
 * business thread) and in those they create. A host thread made before Start, and any
 * thread such a thread makes, keeps them unblocked, and the default action of a signal
 * handed to it ends the process at once: create host threads from the business function,
 * or block those signals in them. A signal that comes while the communicator is being
 * brought up shuts the run down as soon as it is up.
 *
 * @param businessCode The business function, or null for none.
 * @return true after a normal run; false when there is no application object, when a Start
 * is already running, when Ice's runner failed (a missing configuration file, bad
 * Ice options: Ice logs the cause) or when the business function raised an exception.
 * When the runner failed, the application object stays alive.
 */
TAVIX_API bool Start(void (*businessCode)());

/**
 * Asks the running kernel to shut down and returns without waiting for the run to end: it
 * makes Ice's communicator shut down, which waits for adapters still being activated and,
 * with a locator, for the locator registry to be told that the adapters are gone (a network
 * call). It does not wait for dispatches under way. May be called from any thread, the
 * business function and servants included; a second call while the shutdown goes on
 * returns at once.
 * @return false when there is no application object, true otherwise.
 * @throws IceUtil::NullHandleException When Start has not brought the communicator up yet.
 */
TAVIX_API bool Stop();

/**
 * Converts from the console's narrow encoding to UTF-8. On Windows the console's output
 * code page; elsewhere the codeset of LC_ALL, LC_CTYPE or LANG (the first that is set),
 * UTF-8 when there is none. Read at every call.
 * @param str Text in the console's encoding.
 * @return The same text in UTF-8.
 * @throws Ice::IllegalConversionException For input not valid in the console's encoding.
 * @throws Ice::IconvInitializationException For a codeset that iconv does not know.
 */
TAVIX_API std::string StringToUTF8String(const std::string& str);

/**
 * Converts from UTF-8 to the console's narrow encoding (see StringToUTF8String).
 * @param str Text in UTF-8.
 * @return The same text in the console's encoding: each character other than ASCII in a
 * form that the encoding reads back as that character. ASCII characters are written as the
 * encoding writes them (glibc's Shift_JIS reads its backslash, 0x5C, back as U+00A5).
 * @throws Ice::IllegalConversionException For input that is not valid UTF-8, or that has a
 * character other than ASCII with no form of its own in the console's encoding: one it cannot
 * hold, and one it writes as another character's form (glibc's EUC-JP writes U+00A5 YEN SIGN
 * as 0x5C, a backslash; a Windows code page writes '?' or a look-alike for a character it
 * lacks).
 * @throws Ice::IconvInitializationException For a codeset that iconv does not know.
 */
TAVIX_API std::string UTF8StringToString(const std::string& str);

/**
 * Widens a narrow string read in the encoding of Ice's process string converter (UTF-8
 * while the host has installed none).
 * @param str Text in that encoding.
 * @return The same text as a wide string (UTF-16 or UTF-32, as wchar_t is wide).
 * @throws Ice::IllegalConversionException For input not valid in that encoding.
 */
TAVIX_API std::wstring StringToWString(const std::string& str);

/**
 * Narrows a wide string to the encoding of Ice's process string converter (UTF-8 while
 * the host has installed none).
 * @param str A wide string.
 * @return The same text in that encoding.
 * @throws Ice::IllegalConversionException For characters that have no form there.
 */
TAVIX_API std::string WStringToString(const std::wstring& str);

}

#endif
