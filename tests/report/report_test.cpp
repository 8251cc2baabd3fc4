// pelzwick-report end to end on the sample capture: exit codes, exact
// texts on standard error, CSV headers and rows, the graph image.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

#include "report/report_environment.h"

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

unsigned Cores() { return std::max(1U, std::thread::hardware_concurrency()); }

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
    // `command`: false when args[0] is the program to start (a wrapper of the command).
    Output Run(const std::vector<std::string>& args, bool graph = false, bool command = true) const {
        std::vector<std::string> argv;
        if (command) argv.push_back(PELZWICK_REPORT);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargs;
        for (auto& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        pelzwick::test::ReportEnvironment env(language);
        // Qt's and fontconfig's caches are not ours to chase under LeakSanitizer.
        if (graph) env.Add("ASAN_OPTIONS=detect_leaks=0");

        const std::string outPath = File("stdout.txt");
        const std::string errPath = File("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        Output output;
        if (posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), env.Get()) == 0) {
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
    // What decides the language of the messages; the texts below are English.
    std::vector<std::string> language{"PELZWICK_LANG=en"};
};

TEST_F(ReportTest, SampleTablesAndLossReport) {
    const Output run = Run({"--rtp-dst", "10.0.0.2:5004", "--samples", File("s.csv"), "--packets", File("p.csv"),
                            "--quiet", kSample});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const auto samples = Lines(Slurp(File("s.csv")));
    ASSERT_EQ(samples.size(), 121u);
    EXPECT_EQ(samples[0],
              "second,time,bits,ip_errors,icmp_errors,udp_errors,tcp_errors,rtp_lost,rtp_duplicated,rtp_reordered,"
              "rtp_jitter_ms,rtp_max_delta_ms,drops,if_drops,program_drops,peak_bps");
    // Oldest first; local time is Asia/Tokyo in the tests.
    EXPECT_EQ(samples[1].substr(0, 31), "1700000000,2023/11/15 07:13:20,");
    EXPECT_EQ(samples[120].substr(0, 31), "1700000119,2023/11/15 07:15:19,");
    // A file has no drop counts: their three cells stay empty; the peak rate
    // of a second is never below its mean rate.
    const std::regex row(
        R"(\d+,\d{4}/\d\d/\d\d \d\d:\d\d:\d\d,\d+(,\d+){4}((,(-1|\d+)){3}(,\d+\.\d{3}){2}|(,(-1|\d+)){3},,|,,,,,),,,,\d+)");
    long lost = 0, duplicated = 0, reordered = 0;
    double maxJitter = 0, maxDelta = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        ASSERT_TRUE(std::regex_match(samples[i], row)) << samples[i];
        const std::size_t peakCell = samples[i].rfind(',');
        const long long bits = std::stoll(samples[i].substr(31, samples[i].find(',', 31) - 31));
        EXPECT_GE(std::stoll(samples[i].substr(peakCell + 1)), bits) << samples[i];
        long l = 0, d = 0, r = 0;
        double j = 0, m = 0;
        const std::string rtp = samples[i].substr(0, peakCell - 3);
        std::size_t cells = rtp.size();
        for (int k = 0; k < 5; ++k) cells = rtp.rfind(',', cells - 1);
        if (std::sscanf(rtp.c_str() + cells, ",%ld,%ld,%ld,%lf,%lf", &l, &d, &r, &j, &m) == 5) {
            lost += std::max(l, 0L), duplicated += std::max(d, 0L), reordered += std::max(r, 0L);
            maxJitter = std::max(maxJitter, j), maxDelta = std::max(maxDelta, m);
        }
    }
    // The stream's own per-second figures reach what the stream list (and
    // tshark's RTP stream statistics) report for the whole stream.
    EXPECT_EQ(maxDelta, 40.317);
    EXPECT_GT(maxJitter, 0.1);
    EXPECT_LE(maxJitter, 4.847);
    EXPECT_EQ(lost, 4);
    EXPECT_EQ(duplicated, 2);
    EXPECT_EQ(reordered, 2);

    const auto packets = Lines(Slurp(File("p.csv")));
    ASSERT_EQ(packets.size(), 19999u);
    EXPECT_EQ(packets[0], "no,time,ip,icmp,udp,tcp,rtp_seq,epoch");
    const std::regex packet(
        R"(\d+,\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.(\d{6})(,(OK|NG|Fragment|-)){4},(0x[0-9a-f]{4}|-),\d+\.(\d{6}))");
    // The epoch column is UTC whatever the zone of the time column (Asia/Tokyo here).
    EXPECT_EQ(packets[1], "1,2023/11/15 07:13:20.000222,-,-,OK,-,-,1700000000.000222");
    std::size_t rtp = 0, fragments = 0, wrong = 0;
    for (std::size_t i = 1; i < packets.size(); ++i) {
        std::smatch cells;
        ASSERT_TRUE(std::regex_match(packets[i], cells, packet)) << packets[i];
        ASSERT_EQ(cells[1], cells[5]) << packets[i];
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

// The smallest packet memory keeps two blocks of packets: the samples and
// the loss report are those of an unbounded run, the packets table lists the
// kept packets under their numbers in the run and standard error says so.
// --samples-format openmetrics: promtool imports the run into a TSDB, and
// what it reads back is the samples table's seconds in the metrics' units,
// stamped with each second's end, under the names and labels of /metrics.
// The command ends once its outputs are written; the helper that holds its
// memory for the system to take back holds none of its files (a reader of
// the command's output sees the end with the command's) and ends after it.
TEST_F(ReportTest, EndsWithItsOutputsAndTheHelperOfItsMemoryEndsAfterIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer builds end the command as usual";
#endif
    // The command's orphans come to this process.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::vector<std::string> argv{PELZWICK_REPORT, "--quiet", "--samples", "-", kSample};
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pelzwick::test::ReportEnvironment env(language);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), env.Get()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string samples;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) samples.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Lines(samples).size(), 121u);
    // The helper: the one other process to end here, ended by the signal its
    // parent's end sends it (or on its own, when the parent was gone first).
    pid_t helper = 0;
    for (int i = 0; i < 1000 && helper == 0; ++i) {
        helper = waitpid(-1, &status, WNOHANG);
        if (helper == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    ASSERT_GT(helper, 0);
    EXPECT_NE(helper, pid);
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << status;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);  // nothing else was left
}

