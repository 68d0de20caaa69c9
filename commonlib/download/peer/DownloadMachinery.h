// DownloadMachinery: what a download's sources run on, the download engine's request scheduler
// and its transfer workers. The download service makes them (InitDownloadEngine), lends this
// one object to every task it starts, which hands it to its sources, and takes them down
// (UninitDownloadEngine). The object outlives every task; while the engine is down it holds
// none, and a source asked to start then does not.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <vector>

class CCurlWorkshop;
class CHttpMgr;

struct DownloadMachinery {
    CHttpMgr* scheduler = nullptr;
    std::vector<CCurlWorkshop*> workshops;
    size_t lastWorkshop = 0;

    // The workers in turn: a source keeps the one it was given, so its connection is reused
    // run after run, and the sources of a download share the machine's cores. Null when there
    // are none.
    CCurlWorkshop* NextWorkshop() {
        if (workshops.empty()) {
            return nullptr;
        }
        lastWorkshop = (lastWorkshop + 1) % workshops.size();
        return workshops[lastWorkshop];
    }
};
