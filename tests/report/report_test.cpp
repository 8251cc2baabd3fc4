// pelzwick-report end to end on the sample capture: exit codes, exact
// texts on standard error, CSV headers and rows, the graph image.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kSource = PELZWICK_SOURCE_DIR;
const std::string kSample = kSource + "/samples/sample.pcap";

struct Output {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        dir = std::filesystem::temp_directory_path() /
              ("pelzwick_report_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string File(const std::string& name) const { return (dir / name).string(); }

    // Runs the command with standard output and error in files (so neither is a terminal).
    Output Run(const std::vector<std::string>& args, bool graph = false) const {
        std::vector<std::string> argv{PELZWICK_REPORT};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargs;
        for (auto& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        // Qt's and fontconfig's caches are not ours to chase under LeakSanitizer.
        if (graph) env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        std::vector<char*> cenv;
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);

        const std::string outPath = File("stdout.txt");
        const std::string errPath = File("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        Output output;
        if (posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            output.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        output.out = Slurp(outPath);
        output.err = Slurp(errPath);
        return output;
    }

    std::filesystem::path dir;
};

TEST_F(ReportTest, SampleTablesAndLossReport) {
    const Output run = Run({"--rtp-dst", "10.0.0.2:5004", "--samples", File("s.csv"), "--packets", File("p.csv"),
                            "--quiet", kSample});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const auto samples = Lines(Slurp(File("s.csv")));
    ASSERT_EQ(samples.size(), 121u);
    EXPECT_EQ(samples[0],
              "second,time,bits,ip_errors,icmp_errors,udp_errors,tcp_errors,rtp_lost,rtp_duplicated,rtp_reordered");
    // Oldest first; local time is Asia/Tokyo in the tests.
    EXPECT_EQ(samples[1].substr(0, 31), "1700000000,2023/11/15 07:13:20,");
    EXPECT_EQ(samples[120].substr(0, 31), "1700000119,2023/11/15 07:15:19,");
    const std::regex row(R"(\d+,\d{4}/\d\d/\d\d \d\d:\d\d:\d\d,\d+(,\d+){4}(,(-1|\d+)){3}|.*,,,)");
    long lost = 0, duplicated = 0, reordered = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        ASSERT_TRUE(std::regex_match(samples[i], row)) << samples[i];
        long l = 0, d = 0, r = 0;
        const auto cells = samples[i].substr(samples[i].rfind(',', samples[i].rfind(',', samples[i].rfind(',') - 1) - 1) + 1);
        if (std::sscanf(cells.c_str(), "%ld,%ld,%ld", &l, &d, &r) == 3) {
            lost += std::max(l, 0L), duplicated += std::max(d, 0L), reordered += std::max(r, 0L);
        }
    }
    EXPECT_EQ(lost, 4);
    EXPECT_EQ(duplicated, 2);
    EXPECT_EQ(reordered, 2);

    const auto packets = Lines(Slurp(File("p.csv")));
    ASSERT_EQ(packets.size(), 19999u);
    EXPECT_EQ(packets[0], "no,time,ip,icmp,udp,tcp,rtp_seq");
    const std::regex packet(R"(\d+,\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6}(,(OK|NG|Fragment|-)){4},(0x[0-9a-f]{4}|-))");
    std::size_t rtp = 0, fragments = 0, wrong = 0;
    for (std::size_t i = 1; i < packets.size(); ++i) {
        ASSERT_TRUE(std::regex_match(packets[i], packet)) << packets[i];
        ASSERT_EQ(packets[i].substr(0, packets[i].find(',')), std::to_string(i));
        rtp += packets[i].find(",0x") != std::string::npos;
        fragments += packets[i].find("Fragment") != std::string::npos;
        wrong += packets[i].find("NG") != std::string::npos;
    }
    EXPECT_EQ(rtp, 5998u);  // the stream's frames, duplicates included
    EXPECT_GT(fragments, 0u);
    EXPECT_EQ(wrong, 46u);

    // Standard output carries the loss report only: one line per lost number.
    std::size_t lossLines = 0;
    for (const std::string& line : Lines(run.out)) lossLines += line.find("0x") != std::string::npos;
    EXPECT_EQ(lossLines, 4u);
}

TEST_F(ReportTest, SummaryOnStandardErrorAndNothingOnStandardOutputWithoutAStream) {
    const Output run = Run({kSample});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "19998 frames, 120 seconds, 32674104 bits; checksum errors: IP 13, ICMP 1, UDP 1, TCP 31; "
              "RTP: lost 0, duplicated 0, reordered 0\n");
}

TEST_F(ReportTest, FilterAndIpv6Stream) {
    const Output run = Run({"--filter", "udp port 6004", "--rtp-dst", "[2001:db8:5::2]:6004", "--packets",
                            File("p.csv"), kSample});
    ASSERT_EQ(run.status, 0);
    const auto packets = Lines(Slurp(File("p.csv")));
    ASSERT_EQ(packets.size(), 3001u);  // 25 packets/s for 120 s
    for (std::size_t i = 1; i < packets.size(); ++i) ASSERT_NE(packets[i].find(",0x"), std::string::npos);
    EXPECT_NE(run.err.find("RTP: lost 0, duplicated 0, reordered 0"), std::string::npos);

    const Output bad = Run({"--filter", "no such filter", "-q", kSample});
    EXPECT_EQ(bad.status, 0);
    EXPECT_EQ(bad.err, "フィルターの書き方が間違っていますが、無視してファイルをロードします。\n");
}

TEST_F(ReportTest, RefusedFiles) {
    {
        std::ofstream(File("notes.txt")) << "not a capture\n";
        const Output run = Run({File("notes.txt")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        const auto lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 2u) << run.err;
        EXPECT_EQ(lines[0], "ファイルのフォーマットが対応していません。");
        EXPECT_FALSE(lines[1].empty());  // libpcap's reason
    }
    const Output missing = Run({File("missing.pcap")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "ファイルを開けませんでした。\n" + File("missing.pcap") + ": No such file or directory\n");
}

TEST_F(ReportTest, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // expected on the first line, after "pelzwick-report: "
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"--no-such-option", kSample}, ""},
        {{"--rtp-src", "10.0.0.1:1", "--rtp-dst", "10.0.0.2:2", kSample}, ""},
        {{"--mode", "rtp", kSample}, ""},  // graph options need --png
        {{"--rtp-dst", "10.0.0.2", kSample}, "Pelzwick NG: 送信先アドレスとポート番号に値を入力してください。"},
        {{"--rtp-dst", "10.0.0:5004", kSample}, "Pelzwick NG: 送信先アドレスとポート番号に値を入力してください。"},
        {{"--rtp-src", "10.0.0.1:65536", kSample}, "Pelzwick NG: 送信元アドレスとポート番号に値を入力してください。"},
        {{"--png", File("g.png"), "--y-range", "5:1", kSample}, "入力エラー: 最大値 > 最小値となるように入力してください。"},
        {{"--png", File("g.png"), "--y-range", "-1:5", kSample}, "入力エラー: 負の数を入力することはできません。"},
        {{"--png", File("g.png"), "--y-range", "0:1000000000000001", kSample},
         "入力エラー: 1000000000000000 以下の数値を入力してください。"},
        {{"--png", File("g.png"), "--mode", "pie", kSample}, ""},
        {{"--png", File("g.png"), "--size", "0x5", kSample}, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Output run = Run(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Usage: pelzwick-report"), std::string::npos);
        if (!c.message.empty()) {
            EXPECT_EQ(Lines(run.err).at(0), "pelzwick-report: " + c.message);
        }
    }
    EXPECT_NE(Run({"--rtp-src", "[localhost]:5004", kSample}).err.find("送信元アドレスとポート番号に値を入力してください。"),
              std::string::npos);
}

TEST_F(ReportTest, HelpDocumentsEveryOption) {
    const Output run = Run({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* option : {"--filter", "--rtp-src", "--rtp-dst", "--samples", "--packets", "--png", "--mode",
                               "--size", "--window-start", "--y-range", "--quiet", "CAPTURE", "Exit status"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
}

std::pair<unsigned, unsigned> PngSize(const std::string& bytes) {
    // Signature (8), IHDR length and type (8), then width and height big-endian.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        return (unsigned(std::uint8_t(bytes[at])) << 24) | (unsigned(std::uint8_t(bytes[at + 1])) << 16) |
               (unsigned(std::uint8_t(bytes[at + 2])) << 8) | unsigned(std::uint8_t(bytes[at + 3]));
    };
    return {be32(16), be32(20)};
}

TEST_F(ReportTest, GraphImages) {
    const Output traffic = Run({"-q", "--png", File("t.png"), kSample}, true);
    ASSERT_EQ(traffic.status, 0) << traffic.err;
    EXPECT_EQ(PngSize(Slurp(File("t.png"))), (std::pair<unsigned, unsigned>{660, 500}));

    const Output rtp = Run({"-q", "--rtp-dst", "10.0.0.2:5004", "--png", File("r.png"), "--mode", "rtp", "--size",
                            "320x200", "--window-start", "10", "--y-range", "0:5", kSample},
                           true);
    ASSERT_EQ(rtp.status, 0) << rtp.err;
    EXPECT_EQ(PngSize(Slurp(File("r.png"))), (std::pair<unsigned, unsigned>{320, 200}));
    EXPECT_NE(Slurp(File("r.png")), Slurp(File("t.png")));

    const Output unwritable = Run({"-q", "--png", File("no/such/dir/x.png"), kSample}, true);
    EXPECT_EQ(unwritable.status, 1);
}

}  // namespace