TEST_F(ReportTest, OpenMetricsHistoryImportsIntoPrometheus) {
    ASSERT_EQ(std::system("command -v promtool >/dev/null"), 0) << "promtool (Debian's prometheus) is needed";
    const Output csv = Run({"--rtp-dst", "10.0.0.2:5004", "--samples", File("s.csv"), "--quiet", kSample});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const Output om = Run({"--rtp-dst", "10.0.0.2:5004", "--samples-format", "openmetrics", "--samples",
                           File("s.om"), "--quiet", kSample});
    ASSERT_EQ(om.status, 0) << om.err;
    const std::string text = Slurp(File("s.om"));
    EXPECT_NE(text.find("# TYPE pelzwick_bytes counter\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n");
    const std::string tsdb = File("tsdb");
    const std::string command = "promtool tsdb create-blocks-from openmetrics '" + File("s.om") + "' '" + tsdb +
                                "' >/dev/null && mkdir -p '" + tsdb + "/wal' && promtool tsdb dump '" + tsdb +
                                "' > '" + File("dump.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // {__name__="pelzwick_bytes_total", interface="sample"} 4084263 1700000120000
    std::map<std::string, std::map<std::int64_t, double>> values;
    const std::regex line(R"re(\{__name__="([a-z_]+)", (.*)\} (\S+) (\d+))re");
    for (const std::string& row : Lines(Slurp(File("dump.txt")))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(row, m, line)) << row;
        values[m[1].str() + "{" + m[2].str() + "}"][std::stoll(m[4].str()) / 1000] = std::stod(m[3].str());
    }
    const auto samples = Lines(Slurp(File("s.csv")));
    ASSERT_EQ(samples.size(), 121u);
    std::int64_t bits = 0, tcp = 0, lost = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        std::vector<std::string> cells;
        std::stringstream row(samples[i]);
        for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
        cells.resize(16);
        const std::int64_t end = std::stoll(cells[0]) + 1;
        SCOPED_TRACE(samples[i]);
        bits += std::stoll(cells[2]);
        tcp += std::stoll(cells[6]);
        lost += cells[7].empty() ? 0 : std::max<std::int64_t>(std::stoll(cells[7]), 0);
        EXPECT_EQ(values["pelzwick_bytes_per_second{interface=\"sample\"}"][end], std::stoll(cells[2]) / 8);
        EXPECT_EQ(values["pelzwick_bytes_total{interface=\"sample\"}"][end], bits / 8);
        EXPECT_EQ(values["pelzwick_checksum_errors_total{interface=\"sample\", layer=\"tcp\"}"][end], tcp);
        EXPECT_EQ(values["pelzwick_rtp_lost_total{interface=\"sample\"}"][end], lost);
        EXPECT_EQ(values["pelzwick_peak_bytes_per_second{interface=\"sample\"}"][end], std::stoll(cells[15]) / 8);
        if (!cells[10].empty()) {
            EXPECT_NEAR(values["pelzwick_rtp_jitter_seconds{interface=\"sample\"}"][end], std::stod(cells[10]) / 1000,
                        0.0000005);
        }
    }
    EXPECT_EQ(lost, 4);
    EXPECT_EQ(tcp, 31);
    // The interface label: the option, else the file's name without its ring part.
    std::filesystem::copy_file(kSample, File("eth1_00007_20231114221320.pcap"));
    for (const auto& [args, label] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{File("eth1_00007_20231114221320.pcap")}, "eth1"},
             {{"--metrics-interface", "br-lan", kSample}, "br-lan"}}) {
        std::vector<std::string> all = {"--samples-format", "openmetrics", "--samples", File("l.om"), "--quiet"};
        all.insert(all.end(), args.begin(), args.end());
        ASSERT_EQ(Run(all).status, 0);
        EXPECT_NE(Slurp(File("l.om")).find("pelzwick_bytes_total{interface=\"" + label + "\"} "), std::string::npos);
    }
}

TEST_F(ReportTest, PacketMemoryKeepsTheNewestPackets) {
    const Output full = Run({"-q", "--rtp-dst", "10.0.0.2:5004", "--samples", File("s.csv"), "--packets",
                             File("p.csv"), kSample});
    const Output small = Run({"-q", "--packet-memory", "1K", "--rtp-dst", "10.0.0.2:5004", "--samples",
                              File("s1.csv"), "--packets", File("p1.csv"), kSample});
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(small.out, full.out);
    EXPECT_EQ(Slurp(File("s1.csv")), Slurp(File("s.csv")));
    const auto all = Lines(Slurp(File("p.csv")));
    const auto kept = Lines(Slurp(File("p1.csv")));
    ASSERT_EQ(all.size(), 19999u);
    ASSERT_EQ(kept.size(), 1 + 19998u - 12288u);  // three blocks of 4096 dropped, one and a part kept
    EXPECT_EQ(kept[0], all[0]);
    EXPECT_TRUE(std::equal(kept.begin() + 1, kept.end(), all.end() - static_cast<std::ptrdiff_t>(kept.size() - 1)));
    EXPECT_EQ(kept[1].substr(0, 6), "12289,");
    EXPECT_EQ(small.err,
              "pelzwick-report: --packets: the first 12288 packets of the run were dropped to stay within "
              "--packet-memory; the table lists packets 12289 to 19998\n");
}

