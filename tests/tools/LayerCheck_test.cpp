// The build's include check (cmake/check_layers.py): on a small tree of three targets, each
// row adds one include and says whether the check lets it pass; then the repository itself,
// judged by the table of this build, passes as it is and fails once commonlib/ includes app/
// or ui/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Runs the Python checker as a process and judges it by exit code, error text and the file it
// leaves on success. The small tree is built anew for each row and given one more include, so each
// verdict has a single cause. The repository is copied before it is altered, and the copy must
// pass first, so that the failure afterwards comes from the added lines.
const std::string kSource = std::string(KX_DEMO_DIR) + "/..";
// The checker is taken from the source tree even when the tree it judges is a temporary copy,
// which holds no Python files.
const std::string kChecker = kSource + "/cmake/check_layers.py";

// Creates missing folders and replaces a file that is already there.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

void Append(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::app) << text;
}

// The table is passed apart from the root, because the repository test judges a copied tree by the
// build's own table. The third path is the file the checker leaves when all is well.
ProcessOutput Check(const std::string& table, const std::string& root,
                    const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", kChecker, table, root,
                                     root + "/layers.checked"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunAndCapture(argv, {}, 60000);
}

// low <- mid <- top, mid linking low through a generator expression as CMake writes a
// private dependency of a static library; loose/ is a folder of no target, tests/ holds two
// test targets and fuzz/ a fuzz target.
void MakeTree(const std::string& root) {
    // The three columns are separated by tabs: target, source, and the targets it links, separated
    // by commas. SomeVendor::lib has no line of its own, and the tree must still pass with it.
    Write(root + "/layers.txt",
          "low\tlow/Low.cpp\t\n"
          "mid\tmid/Mid.cpp\t$<LINK_ONLY:low>\n"
          "top\ttop/Top.cpp\tmid,SomeVendor::lib\n"
          "test_a\ttests/a/A_test.cpp\ttop\n"
          "test_b\ttests/b/B_test.cpp\ttop\n"
          "fuzz_a\tfuzz/fuzz_a.cpp\ttop\n");
    // Both files of a pair get one line each. The messages expected below contain line numbers, so
    // adding a line here shifts them.
    for (const char* name : {"low/Low", "mid/Mid", "top/Top"}) {
        Write(root + "/" + name + ".h", "#pragma once\n");
        Write(root + "/" + name + ".cpp", std::string("#include \"") + name + ".h\"\n");
    }
    // Near.h, of mid, reached from mid and from top.
    Write(root + "/mid/Near.h", "#pragma once\n#include \"low/Low.h\"\n");
    Append(root + "/mid/Mid.cpp", "#include \"mid/Near.h\"\n");
    Append(root + "/top/Top.cpp", "#include \"mid/Near.h\"\n");
    // No line of the table names a source in loose/, so the folder belongs to no target.
    Write(root + "/loose/Loose.h", "#pragma once\n");
    Write(root + "/tests/a/A_test.cpp", "#include \"top/Top.h\"\n");
    Write(root + "/tests/b/Harness.h", "#pragma once\n");
    Write(root + "/tests/b/B_test.cpp", "#include \"tests/b/Harness.h\"\n");
    Write(root + "/fuzz/fuzz_a.cpp", "#include \"top/Top.h\"\n");
}

