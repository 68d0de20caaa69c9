// One version of the file, whatever the servers do between runs: the first answer's validator
// is kept in the meta file and asked for again (If-Range) on resume; a file that changed is
// fetched whole again, never mixed; a sole source without ranges starts again from byte 0;
// a meta file of an older version, without a validator, still resumes.
#include "tests/download/DownloadHarness.h"

namespace {

using dltest::kBlock;
using dltest::LastCompletion;
using dltest::Pattern;
using dltest::Ranges;
using dltest::RunningDownloadTest;
using dltest::WriteMeta;

constexpr int64_t kSize = 4 * kBlock + 777;

std::string HeaderOr(const RecordedRequest& request, const std::string& name) {
    const auto it = request.headers.find(name);
    return it == request.headers.end() ? "(none)" : it->second;
}

class FileVersionTest : public RunningDownloadTest {
protected:
    // Runs a download of `first` until more than a block is in, then cancels it: a run killed
    // half way, with its data and meta files left behind.
    void RunHalfAndCancel(const std::string& first, const FaultSpec& fault) {
        Serve("/f.bin", first);
        FaultSpec stall = fault;
        stall.stallAfter = kBlock + 5000;
        stall.stallMs = 30000;
        m_servers[0]->AddFault("/f.bin", stall, -1);
        Add("/f.bin", kSize);
        ASSERT_TRUE(platform::RunMessageLoopUntil(
            [&] { return Task() && Task()->gaps().front().start >= kBlock; }, 30000));
        CancelDownloadFile(nullptr, u"C:\\dl\\file.bin");
        m_servers[0]->ClearFaults();
        m_servers[0]->ClearRequests();
    }

    ProtoValue SavedMeta() {
        std::u16string path;
        CTaskMetaFile meta;
        EXPECT_TRUE(platform::ToWindowsPath(HostPath("dl/file.bin.nvdt.nvmt"), path));
        EXPECT_EQ(MetaLoad::kLoaded, meta.LoadFile(path));
        return meta.value();
    }
};

TEST_F(FileVersionTest, AFileChangedBetweenRunsIsFetchedWholeAgain) {
    struct Row {
        const char* name;
        FaultSpec fault;  // how the server sends its validators
        bool etag;        // the validator kept is the ETag (else Last-Modified)
    };
    const Row rows[] = {
        {"a strong ETag", FaultSpec{}, true},
        {"a weak ETag: the date is the validator", FaultSpec{.weakEtag = true}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartRow();
        const std::string oldFile = Pattern(kSize, 31);
        RunHalfAndCancel(oldFile, row.fault);
        const FileValidators old = m_servers[0]->ValidatorsOf("/f.bin");
        const std::string kept = row.etag ? old.etag : old.lastModified;
        EXPECT_EQ(Utf8ToWide(kept), SavedMeta().get(u"fv").string());

        const std::string newFile = Pattern(kSize, 32);
        Serve("/f.bin", newFile);
        for (auto& server : m_servers) {
            server->AddFault("/f.bin", row.fault, -1);
        }
        Add("/f.bin", kSize);
        ASSERT_TRUE(WaitForCompletion());
        EXPECT_EQ(0, LastCompletion()->ec);
        EXPECT_TRUE(ReadHost("dl/file.bin") == newFile) << "not the new file whole";
        const auto requests = m_servers[0]->RequestsFor("/f.bin");
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(kept, HeaderOr(requests.front(), "if-range"));
        // Every request after the new version was seen asks for that one.
        const FileValidators now = m_servers[0]->ValidatorsOf("/f.bin");
        EXPECT_EQ(row.etag ? now.etag : now.lastModified, HeaderOr(requests.back(), "if-range"));
    }
}

TEST_F(FileVersionTest, ASoleSourceWithoutRangesStartsAgainFromByteZero) {
    const std::string content = Pattern(kSize, 33);
    RunHalfAndCancel(content, FaultSpec{.ignoreRange = true});
    const ProtoValue saved = SavedMeta();
    EXPECT_EQ(1, MetaInteger(saved.get(u"nr")));
    EXPECT_NE(std::u16string::npos, MetaString(saved.get(u"nrw")).find(u"127.0.0.1"));

    // The same server, ranges or not: the bytes in the data file came without a way to tell
    // their version, so the next run fetches them all.
    m_servers[0]->AddFault("/f.bin", FaultSpec{.ignoreRange = true}, -1);
    Add("/f.bin", kSize);
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(ReadHost("dl/file.bin") == content);
    EXPECT_EQ("bytes=0-" + std::to_string(kSize - 1), Ranges(*m_servers[0], "/f.bin").at(0));
}

TEST_F(FileVersionTest, AMetaFileWithoutAValidatorStillResumesItsGaps) {
    const std::string content = Pattern(kSize, 34);
    Serve("/f.bin", content);
    std::string data = content;
    data.replace(kBlock, kSize - kBlock, std::string(kSize - kBlock, '\0'));
    std::ofstream(HostPath("dl/file.bin.nvdt"), std::ios::binary) << data;
    WriteMeta(HostPath("dl/file.bin.nvdt.nvmt"), kSize, u"hash", {{kBlock, kSize - 1}});
    Add("/f.bin", kSize);
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(ReadHost("dl/file.bin") == content);
    const auto requests = m_servers[0]->RequestsFor("/f.bin");
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("bytes=" + std::to_string(kBlock) + "-" + std::to_string(kSize - 1),
              requests[0].headers.at("range"));
    EXPECT_EQ(0u, requests[0].headers.count("if-range"));
}

}  // namespace
