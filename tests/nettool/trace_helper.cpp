// Runs one trace route to argv[1] and prints "<return value>\n<report>".
#include <cstdio>
#include <string>

#include "commonlib/nettool/TraceRoute.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kx_trace_helper <host>\n");
        return 2;
    }
    std::string report;
    const int result = TraceRoute(report, argv[1], NeverStop());
    std::printf("%d\n%s", result, report.c_str());
    return 0;
}
