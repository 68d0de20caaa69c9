// The name resolution thread of one API command: resolves the command's host by asking the
// build's name servers (kx::build::Addresses::NameServers, in list order, up to 1500 ms
// each) directly over UDP, bypassing the system's resolver, and hands the addresses found
// to the command on the main thread.
//
// Threads: ResolveForCommand, StopThread and the destructor run on the main thread. Run
// touches only the thread's own fields and socket; the outcome reaches the main thread as a
// posted task carrying copies of the strings. The context is never dereferenced off the
// main thread, and cmd_dns_result_callback reaches the command only while the API manager
// still lists it.
//
// Lifecycle: owned by its command, created on the command's first own resolution. Each
// resolution is one run of the thread; a new request first ends the previous run. A stop
// ends the run without a result: the query waits in 100 ms steps and asks for the stop in
// between, so stopping (and so deleting) waits at most about one step.
#pragma once

#include <cstdint>
#include <string>

#include "commonlib/thread/SimpleThread.h"

class CHttpCommand;

class CDNSThread final : public CSimpleThread {
public:
    // (result code, context, domain, addresses): code 0 with the addresses joined with ";",
    // or -1 with an empty list. Runs on the main thread.
    using ResultCallback = void (*)(int32_t code, void* context, const std::string& domain,
                                    const std::string& addresses);

    CDNSThread() = default;
    // Ends a running resolution (without limit; see above) without a result.
    ~CDNSThread();

    // False, starting nothing, for a null command or a domain shorter than 3 characters.
    // Otherwise ends a previous run and starts resolving domain (UTF-8) for the command;
    // the result goes to cmd_dns_result_callback. The result of StartThread.
    bool ResolveForCommand(const std::string& domain, CHttpCommand* command);

    void Run() override;

private:
    ResultCallback m_resultCallback = nullptr;
    std::string m_domain;
    void* m_context = nullptr;
    std::string m_servers;  // taken on the main thread when a run is requested
};

// Main thread: logs the outcome and hands it to the command (OnDNSResult) if the API
// manager still lists it; a result for a command that is gone is logged and dropped.
void cmd_dns_result_callback(int32_t code, void* context, const std::string& domain,
                             const std::string& addresses);

// Main thread. The name servers the next resolutions ask: ";"-separated "a.b.c.d" or
// "a.b.c.d:port" entries. Empty (the default) means the build's NameServers. Tests point the
// resolution at a local server with it.
void SetDnsThreadNameServers(const std::string& servers);