TEST_F(ReportTest, RtpStreamList) {
    const Output text = Run({"--list-rtp-streams", kSample});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out,
              "src            src_port  dst            dst_port  ssrc        payload_type  packets  lost  duplicated  "
              "reordered  restarts  max_delta_ms  mean_jitter_ms  max_jitter_ms  first_time           last_time\n"
              "10.0.0.1          40000  10.0.0.2           5004  0x89025cc1             0     5998     4           2  "
              "        2         0        40.317           0.160          4.847  2023/11/15 07:13:20  "
              "2023/11/15 07:15:19\n"
              "2001:db8:5::1     41000  2001:db8:5::2      6004  0x6abc8eff             0     3000     0           0  "
              "        0         0        40.388          19.900         20.015  2023/11/15 07:13:20  "
              "2023/11/15 07:15:19\n");

    const Output csv = Run({"--list-rtp-streams", "--list-format", "csv", kSample});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "src,src_port,dst,dst_port,ssrc,payload_type,packets,lost,duplicated,reordered,restarts,max_delta_ms,"
              "mean_jitter_ms,max_jitter_ms,first_time,last_time\n"
              "10.0.0.1,40000,10.0.0.2,5004,0x89025cc1,0,5998,4,2,2,0,40.317,0.160,4.847,2023/11/15 07:13:20,"
              "2023/11/15 07:15:19\n"
              "2001:db8:5::1,41000,2001:db8:5::2,6004,0x6abc8eff,0,3000,0,0,0,0,40.388,19.900,20.015,"
              "2023/11/15 07:13:20,2023/11/15 07:15:19\n");

    // The same keys in JSON; --filter applies; a clock rate for dynamic types
    // changes nothing for these static-type streams.
    const Output json = Run({"--list-rtp-streams", "--list-format", "json", "--filter", "udp port 6004",
                             "--rtp-clock-rate", "16000", kSample});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out,
              "[\n {\"src\": \"2001:db8:5::1\", \"src_port\": 41000, \"dst\": \"2001:db8:5::2\", \"dst_port\": 6004, "
              "\"ssrc\": \"0x6abc8eff\", \"payload_type\": 0, \"packets\": 3000, \"lost\": 0, \"duplicated\": 0, "
              "\"reordered\": 0, \"restarts\": 0, \"max_delta_ms\": 40.388, \"mean_jitter_ms\": 19.900, \"max_jitter_ms\": 20.015, "
              "\"first_time\": \"2023/11/15 07:13:20\", \"last_time\": \"2023/11/15 07:15:19\"}\n]\n");

    const Output none = Run({"--list-rtp-streams", "--list-format", "json", "--filter", "tcp", kSample});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "[]\n");

    EXPECT_EQ(Run({"--list-rtp-streams", "--list-format", "xml", kSample}).status, 2);
    EXPECT_EQ(Run({"--list-rtp-streams", "--samples", File("s.csv"), kSample}).status, 2);
    EXPECT_EQ(Run({"--list-rtp-streams", "--rtp-clock-rate", "0", kSample}).status, 2);
    EXPECT_EQ(Run({"--list-format", "csv", kSample}).status, 2);
    EXPECT_EQ(Run({"--list-rtp-streams", File("missing.pcap")}).status, 1);
}

TEST_F(ReportTest, SummaryOnStandardErrorAndNothingOnStandardOutputWithoutAStream) {
    const Output run = Run({kSample});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "19998 frames, 120 seconds, 32674104 bits; checksum errors: IP 13, ICMP 1, UDP 1, TCP 31; "
              "RTP: lost 0, duplicated 0, reordered 0, restarts 0\n");
}

TEST_F(ReportTest, FilterAndIpv6Stream) {
    const Output run = Run({"--filter", "udp port 6004", "--rtp-dst", "[2001:db8:5::2]:6004", "--packets",
                            File("p.csv"), kSample});
    ASSERT_EQ(run.status, 0);
    const auto packets = Lines(Slurp(File("p.csv")));
    ASSERT_EQ(packets.size(), 3001u);  // 25 packets/s for 120 s
    for (std::size_t i = 1; i < packets.size(); ++i) ASSERT_NE(packets[i].find(",0x"), std::string::npos);
    EXPECT_NE(run.err.find("RTP: lost 0, duplicated 0, reordered 0, restarts 0"), std::string::npos);
}

