#pragma once
// The servers a benchmark's server cases run on: the Firebird 3 loopback
// server (scripts/fb-server.sh env exported) and, as a second target, the
// Firebird 5 one (scripts/fb5-server.sh env exported) when it is given.

#include "support/testdb.h"

#include <cstdio>
#include <vector>

namespace quarvo::bench {

using test::ServerTarget;

// "Firebird 3 server", "Firebird 5 server": what goal lines name.
inline const char* serverLabel(ServerTarget target)
{
    return target == ServerTarget::Firebird5 ? "Firebird 5 server" : "Firebird 3 server";
}

// The targets configured here; says once which are skipped and why.
inline std::vector<ServerTarget> benchServers()
{
    std::vector<ServerTarget> targets;
    for (ServerTarget t : {ServerTarget::Firebird3, ServerTarget::Firebird5}) {
        if (test::haveTestServer(t))
            targets.push_back(t);
        else
            std::printf("(%s cases skipped: %s; export scripts/%s env)\n", serverLabel(t),
                        test::missingServerReason(t).c_str(),
                        t == ServerTarget::Firebird5 ? "fb5-server.sh" : "fb-server.sh");
    }
    std::fflush(stdout);
    return targets;
}

}  // namespace quarvo::bench
