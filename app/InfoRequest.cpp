#include "app/InfoRequest.h"

#include "ProgramIdentity.h"

InfoRequest FindInfoRequest(const std::vector<std::u16string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == u"--help" || args[i] == u"-?")
            return InfoRequest::Help;
        if (args[i] == u"--version")
            return InfoRequest::Version;
    }
    return InfoRequest::None;
}

std::string InfoText(InfoRequest request) {
    const std::string version = std::string("mini_downloader ") + kx::program::kVersion + "\n";
    if (request == InfoRequest::Version)
        return version;
    if (request == InfoRequest::None)
        return {};
    return version +
           "usage: mini_downloader [options]\n"
           "Installs the Norvo game platform: fetches the update script, downloads and checks\n"
           "the platform installer, runs it and starts the launcher, in its window unless -h\n"
           "is given.\n"
           "\n"
           "  -h, --hide        hidden mode: no window and no boxes, the install starts at once\n"
           "  -i, --id ID       game id (instead of the build's)\n"
           "  -r, --run 0       do not start the launcher after the install\n"
           "  -p, --path PATH   install folder for hidden mode: a host path (/home/me/Games) or\n"
           "                    C:\\Games\\Norvo (C: is the home folder)\n"
           "  -k, --kx          side by side: a second copy next to an installed launcher\n"
           "  --help, -?        this text\n"
           "  --version         the name and version\n"
           "\n"
           "Exit codes: 0 installed (or current) and the launcher started, 1 ended before the\n"
           "end, 2 no update script, 3 download failed, 4 installer damaged, 5 no usable\n"
           "install folder, 6 installer not started, 7 another instance is running, 8\n"
           "installed but the launcher not started.\n";
}