TEST_F(ReportTest, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // expected at the start of the first line, after "pelzwick-report: "
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"--no-such-option", kSample}, ""},
        {{"--rtp-src", "10.0.0.1:1", "--rtp-dst", "10.0.0.2:2", kSample}, ""},
        {{"--mode", "rtp", kSample}, ""},  // graph options need --png
        {{"--rtp-dst", "10.0.0.2", kSample}, "--rtp-dst: expected ADDR:PORT"},
        {{"--rtp-dst", "10.0.0:5004", kSample}, "--rtp-dst: expected ADDR:PORT"},
        {{"--rtp-src", "10.0.0.1:65536", kSample}, "--rtp-src: expected ADDR:PORT"},
        {{"--rtp-src", "[localhost]:5004", kSample}, "--rtp-src: expected ADDR:PORT"},
        {{"--png", File("g.png"), "--y-range", "5:1", kSample}, "--y-range: expected MIN:MAX"},
        {{"--png", File("g.png"), "--y-range", "-1:5", kSample}, "--y-range: expected MIN:MAX"},
        {{"--png", File("g.png"), "--y-range", "0:1000000000000001", kSample}, "--y-range: expected MIN:MAX"},
        {{"--png", File("g.png"), "--y-range", "0.8:0.2", kSample}, "--y-range: expected MIN:MAX"},
        {{"--png", File("g.png"), "--y-range", "0.5:0.5", kSample}, "--y-range: expected MIN:MAX"},
        {{"--png", File("g.png"), "--y-range", "0..1:2", kSample}, "--y-range: expected MIN:MAX"},
        {{"--png", File("g.png"), "--y-range", ".:2", kSample}, "--y-range: expected MIN:MAX"},
        {{"--png", File("g.png"), "--y-range", "0:1e3", kSample}, "--y-range: expected MIN:MAX"},
        {{"--png", File("g.png"), "--y-range", "0:inf", kSample}, "--y-range: expected MIN:MAX"},
        {{"--png", File("g.png"), "--mode", "pie", kSample}, "--mode: "},
        {{"--png", File("g.png"), "--size", "0x5", kSample}, "--size: expected WIDTHxHEIGHT"},
        {{"--packet-memory", "12X", kSample}, "--packet-memory '12X': a size in bytes"},
        {{"--packet-memory", "0", kSample}, "--packet-memory '0': a size in bytes"},
        {{"--packet-memory", "", kSample}, "--packet-memory '': a size in bytes"},
        // At most one thread per core, and the limit is said.
        {{"--threads", std::to_string(Cores() + 1), kSample},
         "--threads: expected a whole number from 1 to " + std::to_string(Cores()) + ", not"},
        {{"--threads", "0", kSample}, "--threads: expected a whole number from 1 to"},
        // --file-set takes a file of a ring; the stream list reads one file.
        {{"--file-set", kSample}, "--file-set " + kSample + ": not a file of a ring of save files"},
        {{"--list-rtp-streams", kSample, kSample}, "--list-rtp-streams reads one CAPTURE file"},
        {{"-f", "udp", "-r", kSample, "port", "6004"}, "the filter is given twice"},
        {{"-r", kSample, "udp", "portt", "6004"}, "--filter"},  // libpcap's reason follows
        // Standard output holds one thing.
        {{"-i", "lo", "-w", "-", "--rtp-dst", "10.0.0.2:5004"}, "standard output carries the RTP loss report"},
        {{"-i", "lo", "-w", "-", "--ring-size", "1"}, "--save -: standard output cannot be split"},
        {{"-i", "lo", "-s", "63"}, "--snaplen: "},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Output run = Run(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Usage: pelzwick-report"), std::string::npos);
        EXPECT_EQ(Lines(run.err).at(0).rfind("pelzwick-report: " + c.message, 0), 0u) << run.err;
    }
}

