// --help (or -?) and --version: the options a person or a packager tries first. They are
// answered before anything starts (no lock, no log, no window, no request) and end the run
// with 0. -h stays hidden mode, as the command line defines it.
#pragma once

#include <string>
#include <vector>

enum class InfoRequest {
    None,
    Help,     // --help or -?
    Version,  // --version
};

// Any argument after the program path that asks for one; the first such argument wins. None
// of them can be an option's value: values never begin with '-'.
InfoRequest FindInfoRequest(const std::vector<std::u16string>& args);

// What to print on standard output for the request.
std::string InfoText(InfoRequest request);
