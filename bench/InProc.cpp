// The interface's own cost inside a running kernel, next to the raw Ice calls it wraps,
// and how registry operations grow with the number of identities and adapters.
//
// Runs as the business code of a real kernel: main hands the command line to the library,
// the benchmarks run on the business thread, and Stop ends the run.
//
// Adapters "without endpoints" are configured by <name>.AdapterId alone: Ice refuses an
// adapter with no configuration at all, and an adapter id without a locator opens no port.
//
// --memory-out=FILE writes the registry's heap cost per servant and per adapter (JSON).

#include <Tavix/Tavix.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{

Tavix::TavixApplication* app = nullptr;
Ice::CommunicatorPtr communicator;
// Any servant does: only the registry entry is measured.
class Blank : public Ice::Object
{
};
const Ice::ObjectPtr servant = new Blank;
std::string memoryOut;
int status = 0;

// Gives the adapter behind a library-made proxy: the kernel does not hand its adapters out,
// and the add/remove cycles below must remove what AddServant added.
class AdapterProbe : public Ice::Object
{
public:
    virtual void ice_ping(const Ice::Current& current) const { adapter = current.adapter; }
    mutable Ice::ObjectAdapterPtr adapter;
};

void
ConfigureWithoutEndpoints(const std::string& name)
{
    communicator->getProperties()->setProperty(name + ".AdapterId", name);
}

Ice::ObjectAdapterPtr
LibraryAdapter(const std::string& name)
{
    ConfigureWithoutEndpoints(name);
    const IceUtil::Handle<AdapterProbe> probe = new AdapterProbe;
    // The proxy has no endpoints: Ice finds the adapter by identity, which must be unique.
    app->AddServantAndGetProxy(probe, name, "probe-" + name, "")->ice_ping(); // collocated
    return probe->adapter;
}

Ice::ObjectAdapterPtr
RawAdapter(const std::string& name)
{
    ConfigureWithoutEndpoints(name);
    const Ice::ObjectAdapterPtr adapter = communicator->createObjectAdapter(name);
    adapter->activate();
    return adapter;
}

std::string
Id(std::size_t i)
{
    return "servant-" + std::to_string(i);
}

// Random picks among n names, fixed in advance so the timed loops only index.
std::vector<std::string>
Picks(std::size_t n, std::string (*name)(std::size_t))
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::size_t> pick(0, n - 1);
    std::vector<std::string> out;
    for (int i = 0; i < 1024; ++i)
    {
        out.push_back(name(pick(rng)));
    }
    return out;
}

// ---- the wrapped calls against the raw ones --------------------------------------------

void
Tavix_GetProperty(benchmark::State& state)
{
    app->SetProperty("Bench.Key", "value");
    const std::string key = "Bench.Key";
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(app->GetProperty(key));
    }
}
BENCHMARK(Tavix_GetProperty);

void
Ice_getProperty(benchmark::State& state)
{
    communicator->getProperties()->setProperty("Bench.Key", "value");
    const std::string key = "Bench.Key";
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(communicator->getProperties()->getProperty(key));
    }
}
BENCHMARK(Ice_getProperty);

void
Tavix_GetProxy(benchmark::State& state)
{
    const std::string text = "echo:tcp -h 127.0.0.1 -p 10000";
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(app->GetProxy(text, 1));
    }
}
BENCHMARK(Tavix_GetProxy);

void
Ice_stringToProxy(benchmark::State& state)
{
    const std::string text = "echo:tcp -h 127.0.0.1 -p 10000";
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(communicator->stringToProxy(text));
    }
}
BENCHMARK(Ice_stringToProxy);

// ---- registries of n identities on one adapter -----------------------------------------

struct Filled
{
    std::string name;
    Ice::ObjectAdapterPtr adapter;
    std::vector<std::string> picks;
};

