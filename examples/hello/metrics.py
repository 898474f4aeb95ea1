#!/usr/bin/python3
"""Reads a server's IceMX metrics through its admin endpoint and prints one map of a view.

    metrics.py "<instance>/admin:tcp -h 127.0.0.1 -p <admin port>" [view] [map]

The server enables the admin endpoint (Ice.Admin.Endpoints, Ice.Admin.InstanceName) and a
metrics view, for example IceMX.Metrics.Debug.GroupBy=operation. Prints one line per entry
of the map (Dispatch by default) of the view (Debug by default):

    <id> total=<calls> current=<in progress> failures=<failed>

and nothing else, so a script can read it. With no view of that name it lists the views.
"""

import sys

import Ice
import IceMX


def main(argv):
    if len(argv) < 2 or len(argv) > 4:
        print(__doc__, file=sys.stderr)
        return 2
    view = argv[2] if len(argv) > 2 else "Debug"
    map_name = argv[3] if len(argv) > 3 else "Dispatch"
    with Ice.initialize() as communicator:
        admin = communicator.stringToProxy(argv[1]).ice_timeout(10000)
        metrics = IceMX.MetricsAdminPrx.checkedCast(admin, "Metrics")
        if metrics is None:
            print("%s has no Metrics facet" % argv[1], file=sys.stderr)
            return 1
        enabled, disabled = metrics.getMetricsViewNames()
        if view not in enabled:
            print("no enabled view %r: enabled %s, disabled %s" % (view, enabled, disabled), file=sys.stderr)
            return 1
        maps, _ = metrics.getMetricsView(view)
        for entry in maps.get(map_name, []):
            print("%s total=%d current=%d failures=%d" % (entry.id, entry.total, entry.current, entry.failures))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Ice.LocalException as ex:
        print("cannot read the metrics: %s" % ex, file=sys.stderr)
        sys.exit(1)
