//
// The process figures every Prometheus client exports, under their standard names: CPU time,
// memory, file descriptors, start time. Read from /proc at each scrape.
//

#ifndef TAVIX_PROCESS_METRICS_H
#define TAVIX_PROCESS_METRICS_H

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <vector>

namespace Tavix
{

class ProcessMetrics : public prometheus::Collectable
{
public:
    // A figure the system does not give (no /proc) is left out, the others are still there.
    virtual std::vector<prometheus::MetricFamily> Collect() const;
};

}

#endif