// Built once per size and kept: Google Benchmark calls each function several times.
const Filled&
Identities(bool library, std::size_t n)
{
    static std::map<std::pair<bool, std::size_t>, Filled> made;
    Filled& f = made[std::make_pair(library, n)];
    if (!f.adapter)
    {
        f.name = std::string(library ? "LibIds" : "RawIds") + std::to_string(n);
        f.adapter = library ? LibraryAdapter(f.name) : RawAdapter(f.name);
        for (std::size_t i = 0; i < n; ++i)
        {
            if (library)
                app->AddServant(servant, f.name, Id(i), "");
            else
                f.adapter->add(servant, Ice::stringToIdentity(Id(i)));
        }
        f.picks = Picks(n, Id);
    }
    return f;
}

void
Tavix_HasServant(benchmark::State& state)
{
    const Filled& f = Identities(true, static_cast<std::size_t>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(app->HasServant(f.name, f.picks[i++ & 1023]));
    }
}
BENCHMARK(Tavix_HasServant)->Arg(1000)->Arg(10000)->Arg(100000);

void
Ice_find(benchmark::State& state)
{
    const Filled& f = Identities(false, static_cast<std::size_t>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(f.adapter->find(Ice::stringToIdentity(f.picks[i++ & 1023])));
    }
}
BENCHMARK(Ice_find)->Arg(1000)->Arg(10000)->Arg(100000);

// Adds fresh identities and, with the clock stopped, removes every batch again, so the
// registry stays at its size whatever the number of iterations.
template <class Add>
void
AddCycles(benchmark::State& state, const Ice::ObjectAdapterPtr& adapter, Add add)
{
    std::vector<std::string> fresh;
    for (int i = 0; i < 128; ++i)
    {
        fresh.push_back("fresh-" + std::to_string(i));
    }
    std::size_t i = 0;
    for (auto _ : state)
    {
        add(fresh[i]);
        if (++i == fresh.size())
        {
            state.PauseTiming();
            for (const std::string& s : fresh)
            {
                adapter->remove(Ice::stringToIdentity(s));
            }
            i = 0;
            state.ResumeTiming();
        }
    }
    for (std::size_t j = 0; j < i; ++j)
    {
        adapter->remove(Ice::stringToIdentity(fresh[j]));
    }
}

void
Tavix_AddServant(benchmark::State& state)
{
    const Filled& f = Identities(true, static_cast<std::size_t>(state.range(0)));
    AddCycles(state, f.adapter, [&](const std::string& id) { app->AddServant(servant, f.name, id, ""); });
}
BENCHMARK(Tavix_AddServant)->Arg(1000)->Arg(10000)->Arg(100000);

void
Ice_add(benchmark::State& state)
{
    const Filled& f = Identities(false, static_cast<std::size_t>(state.range(0)));
    AddCycles(state, f.adapter, [&](const std::string& id) { f.adapter->add(servant, Ice::stringToIdentity(id)); });
}
BENCHMARK(Ice_add)->Arg(1000)->Arg(10000)->Arg(100000);

// ---- registries of n adapters ----------------------------------------------------------

std::string
AdapterName(std::size_t i)
{
    return "Many" + std::to_string(i);
}

// Adapters Many0..Many<n-1>, one servant each; larger sizes extend the smaller ones.
struct ManyAdapters
{
    std::vector<Ice::ObjectAdapterPtr> adapters;
    std::map<std::size_t, std::vector<std::string>> picks;
};

ManyAdapters&
Adapters(std::size_t n)
{
    static ManyAdapters many;
    while (many.adapters.size() < n)
    {
        const std::string name = AdapterName(many.adapters.size());
        many.adapters.push_back(LibraryAdapter(name));
        app->AddServant(servant, name, "x", "");
    }
    if (!many.picks.count(n))
    {
        many.picks[n] = Picks(n, AdapterName);
    }
    return many;
}

void
Tavix_HasServant_Adapters(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string>& picks = Adapters(n).picks[n];
    std::size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(app->HasServant(picks[i++ & 1023], "x"));
    }
}
BENCHMARK(Tavix_HasServant_Adapters)->Arg(10)->Arg(100)->Arg(1000);

void
Tavix_AddServant_Adapters(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    ManyAdapters& many = Adapters(n);
    // The last adapter of the first n: its name sorts among all the others.
    const std::string name = AdapterName(n / 2);
    AddCycles(state, many.adapters[n / 2], [&](const std::string& id) { app->AddServant(servant, name, id, ""); });
}
BENCHMARK(Tavix_AddServant_Adapters)->Arg(10)->Arg(100)->Arg(1000);