// Each row: an invocation that must fail, its exit status, a fragment of its
// first message line, and what must hold of the files afterwards. The input
// capture is a copy of the sample whose bytes must never change.
TEST_F(ReportTest, FailuresAreSaidAndLoseNothing) {
    const std::string input = File("in.pcap");
    std::filesystem::copy_file(kSample, input);
    const std::string original = Slurp(input);
    std::filesystem::create_symlink(input, File("link.pcap"));
    std::filesystem::create_directory(File("dir"));
    std::ofstream(File("notes.txt")) << "not a capture\n";
    std::ofstream(File("old.csv")) << "an older complete table\n";

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;              // fragment of the first line of standard error
        std::vector<std::string> absent;  // files that must not exist afterwards
    };
    const std::vector<Case> cases = {
        // Refused inputs: the file and the reason on one line.
        {{File("notes.txt")}, 1, File("notes.txt") + ": not a capture file of a supported format: ", {}},
        {{File("missing.pcap")}, 1, File("missing.pcap") + ": cannot open the capture file: No such file or directory",
         {}},
        // Words after the options are a filter only with -r, --file-set or -i: without, they are files.
        {{input, "udp"}, 1, "udp: cannot open the capture file: No such file or directory", {}},
        // Outputs refused before the load, so nothing is written at all.
        {{"--samples", File("no/such/dir/s.csv"), "--packets", File("p.csv"), input}, 1,
         "--samples " + File("no/such/dir/s.csv") + ": no such directory", {"p.csv"}},
        {{"--packets", File("p.csv"), "--samples", File("dir"), input}, 1, "--samples " + File("dir") + ": is a directory",
         {"p.csv"}},
        {{"--samples", input, input}, 1, "is the input capture", {}},
        {{"--packets", File("link.pcap"), input}, 1, "is the input capture", {}},
        {{"--png", input, input}, 1, "is the input capture", {}},
        // The input on standard input is the same file.
        {{"/bin/sh", "-c", "exec \"$0\" --samples \"$1\" - < \"$1\"", PELZWICK_REPORT, input}, 1,
         "is the input capture", {}},
        {{"--samples", File("x.csv"), "--packets", File("x.csv"), input}, 1,
         "--packets " + File("x.csv") + ": is also named by --samples", {"x.csv"}},
        {{"--samples", "-", "--packets", "-", input}, 1, "standard output is already taken by --samples", {}},
        {{"--samples", "-", "--rtp-dst", "10.0.0.2:5004", input}, 2, "standard output carries the RTP loss report", {}},
        // Write failures: said, the other outputs still written, an older file kept whole.
        {{"--samples", "/dev/full", "--packets", File("p.csv"), input}, 1, "--samples /dev/full: No space left on device",
         {}},
        {{"--packets", "/dev/full", "--samples", File("s.csv"), input}, 1, "--packets /dev/full: No space left", {}},
        // A file that cannot grow (here: past the file size limit) keeps the older complete one.
        {{"/usr/bin/prlimit", "--fsize=65536", PELZWICK_REPORT, "--packets", File("old.csv"), input}, 1,
         "--packets " + File("old.csv") + ": File too large", {}},
        // A filter libpcap refuses is a usage error with libpcap's reason, and loads nothing.
        {{"--filter", "no such filter", "--samples", File("s.csv"), input}, 2, "--filter 'no such filter': ",
         {"s.csv"}},
        // Option values are read whole and within range.
        {{"--rtp-dst", "10.0.0.2:70540", input}, 2, "--rtp-dst: expected ADDR:PORT", {}},
        {{"--rtp-dst", "10.0.0.2:5004junk", input}, 2, "port from 1 to 65535, not '10.0.0.2:5004junk'", {}},
        {{"--png", File("g.png"), "--y-range", ":5", input}, 2, "--y-range: expected MIN:MAX", {"g.png"}},
        {{"--png", File("g.png"), "--y-range", "0:10x", input}, 2, "--y-range: expected MIN:MAX", {"g.png"}},
        {{"--png", File("g.png"), "--size", "4294967297x100", input}, 2,
         "--size: expected WIDTHxHEIGHT, each a whole number from 1 to 16384", {"g.png"}},
        {{"--png", File("g.png"), "--window-start", "1e400", input}, 2,
         "--window-start: expected a whole number from 0 to 2147483647, not '1e400'", {"g.png"}},
        {{"--png", File("g.png"), "--window-start", "99999999999999999999999", input}, 2, "(out of range)", {"g.png"}},
        {{"-i", "lo", "--duration", "nan"}, 2, "--duration: expected a number of seconds greater than 0", {}},
        {{"-i", "lo", "--duration", "inf"}, 2, "--duration: expected a number of seconds", {}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const bool wrapped = c.args.front() == "/usr/bin/prlimit" || c.args.front() == "/bin/sh";
        const Output run = wrapped ? Run(c.args, true, false) : Run(c.args, true);
        EXPECT_EQ(run.status, c.status) << run.err;
        const auto lines = Lines(run.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("pelzwick-report: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
        for (const auto& name : c.absent) EXPECT_FALSE(std::filesystem::exists(File(name))) << name;
        EXPECT_TRUE(Slurp(File("old.csv")) == "an older complete table\n");
        EXPECT_EQ(Slurp(input), original);
        EXPECT_TRUE(std::filesystem::is_symlink(File("link.pcap")));
        // No temporary file is left behind.
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        }
        for (const char* name : {"p.csv", "s.csv"}) std::filesystem::remove(File(name));
    }
}

TEST_F(ReportTest, OutputsReplaceOldFilesWholeAndGoToStandardOutput) {
    std::ofstream(File("s.csv")) << "old\n";
    std::filesystem::permissions(File("s.csv"), std::filesystem::perms(0640));
    std::filesystem::create_symlink(File("s.csv"), File("s-link.csv"));
    const Output run = Run({"-q", "--samples", File("s-link.csv"), "--packets", "-", kSample});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(Slurp(File("s.csv"))).size(), 121u);
    EXPECT_TRUE(std::filesystem::is_symlink(File("s-link.csv")));  // the link stays, its target is replaced
    EXPECT_EQ(std::filesystem::status(File("s.csv")).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(Lines(run.out).size(), 19999u);
    EXPECT_EQ(Lines(run.out).at(0), "no,time,ip,icmp,udp,tcp,rtp_seq,epoch");
}

// Another user plants a link at an output's name in a directory everyone
// may write, after the start check and before the outputs are written: the
// file it points to is never replaced, and the output is refused. The input
// is a FIFO, so the check is done once its writer may open it.
TEST_F(ReportTest, AnOutputIsNeverWrittenThroughALinkPlantedAfterTheCheck) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "planting another user's link needs root";
    }
    const std::string shared = File("shared");
    std::filesystem::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string secret = File("secret");
    std::ofstream(secret) << "root only\n";
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string sample = Slurp(kSample);

    struct Case {
        const char* option;
        const char* name;
        uid_t linkOwner;
        const char* reason;
    };
    const uid_t nobody = 65534;
    for (const Case& c : {
             Case{"--samples", "s.csv", nobody, "belongs to another user in a directory everyone may write"},
             Case{"--packets", "p.csv", nobody, "belongs to another user in a directory everyone may write"},
             Case{"--png", "g.png", nobody, "belongs to another user in a directory everyone may write"},
             // Even a link of our own is not followed once the check is done.
             Case{"--samples", "own.csv", 0, "Too many levels of symbolic links"},
         }) {
        SCOPED_TRACE(std::string(c.option) + " " + c.name);
        const std::string output = shared + "/" + c.name;
        const std::string fifo = File("in.fifo");
        std::filesystem::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::vector<std::string> argv{PELZWICK_REPORT, "-q", c.option, output, fifo};
        std::vector<char*> cargs;
        for (auto& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        pelzwick::test::ReportEnvironment env(language);
        env.Add("ASAN_OPTIONS=detect_leaks=0");
        const std::string errPath = File("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), env.Get()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Opens once the command reads its input, that is after the check
        // (tried without blocking, so that a command that ended first is seen).
        int writer = -1;
        for (int tries = 0; tries < 3000 && writer < 0; ++tries) {
            writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer < 0) {
                ASSERT_EQ(errno, ENXIO) << std::strerror(errno);
                ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the command ended before it read its input";
                usleep(10'000);
            }
        }
        ASSERT_GE(writer, 0);
        ASSERT_EQ(fcntl(writer, F_SETFL, 0), 0);  // blocking writes from here on
        std::filesystem::create_symlink(secret, output);
        ASSERT_EQ(lchown(output.c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(write(writer, sample.data(), sample.size()), static_cast<ssize_t>(sample.size()));
        close(writer);
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string err = Slurp(errPath);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << " " << err;
        EXPECT_NE(err.find(std::string(c.option) + " " + output + ": " + c.reason), std::string::npos) << err;
        EXPECT_EQ(Slurp(secret), "root only\n");
        EXPECT_TRUE(std::filesystem::is_symlink(output));
        for (const auto& entry : std::filesystem::directory_iterator(shared)) {
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        }
        std::filesystem::remove(output);
    }

    // A link or a file of another user that is there at the check is refused
    // before anything is read.
    const std::string planted = shared + "/early.csv";
    std::filesystem::create_symlink(secret, planted);
    ASSERT_EQ(lchown(planted.c_str(), nobody, nobody), 0);
    const std::string theirs = shared + "/theirs.csv";
    std::ofstream(theirs) << "their table\n";
    ASSERT_EQ(chown(theirs.c_str(), nobody, nobody), 0);
    const std::string theirPipe = shared + "/pipe.csv";
    ASSERT_EQ(mkfifo(theirPipe.c_str(), 0666), 0);
    ASSERT_EQ(chown(theirPipe.c_str(), nobody, nobody), 0);
    // Held open for reading, so that a table written into it would show
    // here instead of leaving the command waiting for a reader.
    const int reader = open(theirPipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (const std::string& name : {planted, theirs, theirPipe}) {
        const Output run = Run({"--samples", name, kSample});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("--samples " + name + ": belongs to another user"), std::string::npos) << run.err;
    }
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0) << "a table went into another user's pipe";
    close(reader);
    EXPECT_EQ(Slurp(secret), "root only\n");
    EXPECT_EQ(Slurp(theirs), "their table\n");
}

// The short forms of the capture tools give what the long forms give.
TEST_F(ReportTest, ConventionalShortOptionsAndVersion) {
    const Output longForm = Run({"--filter", "udp port 6004", "--samples", "-", kSample});
    const Output shortForm = Run({"-f", "udp port 6004", "--samples", "-", "-r", kSample});
    ASSERT_EQ(shortForm.status, 0) << shortForm.err;
    EXPECT_EQ(shortForm.out, longForm.out);
    EXPECT_EQ(Lines(shortForm.out).size(), 121u);
    EXPECT_EQ(Run({"-r", kSample, kSample}).status, 2);
    // tcpdump's form: the filter expression after the options.
    const Output trailing = Run({"--samples", "-", "-r", kSample, "udp", "port", "6004"});
    ASSERT_EQ(trailing.status, 0) << trailing.err;
    EXPECT_EQ(trailing.out, longForm.out);
    const Output both = Run({"-i", "lo", "-w", "-", "--samples", "-"});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.err, "pelzwick-report: --samples -: standard output is already taken by --save\n");

    const Output version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("pelzwick-report ", 0), 0u);
    EXPECT_EQ(Lines(version.out).size(), 1u);
}

