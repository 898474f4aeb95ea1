//
// The metrics module's one exported function.
//

#include "instruments/ServedMetrics.h"

#include "metrics/DispatchMetrics.h"
#include "metrics/MetricsEndpoint.h"
#include "metrics/RunGauges.h"

#include <exception>

using namespace std;
using namespace Tavix;

namespace
{

// Ties the endpoint to the two objects that feed its registry and hands them out through one C
// function. The endpoint is built first, because the others register their metrics in its
// registry; both are shared, so a holder may keep them after Served is gone.
class Served : public ServedMetrics
{
public:
    explicit Served(const MetricsSettings& settings) :
        endpoint_(settings),
        figures_(make_shared<DispatchMetrics>(endpoint_.Registry())),
        gauges_(make_shared<RunGauges>(endpoint_.Registry()))
    {
    }

    virtual shared_ptr<ServerFigures> Figures() const { return figures_; }
    virtual RunObserverPtr Gauges() const { return gauges_; }
    virtual string Url() const { return endpoint_.Url(); }
    virtual int Port() const { return endpoint_.Port(); }

private:
    MetricsEndpoint endpoint_;
    const shared_ptr<DispatchMetrics> figures_;
    const shared_ptr<RunGauges> gauges_;
};

}

// The C linkage keeps the name unmangled, so it can be looked up as written. A failure comes back
// as null with its text in *error, which is left alone on success. The object is the caller's to
// delete.
extern "C" __attribute__((visibility("default"))) ServedMetrics*
TavixServeMetrics(const MetricsSettings* settings, string* error)
{
    try
    {
        return new Served(*settings);
    }
    catch (const exception& ex)
    {
        *error = ex.what();
        return nullptr;
    }
}
