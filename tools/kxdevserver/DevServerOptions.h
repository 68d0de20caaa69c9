// The command line of kxdevserver. Every listener must be a loopback address (127.0.0.0/8 or
// "localhost"); anything else is refused, so the host can never serve beyond this machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kxdevserver/FaultOption.h"

struct Listener {
    std::string address;  // dotted IPv4 in 127.0.0.0/8
    int port = 0;         // 0: any free port (see --ready-file)
    bool tls = false;
};

struct DevServerOptions {
    bool help = false;
    bool printVersion = false;             // --version alone
    std::vector<Listener> listeners;       // default: http 127.0.0.1:8080
    std::vector<std::string> scriptPaths;  // default: "/nvminiinstall.txt" and the test path
    std::string scriptFile;                // served as it stands
    std::string packageFile;               // served with ranges; the script is made from it
    std::string signKeyFile;               // private key PEM: the served script is signed
    std::string demoDir;                   // packed into the package instead
    std::string packagePath = "/nvinstaller.exe";
    std::string version = "2.1.600";
    std::string url;     // Url of the made script; default: first listener + packagePath
    std::string sslUrl;  // SSLUrl; "auto": first TLS listener + packagePath
    std::string cdnHost;
    std::string cdnMinSpeed;  // empty: no ThirdCDNMinSpeed line
    std::string statisticsPath;
    std::string downloadLogPath;
    std::vector<FaultOption> faults;
    int64_t bytesPerSecond = 0;  // per listener; 0: no cap
    std::string recordFile;
    std::string readyFile;
};

// True for a dotted IPv4 address in 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& address);

// args without the program name. False with a message in error.
bool ParseDevServerOptions(const std::vector<std::string>& args, DevServerOptions& out,
                           std::string& error);

std::string DevServerHelp();