// The same run in every time style and report form: the same seconds and
// lost numbers, written the asked way.
TEST_F(ReportTest, TimeStylesAndReportFormats) {
    const std::vector<std::string> stream{"--rtp-dst", "10.0.0.2:5004", "-q", kSample};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), stream.begin(), stream.end());
        return Run(args);
    };
    const Output csv = with({"--report-format", "csv", "--time-format", "iso"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto rows = Lines(csv.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "time,lost_seq");
    std::vector<std::string> lost;
    for (const auto& row : rows) {
        if (row.find(",0x") != std::string::npos) lost.push_back(row);
    }
    // Local time is Asia/Tokyo in the tests. Each lost number is named with
    // the second that lost it.
    EXPECT_EQ(lost, (std::vector<std::string>{"2023-11-15T07:13:46+09:00,0xf987", "2023-11-15T07:14:15+09:00,0xff2c",
                                              "2023-11-15T07:14:48+09:00,0x059a", "2023-11-15T07:14:50+09:00,0x05e0"}));

    const Output json = with({"--report-format", "json", "--time-format", "utc"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.rfind("{\"seconds\":[{\"time\":\"2023/11/14 22:13:20\",\"lost\":[]}", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("{\"time\":\"2023/11/14 22:13:46\",\"lost\":[\"0xf987\"]}"), std::string::npos);

    // The text report keeps its own lines whatever the time style.
    EXPECT_EQ(with({"--time-format", "utc"}).out, with({}).out);

    const Output packets = Run({"-q", "--packets", "-", "--time-format", "iso", kSample});
    EXPECT_EQ(Lines(packets.out).at(1).substr(0, 35), "1,2023-11-15T07:13:20.000222+09:00,");

    const Output summary = Run({"--summary-format", "json", "--rtp-dst", "10.0.0.2:5004", kSample});
    ASSERT_EQ(summary.status, 0);
    EXPECT_EQ(summary.err,
              "{\"frames\":19998,\"seconds\":120,\"bits\":32674104,\"checksum_errors\":{\"ip\":13,\"icmp\":1,"
              "\"udp\":1,\"tcp\":31},\"rtp\":{\"selected\":true,\"lost\":4,\"duplicated\":2,\"reordered\":2,"
              "\"restarts\":0,\"ssrcs\":[\"0x89025cc1\"],\"other_ssrc_packets\":0},\"drops\":null,\"cut_short\":false,"
              "\"files\":[\"" + kSample + "\"],\"problems\":[]}\n");
}

// Where the summary goes and when: a script names a file (or standard
// output) for it, gets it under --quiet when it asked for it, and a load cut
// short or refused is named in it with its reason.
TEST_F(ReportTest, SummaryFileForScripts) {
    const std::string cut = File("cut.pcap");
    std::ofstream(cut, std::ios::binary) << Slurp(kSample).substr(0, 1000);
    const std::string missing = File("missing.pcap");
    const std::string summaryFile = File("summary.json");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* where;     // "err", "out", "file" or "" for nowhere
        std::string contains;  // in the summary
    };
    const std::vector<Case> cases = {
        {{"-q", kSample}, 0, "", ""},
        {{"-q", "--summary-format", "json", kSample}, 0, "err", "\"problems\":[]}"},
        {{"-q", "--summary-file", "-", kSample}, 0, "out", "19998 frames, 120 seconds"},
        {{"-q", "--summary-file", "-", "--summary-format", "json", cut}, 3, "out",
         "\"problems\":[{\"file\":\"" + cut + "\",\"kind\":\"cut_short\",\"frames\":"},
        {{"-q", "--summary-file", summaryFile, "--summary-format", "json", missing}, 1, "file",
         "\"problems\":[{\"file\":\"" + missing + "\",\"kind\":\"refused\",\"frames\":0,\"reason\":\"No such file"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        std::filesystem::remove(summaryFile);
        const Output run = Run(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::string where = c.where;
        const std::string summary = where == "out" ? run.out : where == "file" ? Slurp(summaryFile) : where == "err"
                                                                                                        ? Lines(run.err).back()
                                                                                                        : "";
        if (where.empty()) {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_NE(summary.find(c.contains), std::string::npos) << summary;
        }
    }
    // Standard output carries the loss report when a stream is followed.
    const Output taken = Run({"--summary-file", "-", "--rtp-dst", "10.0.0.2:5004", kSample});
    EXPECT_EQ(taken.status, 2);
    EXPECT_EQ(taken.out, "");
}

TEST_F(ReportTest, HelpDocumentsEveryOption) {
    const Output run = Run({"--help"});
    EXPECT_EQ(run.status, 0);
    // 80 columns, and so the usage after a usage error.
    const auto width = [](const std::string& line) {
        return std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; });
    };
    for (const Output& text : {run, Run({"--no-such-option"})}) {
        for (const std::string& line : Lines(text.out + text.err)) {
            EXPECT_LE(width(line), 80) << line;
        }
    }
    for (const char* option : {"--filter", "--rtp-src", "--rtp-dst", "--samples", "--packets", "--png", "--mode",
                               "--size", "--window-start", "--zoom", "--y-range", "--quiet", "--list-rtp-streams", "--list-format",
                               "--rtp-clock-rate", "--packet-memory", "--file-set", "--samples-format", "CAPTURE", "Exit status"}) {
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

    // A jitter range below 1 ms, in decimals as the Y-axis dialog takes them:
    // drawn on that range, not on 0 .. 1 nor on the automatic scale.
    std::vector<std::string> jitterPictures;
    for (const char* range : {"0.2:0.8", "0:1", ""}) {
        SCOPED_TRACE(range);
        std::vector<std::string> args{"-q", "--rtp-dst", "10.0.0.2:5004", "--png", File("j.png"), "--mode", "jitter"};
        if (*range != '\0') {
            args.insert(args.end(), {"--y-range", range});
        }
        args.push_back(kSample);
        const Output jitter = Run(args, true);
        ASSERT_EQ(jitter.status, 0) << jitter.err;
        jitterPictures.push_back(Slurp(File("j.png")));
    }
    EXPECT_NE(jitterPictures[0], jitterPictures[1]);
    EXPECT_NE(jitterPictures[0], jitterPictures[2]);

    // --svg draws the same graph as SVG, beside the same PNG.
    const Output both = Run({"-q", "--svg", File("t.svg"), "--png", File("t2.png"), kSample}, true);
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(Slurp(File("t2.png")), Slurp(File("t.png")));
    const std::string svg = Slurp(File("t.svg"));
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("width=\"660px\" height=\"500px\""), std::string::npos);

    // Any zoom level, at any size: the whole run, or seconds per column.
    const Output fit = Run({"-q", "--png", File("f.png"), "--zoom", "fit", "--size", "1600x1000", kSample}, true);
    ASSERT_EQ(fit.status, 0) << fit.err;
    EXPECT_EQ(PngSize(Slurp(File("f.png"))), (std::pair<unsigned, unsigned>{1600, 1000}));
    const Output zoomed = Run({"-q", "--png", File("z.png"), "--zoom", "10", kSample}, true);
    ASSERT_EQ(zoomed.status, 0) << zoomed.err;
    EXPECT_NE(Slurp(File("z.png")), Slurp(File("t.png")));
    for (const char* bad : {"0", "fits", "-3", "31622401"}) {
        SCOPED_TRACE(bad);
        const Output refused = Run({"-q", "--png", File("b.png"), "--zoom", bad, kSample}, true);
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_NE(refused.err.find("--zoom"), std::string::npos) << refused.err;
    }
}

// The messages on standard error follow the language (PELZWICK_LANG, else the
// locale); the loss report on standard output stays the same in every one.
TEST_F(ReportTest, MessagesFollowTheLanguage) {
    // Names that are not UTF-8 (Latin-1 \xe9) come out byte for byte.
    const std::string missingDir = File("no/such/d\xe9.csv");
    const std::string missing = File("missing\xe9.pcap");
    // The sample cut inside a record.
    const std::string cut = File("cut.pcap");
    std::ofstream(cut, std::ios::binary) << Slurp(kSample).substr(0, 1000);
    struct Message {
        std::vector<std::string> args;
        std::string japanese;  // the first line of standard error
        std::string english;
    };
    const std::vector<Message> messages = {
        // A usage error of the command itself and one of an option's check.
        {{"--rtp-ssrc", "0x1", kSample},
         "pelzwick-report: --rtp-ssrc には --rtp-src か --rtp-dst が必要です",
         "pelzwick-report: --rtp-ssrc needs --rtp-src or --rtp-dst"},
        {{"--png", File("g.png"), "--size", "0x5", kSample},
         "pelzwick-report: --size: 幅x高さ (WIDTHxHEIGHT) を、それぞれ 1 から 16384 の整数で指定してください "
         "('0x5' は使えません)",
         "pelzwick-report: --size: expected WIDTHxHEIGHT, each a whole number from 1 to 16384, not '0x5'"},
        // The command-line parser's own refusals.
        {{"--mode", "rtp", kSample},
         "pelzwick-report: --mode には --png か --svg が必要です",
         "pelzwick-report: --mode needs --png or --svg"},
        {{"--no-such-option%1", kSample},  // a placeholder in an argument stays as it is
         "pelzwick-report: 使えない引数があります: --no-such-option%1",
         "pelzwick-report: The following argument was not expected: --no-such-option%1"},
        // A refused input, and one read up to where it is cut short.
        {{missing},
         "pelzwick-report: " + missing + ": ファイルを開けませんでした: No such file or directory",
         "pelzwick-report: " + missing + ": cannot open the capture file: No such file or directory"},
        {{"-q", cut},
         "pelzwick-report: " + cut + ": ファイルは途中で終わっています (読み込めたのは ",
         "pelzwick-report: " + cut + ": the capture is cut short after "},
        // A refused output file.
        {{"-q", "--samples", missingDir, kSample},
         "pelzwick-report: --samples " + missingDir + ": ディレクトリがありません",
         "pelzwick-report: --samples " + missingDir + ": no such directory"},
        // A warning, and the summary line after it.
        {{"--rtp-dst", "10.9.9.9:5004", kSample},
         "pelzwick-report: 選択した RTP ストリーム (宛先 10.9.9.9:5004) のパケットが見つかりませんでした\n"
         "19998 フレーム、120 秒、32674104 ビット。チェックサムエラー: IP 13、ICMP 1、UDP 1、TCP 31。"
         "RTP: ロス 0、重複 0、入替 0、リスタート 0。追跡した SSRC: なし、ほかの SSRC のパケット: 0",
         "pelzwick-report: no packet of the selected RTP stream to 10.9.9.9:5004 was found\n"
         "19998 frames, 120 seconds, 32674104 bits; checksum errors: IP 13, ICMP 1, UDP 1, TCP 31; "
         "RTP: lost 0, duplicated 0, reordered 0, restarts 0; SSRC none followed, 0 packets of other SSRCs"},
    };
    struct Setting {
        std::vector<std::string> language;
        bool japanese;
    };
    const std::vector<Setting> settings = {
        {{"PELZWICK_LANG=ja"}, true},
        {{"PELZWICK_LANG=en"}, false},
        {{"LANG=en_US.UTF-8"}, false},
        {{"LANG=ja_JP.UTF-8"}, true},
        {{"LANG=C.UTF-8"}, false},
        {{}, false},                                        // no locale at all
        {{"PELZWICK_LANG=en", "LANG=ja_JP.UTF-8"}, false},  // the variable wins over the locale
        {{"PELZWICK_LANG=fr", "LANG=ja_JP.UTF-8"}, true},   // not one of ours: the locale decides
    };
    for (const Setting& setting : settings) {
        language = setting.language;
        for (const Message& message : messages) {
            SCOPED_TRACE((setting.language.empty() ? std::string("(none)") : setting.language.back()) + " " +
                         message.args.front());
            const Output run = Run(message.args);
            const std::string& expected = setting.japanese ? message.japanese : message.english;
            EXPECT_EQ(run.err.substr(0, expected.size()), expected) << run.err;
            EXPECT_EQ(run.err.find(setting.japanese ? message.english : message.japanese), std::string::npos);
        }
    }

    // The synopsis after a usage error stays English; the line after it follows.
    language = {"PELZWICK_LANG=ja"};
    const Output usage = Run({"--rtp-ssrc", "0x1", kSample});
    EXPECT_NE(usage.err.find("\nUsage: pelzwick-report [--filter EXPR]"), std::string::npos) << usage.err;
    EXPECT_TRUE(usage.err.ends_with("\nオプションの一覧は 'pelzwick-report --help' で表示できます。\n")) << usage.err;

    // The loss report is the same text in either language.
    const Output japanese = Run({"-q", "--rtp-dst", "10.0.0.2:5004", kSample});
    language = {"PELZWICK_LANG=en"};
    const Output english = Run({"-q", "--rtp-dst", "10.0.0.2:5004", kSample});
    ASSERT_EQ(japanese.status, 0);
    EXPECT_FALSE(english.out.empty());
    EXPECT_EQ(japanese.out, english.out);
}

// The progress bar, drawn only when standard error is a terminal (here the
// pseudo-terminal script(1) gives the command), has its text in the language
// of the messages too.
TEST_F(ReportTest, TheProgressBarSpeaksTheLanguage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"PELZWICK_LANG=en", "] 100.00% loaded"},
        {"PELZWICK_LANG=ja", "] 100.00%ロードしました。"},
    };
    for (const auto& [setting, bar] : cases) {
        SCOPED_TRACE(setting);
        language = {setting};
        const std::string command = "'" + std::string(PELZWICK_REPORT) + "' '" + kSample + "'";
        const Output run = Run({"/usr/bin/script", "-qec", command, "/dev/null"}, false, false);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(bar), std::string::npos) << run.out;
    }
}

}  // namespace