// ---- heap cost of the registry ---------------------------------------------------------

std::size_t
Heap()
{
    return mallinfo2().uordblks;
}

double
Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void
MeasureMemory()
{
    const std::size_t servants = 100000;
    const std::size_t adapters = 1000;
    std::ofstream out(memoryOut);

    // One servant object shared by all identities: what is measured is the registry entry.
    std::size_t h0 = Heap();
    auto t0 = std::chrono::steady_clock::now();
    LibraryAdapter("MemLib");
    for (std::size_t i = 0; i < servants; ++i)
    {
        app->AddServant(servant, "MemLib", Id(i), "");
    }
    const double libServantSeconds = Seconds(t0);
    const double libServant = static_cast<double>(Heap() - h0) / servants;

    h0 = Heap();
    t0 = std::chrono::steady_clock::now();
    const Ice::ObjectAdapterPtr raw = RawAdapter("MemRaw");
    for (std::size_t i = 0; i < servants; ++i)
    {
        raw->add(servant, Ice::stringToIdentity(Id(i)));
    }
    const double rawServantSeconds = Seconds(t0);
    const double rawServant = static_cast<double>(Heap() - h0) / servants;

    // Configuration first, outside the measure, for both: only the adapters are compared.
    for (std::size_t i = 0; i < adapters; ++i)
    {
        ConfigureWithoutEndpoints("MemLibA" + std::to_string(i));
        ConfigureWithoutEndpoints("MemRawA" + std::to_string(i));
    }
    h0 = Heap();
    t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < adapters; ++i)
    {
        app->AddServant(servant, "MemLibA" + std::to_string(i), "x", "");
    }
    const double libAdapterSeconds = Seconds(t0);
    const double libAdapter = static_cast<double>(Heap() - h0) / adapters;

    std::vector<Ice::ObjectAdapterPtr> kept;
    h0 = Heap();
    t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < adapters; ++i)
    {
        const Ice::ObjectAdapterPtr a = communicator->createObjectAdapter("MemRawA" + std::to_string(i));
        a->activate();
        a->add(servant, Ice::stringToIdentity("x"));
        kept.push_back(a);
    }
    const double rawAdapterSeconds = Seconds(t0);
    const double rawAdapter = static_cast<double>(Heap() - h0) / adapters;

    out << "{\"servants\":" << servants << ",\"adapters\":" << adapters
        << ",\"library_bytes_per_servant\":" << libServant << ",\"ice_bytes_per_servant\":" << rawServant
        << ",\"library_bytes_per_adapter\":" << libAdapter << ",\"ice_bytes_per_adapter\":" << rawAdapter
        << ",\"library_us_per_servant_add\":" << libServantSeconds * 1e6 / servants
        << ",\"ice_us_per_servant_add\":" << rawServantSeconds * 1e6 / servants
        << ",\"library_us_per_adapter_add\":" << libAdapterSeconds * 1e6 / adapters
        << ",\"ice_us_per_adapter_add\":" << rawAdapterSeconds * 1e6 / adapters << "}\n";
}

void
Business()
{
    app = Tavix::Instance();
    communicator = Ice::Application::communicator();
    try
    {
        benchmark::RunSpecifiedBenchmarks();
        if (!memoryOut.empty())
        {
            MeasureMemory();
        }
    }
    catch (...)
    {
        status = 1;
        communicator = 0;
        Tavix::Stop();
        throw;
    }
    communicator = 0;
    Tavix::Stop();
}

char noConfigFile[] = "";

}

int
main(int argc, char* argv[])
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
    {
        if (std::strncmp(argv[i], "--memory-out=", 13) == 0)
        {
            memoryOut = argv[i] + 13;
        }
        else
        {
            args.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    Tavix::CreateApplication(n, args.data(), noConfigFile);
    const bool ok = Tavix::Start(Business);
    benchmark::Shutdown();
    return ok && status == 0 ? 0 : 1;
}
