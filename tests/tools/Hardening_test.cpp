// Every program of the build is hardened: read from its ELF, each must be a position-independent
// executable with full RELRO (immediate binding), call the stack protector's check, use the
// FORTIFY checked functions where the build is optimised, and be compiled, every unit of it,
// with the stack protector, stack clash probes and control-flow protection (the compiler
// records its switches in each unit's debug information; Debian's C run-time files carry no
// CET marking, so the linked program cannot show the last one itself).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/RunProcess.h"

namespace {

const char* const kPrograms[] = {"app/mini_downloader", "tools/kxget/kxget", "tools/kxelog",
                                 "tools/kxdevserver/kxdevserver", "tools/kxpublish/kxpublish"};

std::string Readelf(const std::vector<std::string>& options, const std::string& program) {
    std::vector<std::string> argv{"/usr/bin/readelf", "-W"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(program);
    const ProcessOutput run = RunAndCapture(argv, {}, 60000);
    EXPECT_EQ(0, run.exitCode) << program << ": " << run.err;
    return run.out;
}

TEST(Hardening, EveryProgramCarriesTheHardeningOfADistributionBuild) {
    struct Property {
        const char* name;
        std::vector<std::string> options;  // of readelf
        const char* pattern;               // found in its output
        bool wanted;
    };
    const Property properties[] = {
        {"PIE", {"-h", "-d"}, "Position-Independent Executable[\\s\\S]*FLAGS_1\\)[^\\n]*PIE", true},
        {"RELRO", {"-l"}, "GNU_RELRO", true},
        {"BIND_NOW", {"-d"}, "\\(FLAGS\\)[^\\n]*BIND_NOW|FLAGS_1\\)[^\\n]*NOW", true},
        {"stack protector", {"--dyn-syms"}, "__stack_chk_fail", true},
        {"FORTIFY", {"--dyn-syms"}, "__[a-z0-9_]+_chk(@| )", KX_FORTIFY_EXPECTED != 0},
    };
    for (const char* relative : kPrograms) {
        const std::string program = BuiltProgram(relative);
        for (const Property& property : properties) {
            if (!property.wanted) {
                continue;  // an unoptimised build has nothing to fortify
            }
            const std::string out = Readelf(property.options, program);
            EXPECT_TRUE(std::regex_search(out, std::regex(property.pattern)))
                << relative << " lacks " << property.name;
        }
    }
}

TEST(Hardening, EveryUnitOfEveryProgramIsCompiledWithTheProtections) {
    const char* const switches[] = {"-fstack-protector-strong", "-fstack-clash-protection",
                                    "-fcf-protection"};
    // gcc's producer text: its version, then the switches.
    const std::regex producer("DW_AT_producer[^\\n]*?: (GNU [^\\n]*)");
    for (const char* relative : kPrograms) {
        const std::string out =
            Readelf({"--debug-dump=info", "--dwarf-depth=1"}, BuiltProgram(relative));
        size_t units = 0;
        for (std::sregex_iterator it(out.begin(), out.end(), producer), end; it != end; ++it) {
            const std::string compiler = (*it)[1];
            // The project's units are C++20; a sanitizer's run-time linked in is built apart.
            if (compiler.find("-std=c++20") == std::string::npos) {
                continue;
            }
            ++units;
            for (const char* option : switches) {
                EXPECT_NE(std::string::npos, compiler.find(option))
                    << relative << ": a unit compiled without " << option << ": " << compiler;
            }
        }
        EXPECT_GT(units, 0u) << relative << " has no debug information to read the switches from";
    }
}

}  // namespace