TEST(LayerCheck, FailsOnEveryIncludeOfAFolderATargetDoesNotLink) {
    const struct {
        const char* name;
        const char* file;
        const char* line;
        // Each --open names a top folder. The rows show that its targets may then use other open
        // folders, but not a folder that is closed.
        std::vector<std::string> options;
        int exitCode;
        const char* words;
    } rows[] = {
        {"the tree as made", "low/Low.cpp", "", {}, 0, ""},
        {"a folder reached through the links, a system header, a generated one",
         "top/Top.cpp",
         "#include \"low/Low.h\"\n#include <vector>\n#include \"BuildSettings.h\"\n",
         {},
         0,
         ""},
        {"a layer includes the one above it",
         "low/Low.cpp",
         "#include \"mid/Mid.h\"\n",
         {},
         1,
         "low/Low.cpp:2: includes mid/Mid.h (folder mid/ of mid), which low does not link"},
        {"a folder of no target",
         "top/Top.cpp",
         "#include \"loose/Loose.h\"\n",
         {},
         1,
         "top/Top.cpp:3: includes loose/Loose.h (folder loose/ of no target), which top does "
         "not link"},
        {"a header of a folder that is missing",
         "mid/Mid.cpp",
         "#include \"top/Gone.h\"\n",
         {},
         1,
         "includes top/Gone.h (folder top/ of top), which mid does not link"},
        {"a path up from the including file",
         "low/Low.cpp",
         "#include \"../top/Top.h\"\n",
         {},
         1,
         "includes ../top/Top.h (folder top/ of top), which low does not link"},
        {"angle brackets",
         "low/Low.cpp",
         "#include <top/Top.h>\n",
         {},
         1,
         "includes top/Top.h (folder top/ of top), which low does not link"},
        {"a header nothing compiles yet",
         "low/Extra.h",
         "#include \"top/Top.h\"\n",
         {},
         1,
         "low/Extra.h:1: includes top/Top.h (folder top/ of top), which low does not link"},
        {"a header judged by its own folder's target, not by the one above that reaches it",
         "mid/Near.h",
         "#include \"loose/Loose.h\"\n",
         {},
         1,
         "mid/Near.h:3: includes loose/Loose.h (folder loose/ of no target), which mid does not "
         "link\n"},
        {"one test's harness in another, tests not open",
         "tests/a/A_test.cpp",
         "#include \"tests/b/Harness.h\"\n",
         {},
         1,
         "includes tests/b/Harness.h (folder tests/b/ of test_b), which test_a does not link"},
        {"one test's harness in another, tests open",
         "tests/a/A_test.cpp",
         "#include \"tests/b/Harness.h\"\n",
         {"--open", "tests"},
         0,
         ""},
        {"a fuzz target uses a test's harness, both open",
         "fuzz/fuzz_a.cpp",
         "#include \"tests/b/Harness.h\"\n",
         {"--open", "tests", "--open", "fuzz"},
         0,
         ""},
        {"a fuzz target uses a test's harness, only tests open",
         "fuzz/fuzz_a.cpp",
         "#include \"tests/b/Harness.h\"\n",
         {"--open", "tests"},
         1,
         "which fuzz_a does not link"},
        {"open folders open only one another",
         "tests/a/A_test.cpp",
         "#include \"loose/Loose.h\"\n",
         {"--open", "tests", "--open", "fuzz"},
         1,
         "which test_a does not link"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new directory for each row keeps the includes from piling up and leaves no
        // layers.checked behind from a row that passed.
        TempDir dir;
        MakeTree(dir.path());
        Append(dir.path() + "/" + row.file, row.line);
        const ProcessOutput run = Check(dir.path() + "/layers.txt", dir.path(), row.options);
        EXPECT_EQ(row.exitCode, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(row.words)) << run.err;
        // The file must exist exactly when the check passes. If a failed check left it, a build
        // that takes it as its result could count the check as done.
        EXPECT_EQ(row.exitCode == 0, fs::exists(dir.path() + "/layers.checked"));
    }
}

// The repository's code files, nothing else, copied into root.
void CopyRepository(const std::string& root) {
    for (const char* top :
         {"app", "bench", "cmake", "commonlib", "fuzz", "platform", "tests", "tools", "ui"}) {
        const fs::path source = fs::canonical(kSource);
        for (const auto& entry : fs::recursive_directory_iterator(source / top)) {
            // Cutting the source prefix keeps the layout: ui/Window.h of the repository becomes
            // ui/Window.h under root, and the relative paths in the table still fit.
            const fs::path to = root / entry.path().lexically_relative(source);
            const std::string ext = entry.path().extension().string();
            if (entry.is_directory()) {
                fs::create_directories(to);
            } else if (ext == ".h" || ext == ".c" || ext == ".cpp") {
                fs::create_directories(to.parent_path());
                // copy_file without options fails on an existing target, so root has to start out
                // empty.
                fs::copy_file(entry.path(), to);
            }
        }
    }
}

TEST(LayerCheck, TheRepositoryFailsOnceCommonlibIncludesTheApplicationOrTheWindow) {
    const std::string table = BuiltProgram("layers.txt");
    ASSERT_TRUE(fs::exists(table)) << table;
    TempDir dir;
    CopyRepository(dir.path());
    const ProcessOutput clean = Check(table, dir.path(), {"--open", "tests", "--open", "fuzz"});
    // Stops here if the untouched copy fails, since an error already present would make the second
    // verdict meaningless.
    ASSERT_EQ(0, clean.exitCode) << clean.err;

    // Three targets get one forbidden include each, two in source files and one in a header. The
    // files are only read by the checker, never compiled, so the additions need not build.
    Append(dir.path() + "/commonlib/http/HttpMgr.cpp", "#include \"app/MainDlg/MainDlg.h\"\n");
    Append(dir.path() + "/commonlib/download/DownloadService.h", "#include \"ui/Window.h\"\n");
    Append(dir.path() + "/commonlib/delta/ChunkMap.cpp", "#include \"app/Updater/Updater.h\"\n");
    // The options are those of the first run, so only the added lines can change the verdict. One
    // run must report all three, which shows that the checker does not stop at the first.
    const ProcessOutput broken = Check(table, dir.path(), {"--open", "tests", "--open", "fuzz"});
    EXPECT_EQ(1, broken.exitCode) << broken.err;
    // File name and message are looked for separately because the line number between them changes
    // whenever these files grow or shrink.
    for (const char* words :
         {"commonlib/http/HttpMgr.cpp:", "includes app/MainDlg/MainDlg.h (folder app/MainDlg/ of",
          "which kxhttp does not link", "commonlib/download/DownloadService.h:",
          "includes ui/Window.h (folder ui/ of kxui), which kxdownload does not link",
          "commonlib/delta/ChunkMap.cpp:",
          "includes app/Updater/Updater.h (folder app/Updater/ of kxupdater), which kxdelta "
          "does not link"}) {
        EXPECT_NE(std::string::npos, broken.err.find(words)) << words << "\n" << broken.err;
    }
}

}  // namespace
