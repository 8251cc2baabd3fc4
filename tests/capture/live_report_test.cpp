// pelzwick-report's live mode end to end on lo, as root: the test sends the
// traffic while the command captures.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/live_test_support.h"
#include "report/metrics_test_support.h"
#include "report/report_environment.h"

namespace pelzwick {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(ReadText(path));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        std::string cell;
        while (std::getline(fields, cell, ',')) {
            cells.push_back(cell);
        }
        if (!line.empty() && line.back() == ',') {
            cells.emplace_back();
        }
        rows.push_back(cells);
    }
    return rows;
}

// pelzwick-report with standard output and error in files of `dir`.
class ReportProcess {
public:
    // `closedStdout`: standard output is a pipe whose reader has already gone.
    // `language`: what decides the language of the messages (English for the
    // texts most tests check).
    ReportProcess(const std::filesystem::path& dir, std::vector<std::string> args, bool closedStdout = false,
                  const std::vector<std::string>& language = {"PELZWICK_LANG=en"})
        : out((dir / "stdout.txt").string()), err((dir / "stderr.txt").string()) {
        args.insert(args.begin(), PELZWICK_REPORT);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        int pipeEnds[2] = {-1, -1};
        if (closedStdout && pipe2(pipeEnds, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        test::ReportEnvironment environment(language);
        if (posix_spawn(&pid, PELZWICK_REPORT, &actions, nullptr, argv.data(), environment.Get()) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        for (const int end : pipeEnds) {
            if (end >= 0) {
                close(end);  // the reader goes with it
            }
        }
    }
    ~ReportProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    ReportProcess(const ReportProcess&) = delete;
    ReportProcess& operator=(const ReportProcess&) = delete;

    bool Started() const { return pid > 0; }
    pid_t Pid() const { return pid; }
    void Signal(int signal) const { kill(pid, signal); }

    // The exit status, or nothing when the process still runs after `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    // Waits until standard error holds `text`; false when `limit` passed first.
    bool WaitForStderr(const std::string& text, std::chrono::milliseconds limit) const {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (Stderr().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::string Stdout() const { return ReadText(out); }
    std::string Stderr() const { return ReadText(err); }

private:
    std::string out;
    std::string err;
    pid_t pid = -1;
};

class LiveReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = test::LoopbackCaptureUnavailable()) {
            PELZWICK_SKIP_LIVE(*why);
        }
        char pattern[] = "/tmp/pelzwick-live-report-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override {
        if (!dir.empty()) {
            std::filesystem::remove_all(dir);
        }
    }
    std::string File(const char* name) const { return (dir / name).string(); }

    // RTP datagrams every 50 ms; the capture is open long before `gap`.
    std::size_t SendStream(std::uint16_t port, std::uint16_t count, std::uint16_t gap) {
        test::DatagramSender sender;
        std::size_t sent = 0;
        for (std::uint16_t seq = 0; seq < count; ++seq) {
            if (seq != gap) {
                sender.Send(port, test::RtpPayload(seq, 40));
                ++sent;
            }
            std::this_thread::sleep_for(50ms);
        }
        return sent;
    }

    std::filesystem::path dir;
};

constexpr std::size_t kPayload = 12 + 40;

// Sums the bits and RTP losses of samples.csv and checks that its seconds
// follow one another.
struct SampleTotals {
    std::size_t rows = 0;
    std::int64_t bits = 0;
    std::int64_t lost = 0;
    std::int64_t drops = 0;  // kernel, interface and program
};

SampleTotals CheckSamples(const std::string& path) {
    SampleTotals totals;
    std::int64_t previous = 0;
    for (const auto& row : ReadCsv(path)) {
        EXPECT_EQ(row.size(), 16u);
        if (row.size() != 16u) {
            continue;
        }
        const std::int64_t second = std::stoll(row[0]);
        if (totals.rows > 0) {
            EXPECT_EQ(second, previous + 1);
        }
        previous = second;
        ++totals.rows;
        totals.bits += std::stoll(row[2]);
        if (!row[7].empty() && row[7] != "-1") {
            totals.lost += std::stoll(row[7]);
        }
        // A live capture counts its drops in every second.
        EXPECT_FALSE(row[12].empty() || row[13].empty() || row[14].empty()) << "second " << second;
        if (!row[12].empty() && !row[13].empty() && !row[14].empty()) {
            totals.drops += std::stoll(row[12]) + std::stoll(row[13]) + std::stoll(row[14]);
        }
    }
    return totals;
}

// A capture killed outright (kill -9) loses at most the last second of its
// save file: the writer hands what it holds to the system at least once a
// second while frames come (here 100 a second, never quiet for long) and at
// once when they pause (here 4 a second).
TEST_F(LiveReportTest, AKilledCaptureLosesAtMostTheLastSecondOfItsSaveFile) {
    for (const auto gap : {10ms, 250ms}) {
        SCOPED_TRACE(std::to_string(gap.count()) + " ms between frames");
        test::LoopbackPort port;
        const std::string save = File("killed.pcap");
        ReportProcess report(dir, {"--interface", "lo", "--filter", "udp and port " + std::to_string(port.Port()),
                                   "--save", save});
        ASSERT_TRUE(report.Started());
        ASSERT_TRUE(report.WaitForStderr("capturing on lo", 5s)) << report.Stderr();
        test::DatagramSender sender;
        std::vector<Clock::time_point> sentAt;
        const auto end = Clock::now() + 2500ms;
        for (std::uint16_t seq = 0; Clock::now() < end; ++seq) {
            sender.Send(port.Port(), test::RtpPayload(seq, 40));
            sentAt.push_back(Clock::now());
            std::this_thread::sleep_for(gap);
        }
        const auto killed = Clock::now();
        report.Signal(SIGKILL);
        ASSERT_EQ(report.Wait(5s), 128 + SIGKILL);
        // Every frame sent more than a second (and a little for the
        // scheduler) before the kill is in the file.
        const auto due = static_cast<std::size_t>(
            std::count_if(sentAt.begin(), sentAt.end(), [&](auto at) { return at < killed - 1200ms; }));
        ASSERT_GT(due, 0U);
        EXPECT_GE(test::ReadSaveFile(save).frames.size(), due);
        std::filesystem::remove(save);
    }
}

TEST_F(LiveReportTest, DurationEndsTheCaptureAndEveryOutputIsWritten) {
    test::LoopbackPort port;
    const std::string p = std::to_string(port.Port());
    ReportProcess report(dir, {"--interface", "lo", "--filter", "udp and port " + p, "--duration", "3",
                               "--rtp-dst", "127.0.0.1:" + p, "--save", File("run.pcap"), "--samples",
                               File("samples.csv"), "--packets", File("packets.csv"), "--png", File("graph.png")});
    ASSERT_TRUE(report.Started());
    const auto started = Clock::now();
    ASSERT_TRUE(report.WaitForStderr("capturing on lo", 5s)) << report.Stderr();
    const std::size_t sent = SendStream(port.Port(), 30, 20);

    const std::optional<int> status = report.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 0) << report.Stderr();
    EXPECT_LT(Clock::now() - started, 8s);

    const test::SavedFile file = test::ReadSaveFile(File("run.pcap"));
    EXPECT_EQ(file.frames.size(), sent);
    EXPECT_EQ(ReadCsv(File("packets.csv")).size(), file.frames.size());
    const SampleTotals totals = CheckSamples(File("samples.csv"));
    // Every second from the first frame to the last has its row (how many
    // silent seconds of the clock follow depends on how busy the machine was).
    ASSERT_FALSE(file.frames.empty());
    const auto spanned = static_cast<std::size_t>(file.frames.back().header.ts.tv_sec -
                                                  file.frames.front().header.ts.tv_sec + 1);
    EXPECT_GE(totals.rows, spanned);
    EXPECT_EQ(totals.bits, static_cast<std::int64_t>(file.frames.size() * test::LoopbackUdpFrameLength(kPayload) * 8));
    EXPECT_EQ(totals.lost, 1);
    EXPECT_NE(report.Stdout().find("Loss!! RTPシーケンス番号：0x0014"), std::string::npos) << report.Stdout();
    EXPECT_EQ(ReadText(File("graph.png")).substr(0, 4), "\x89PNG");
}

// The sizes of the process' mappings of packet sockets (the kernel's capture
// buffer), in KiB.
std::vector<long> SocketMappingsKib(pid_t pid) {
    std::vector<long> sizes;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("socket:") != std::string::npos) {
            const std::size_t dash = line.find('-');
            const std::size_t space = line.find(' ');
            sizes.push_back(static_cast<long>((std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16) -
                                               std::stoull(line.substr(0, dash), nullptr, 16)) /
                                              1024));
        }
    }
    return sizes;
}

// tcpdump's habits: -w - writes the capture to standard output, -s sets the
// snapshot length, -B the kernel's buffer, and the words after the options
// are the filter.
TEST_F(LiveReportTest, SavesToStandardOutputWithTheSnapLengthAndTheFilterAfterTheOptions) {
    test::LoopbackPort port;
    const std::string p = std::to_string(port.Port());
    ReportProcess report(dir, {"-i", "lo", "-w", "-", "-s", "64", "-B", "4096", "-c", "12", "udp", "and", "port", p});
    ASSERT_TRUE(report.Started());
    ASSERT_TRUE(report.WaitForStderr("capturing on lo", 5s)) << report.Stderr();
    EXPECT_EQ(SocketMappingsKib(report.Pid()), std::vector<long>{4096});
    EXPECT_EQ(SendStream(port.Port(), 12, 12), 12u);
    const std::optional<int> status = report.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 0) << report.Stderr();
    const test::SavedFile file = test::ReadSaveFile(File("stdout.txt"));
    EXPECT_EQ(file.snapshotLength, 64);
    ASSERT_EQ(file.frames.size(), 12u);
    for (const test::SavedFrame& frame : file.frames) {
        EXPECT_EQ(frame.bytes.size(), 64u);
        EXPECT_EQ(frame.header.len, test::LoopbackUdpFrameLength(kPayload));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "-"));
}

// A live capture's json loss report is JSON Lines, one object per second as
// it is judged: a reader sees the seconds while the capture still runs.
TEST_F(LiveReportTest, JsonLossReportComesLineByLineWhileCapturing) {
    test::LoopbackPort port;
    const std::string p = std::to_string(port.Port());
    ReportProcess report(dir, {"-i", "lo", "--rtp-dst", "127.0.0.1:" + p, "--report-format", "json",
                               "--time-format", "utc", "-q", "udp", "and", "port", p});
    ASSERT_TRUE(report.Started());
    std::this_thread::sleep_for(1s);  // the interface is open well before the stream starts
    // Seconds are judged a few seconds after they have passed, while the
    // stream goes on.
    EXPECT_EQ(SendStream(port.Port(), 140, 20), 139u);
    EXPECT_NE(report.Stdout().find("\"0x0014\""), std::string::npos) << report.Stdout() << report.Stderr();
    report.Signal(SIGINT);
    const std::optional<int> status = report.Wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << report.Stderr();
    const std::regex line(R"(\{"time":"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d","lost":\[("0x[0-9a-f]{4}")?\]\})");
    std::size_t lost = 0;
    std::istringstream lines(report.Stdout());
    for (std::string text; std::getline(lines, text);) {
        EXPECT_TRUE(std::regex_match(text, line)) << text;
        lost += text.find("0x0014") != std::string::npos;
    }
    EXPECT_EQ(lost, 1u);
}

TEST_F(LiveReportTest, InterruptEndsTheCaptureEarlyWithCompleteOutputs) {
    test::LoopbackPort port;
    const std::string p = std::to_string(port.Port());
    ReportProcess report(dir, {"--interface", "lo", "--filter", "udp and port " + p, "--save", File("run.pcap"),
                               "--samples", File("samples.csv"), "--packets", File("packets.csv")});
    ASSERT_TRUE(report.Started());
    ASSERT_TRUE(report.WaitForStderr("capturing on lo", 5s)) << report.Stderr();
    const std::size_t sent = SendStream(port.Port(), 20, 0xFFFF);
    // The kernel hands frames over in blocks, at the latest after the read
    // time-out; what it still holds when the capture stops is not read.
    std::this_thread::sleep_for(1300ms);

    report.Signal(SIGINT);
    const auto interrupted = Clock::now();
    const std::optional<int> status = report.Wait(5s);
    ASSERT_TRUE(status.has_value()) << "SIGINT did not end the capture";
    EXPECT_EQ(*status, 0) << report.Stderr();
    EXPECT_LT(Clock::now() - interrupted, 3s);

    const test::SavedFile file = test::ReadSaveFile(File("run.pcap"));
    EXPECT_EQ(file.frames.size(), sent);
    EXPECT_EQ(ReadCsv(File("packets.csv")).size(), sent);
    const SampleTotals totals = CheckSamples(File("samples.csv"));
    EXPECT_EQ(totals.bits, static_cast<std::int64_t>(sent * test::LoopbackUdpFrameLength(kPayload) * 8));
}

// A 60-byte broadcast frame of an EtherType for local experiments, so that
// the filter sees only the test's own frames.
std::vector<std::uint8_t> BurstFrame() {
    std::vector<std::uint8_t> frame(60, 0x5a);
    std::fill_n(frame.begin(), 6, 0xff);
    const std::uint8_t source[6] = {0x02, 0, 0, 0, 0, 0x21};
    std::copy(std::begin(source), std::end(source), frame.begin() + 6);
    frame[12] = 0x88;
    frame[13] = 0xb5;
    return frame;
}

// Kernel drops forced: the command is stopped while a burst larger than its
// 32 MiB capture buffer arrives, so the kernel must drop what does not fit.
// The samples CSV shows them in the seconds they were counted in.
TEST_F(LiveReportTest, KernelDropsOfABurstAppearInTheSamples) {
    test::VethPair veth;
    if (!veth.Made()) {
        PELZWICK_SKIP_LIVE("cannot create a veth pair here");
    }
    ReportProcess report(dir, {"--interface", veth.Name(), "--filter", "ether proto 0x88b5", "--no-checksum",
                               "--samples", File("samples.csv")});
    ASSERT_TRUE(report.Started());
    ASSERT_TRUE(report.WaitForStderr("capturing on", 5s)) << report.Stderr();
    report.Signal(SIGSTOP);
    constexpr std::size_t kBurst = 500'000;  // about 64 MiB of ring slots
    const std::size_t sent = test::InjectFrames(veth.Peer(), BurstFrame(), kBurst);
    report.Signal(SIGCONT);
    // Drained, and the counters read in the seconds after.
    std::this_thread::sleep_for(3s);
    report.Signal(SIGINT);
    const std::optional<int> status = report.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "SIGINT did not end the capture";
    ASSERT_EQ(*status, 0) << report.Stderr();

    const SampleTotals totals = CheckSamples(File("samples.csv"));
    const std::int64_t captured = totals.bits / (60 * 8);
    EXPECT_GT(totals.drops, 0) << "sent " << sent << ", captured " << captured;
    // What the kernel saw, it either handed over or counted as dropped; the
    // device may also have lost some before the capture saw them.
    EXPECT_LE(captured + totals.drops, static_cast<std::int64_t>(sent));
    EXPECT_GT(captured + totals.drops, static_cast<std::int64_t>(sent) / 2);
    std::size_t secondsWithDrops = 0;
    for (const auto& row : ReadCsv(File("samples.csv"))) {
        secondsWithDrops += row.size() == 16 && !row[12].empty() && row[12] != "0";
    }
    EXPECT_GE(secondsWithDrops, 1u);
    EXPECT_LE(secondsWithDrops, 3u) << "the drops belong to the seconds of the burst";
}

// Each row: a live capture that ends some other way than by its duration,
// what the test does to it, its exit status and message, and what must hold
// of its outputs: the save file a valid capture with the frames written
// before the end, the per-second table complete.
TEST_F(LiveReportTest, FailuresAndSignalsEndTheCaptureWithItsOutputs) {
    enum class Action { None, Hangup, RemoveInterface };
    struct Case {
        const char* name;
        std::vector<std::string> args;  // besides the interface, the filter and the outputs
        bool closedStdout;
        Action action;
        int status;
        std::string message;  // at the start of a line of standard error; empty: none expected
        // The save file: -1 none to read, else a valid capture with every
        // frame sent (1), with some of them (0: the capture stopped while the
        // stream ran), or with none (2: nothing reached the interface).
        int saveFile;
    };
    test::LoopbackPort port;
    const std::string p = std::to_string(port.Port());
    test::VethPair veth('r');
    const std::vector<Case> cases = {
        {"save file on a full device", {"--save", "/dev/full"}, false, Action::None, 1,
         "pelzwick-report: --save /dev/full: No space left on device", -1},
        // The loss report's first line meets the closed pipe: SIGPIPE stops the capture.
        {"reader of standard output gone", {"--save", File("run.pcap"), "--rtp-dst", "127.0.0.1:" + p}, true,
         Action::None, 0, "", 0},
        {"hang-up", {"--save", File("run.pcap")}, false, Action::Hangup, 0, "", 1},
        {"interface removed", {"--save", File("run.pcap")}, false, Action::RemoveInterface, 1,
         "pelzwick-report: cannot capture: " + veth.Name() + ": ", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.action == Action::RemoveInterface && !veth.Made()) {
            continue;  // no veth pair here
        }
        std::filesystem::remove(File("run.pcap"));
        std::filesystem::remove(File("samples.csv"));
        std::vector<std::string> args{"-i", c.action == Action::RemoveInterface ? veth.Name() : "lo",
                                      "--filter", "udp and port " + p, "--duration", "20",
                                      "--samples", File("samples.csv")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ReportProcess report(dir, args, c.closedStdout);
        ASSERT_TRUE(report.Started());
        if (c.saveFile != -1) {  // a refused save file ends the run before the capture opens
            ASSERT_TRUE(report.WaitForStderr("capturing on", 5s)) << report.Stderr();
        }
        // Three seconds of the stream, so that the RTP analysis judges some
        // and writes its report while the capture runs; one packet lost.
        // Where the report's first line is to stop the capture, six: the
        // analysis of a busy machine may judge the lost packet's second late.
        const std::size_t sent = SendStream(port.Port(), c.closedStdout ? 120 : 60, 5);
        std::this_thread::sleep_for(1300ms);  // the kernel hands the last block over
        if (c.action == Action::Hangup) {
            report.Signal(SIGHUP);
        } else if (c.action == Action::RemoveInterface) {
            veth.Remove();
        }
        const std::optional<int> status = report.Wait(8s);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, c.status) << report.Stderr();
        std::string err = "\n" + report.Stderr();
        const std::string opened = "\npelzwick-report: capturing on " + args[1] + "\n";
        if (const std::size_t at = err.find(opened); at != std::string::npos) {
            err.erase(at, opened.size() - 1);
        }
        if (!c.message.empty()) {
            EXPECT_NE(err.find("\n" + c.message), std::string::npos) << err;
            EXPECT_EQ(err.find("\n" + c.message, err.find("\n" + c.message) + 1), std::string::npos) << "said once";
        } else {
            EXPECT_EQ(err.find("pelzwick-report: "), std::string::npos) << err;
        }
        if (c.saveFile >= 0) {
            const std::size_t frames = test::ReadSaveFile(File("run.pcap")).frames.size();
            if (c.saveFile == 1) {
                EXPECT_EQ(frames, sent);
            } else if (c.saveFile == 0) {
                EXPECT_GT(frames, 0u);
                EXPECT_LT(frames, sent);
            } else {
                EXPECT_EQ(frames, 0u);
            }
        }
        // The seconds of the run are written whatever ended it (a full
        // device ends it at the first frame, which reaches it at once).
        EXPECT_GE(CheckSamples(File("samples.csv")).rows, c.saveFile == -1 ? 1u : 2u);
    }
}

// Frame n of a numbered burst: BurstFrame with n in its payload.
std::vector<std::uint8_t> NumberedFrame(std::uint32_t n, std::size_t size) {
    std::vector<std::uint8_t> frame = BurstFrame();
    frame.resize(size, 0x5a);
    std::memcpy(frame.data() + 14, &n, sizeof n);
    return frame;
}

std::size_t InjectNumbered(const std::string& interface, std::uint32_t count, std::size_t size) {
    test::FrameInjector injector(interface);
    std::size_t sent = 0;
    for (std::uint32_t n = 0; n < count; ++n) {
        sent += injector.Send(NumberedFrame(n, size));
    }
    return sent;
}

using test::ScrapeMetrics;

// The port the command says it serves the metrics on; 0 while it has not.
unsigned MetricsPort(const std::string& err) {
    const std::string prefix = "metrics on http://127.0.0.1:";
    const std::size_t at = err.find(prefix);
    return at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(err.substr(at + prefix.size())));
}

TEST_F(LiveReportTest, MetricsCountTheFramesSentOverAVethPair) {
    test::VethPair veth;
    if (!veth.Made()) {
        PELZWICK_SKIP_LIVE("cannot create a veth pair here");
    }
    ReportProcess report(dir, {"--interface", veth.Name(), "--filter", "ether proto 0x88b5", "--metrics", "0",
                               "--samples", File("samples.csv")});
    ASSERT_TRUE(report.Started());
    unsigned port = 0;
    ASSERT_TRUE(test::WaitFor([&] { return (port = MetricsPort(report.Stderr())) != 0; }, 5s)) << report.Stderr();
    const std::string link = "{interface=\"" + veth.Name() + "\"}";
    ASSERT_TRUE(test::WaitFor([&] { return ScrapeMetrics(port)["pelzwick_up" + link] == 1; }, 5s));
    const auto before = ScrapeMetrics(port);
    EXPECT_EQ(before.at("pelzwick_frames_total" + link), 0);
    EXPECT_NEAR(before.at("pelzwick_start_time_seconds" + link), static_cast<double>(std::time(nullptr)), 10);

    constexpr std::uint32_t kFrames = 5000;
    const std::size_t sent = InjectNumbered(veth.Peer(), kFrames, 100);
    ASSERT_EQ(sent, kFrames);
    // Published once a second; the frames of the last second are in the
    // samples a moment after it.
    const double expectedBytes = static_cast<double>(sent) * 100;
    ASSERT_TRUE(test::WaitFor([&] { return ScrapeMetrics(port)["pelzwick_bytes_total" + link] == expectedBytes; }, 6s))
        << "bytes " << ScrapeMetrics(port)["pelzwick_bytes_total" + link];
    const auto after = ScrapeMetrics(port);
    EXPECT_EQ(after.at("pelzwick_frames_total" + link), static_cast<double>(sent));
    EXPECT_EQ(after.at("pelzwick_capture_dropped_total" + link), 0);
    EXPECT_EQ(after.at("pelzwick_capture_program_dropped_total" + link), 0);
    for (const char* layer : {"ip", "icmp", "udp", "tcp"}) {
        EXPECT_EQ(after.at("pelzwick_checksum_errors_total{interface=\"" + veth.Name() + "\",layer=\"" + layer +
                           "\"}"),
                  0);
    }
    // Counters never go back between scrapes.
    for (const auto& [name, value] : before) {
        if (name.find("_total") != std::string::npos) {
            EXPECT_GE(after.at(name), value) << name;
        }
    }

    report.Signal(SIGINT);
    const std::optional<int> status = report.Wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << report.Stderr();
    EXPECT_EQ(CheckSamples(File("samples.csv")).bits, static_cast<std::int64_t>(expectedBytes) * 8);
}

TEST_F(LiveReportTest, MetricsAddressInUseIsRefusedBeforeTheCapture) {
    std::string port;
    const int holder = test::ListenOnLoopback(port);
    ASSERT_GE(holder, 0);

    const auto started = Clock::now();
    ReportProcess report(dir, {"--interface", "lo", "--metrics", port, "--duration", "10", "--save", File("run.pcap"),
                               "--samples", File("samples.csv")});
    ASSERT_TRUE(report.Started());
    const std::optional<int> status = report.Wait(5s);
    close(holder);
    ASSERT_TRUE(status.has_value()) << "it captured instead";
    EXPECT_EQ(*status, 1);
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_NE(report.Stderr().find("pelzwick-report: --metrics 127.0.0.1:" + port + ": cannot serve the metrics"),
              std::string::npos)
        << report.Stderr();
    EXPECT_FALSE(std::filesystem::exists(File("samples.csv")));
    EXPECT_FALSE(std::filesystem::exists(File("run.pcap")));
}

// A filter valid for Ethernet that libpcap refuses for the interface's link
// type (the cooked "any"): exit status 2 with libpcap's reason before
// anything is captured; the existing save file and no output are written.
TEST_F(LiveReportTest, AFilterRefusedForTheInterfacesLinkTypeCapturesNothing) {
    { std::ofstream(File("kept.pcap")) << "kept"; }
    ReportProcess report(dir, {"--interface", "any", "--duration", "10", "--save", File("kept.pcap"), "--samples",
                               File("samples.csv"), "ether", "host", "00:11:22:33:44:55"});
    ASSERT_TRUE(report.Started());
    const std::optional<int> status = report.Wait(5s);
    ASSERT_TRUE(status.has_value()) << "it captured instead";
    EXPECT_EQ(*status, 2);
    const std::string err = report.Stderr();
    EXPECT_NE(err.find("ethernet addresses supported only on"), std::string::npos) << err;
    EXPECT_NE(err.find("libpcap refuses it for the link type of any"), std::string::npos) << err;
    std::ifstream in(File("kept.pcap"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
    EXPECT_FALSE(std::filesystem::exists(File("samples.csv")));
}

// A save file the file system has no room for, or cannot write, is refused
// with exit status 1 and the reason before anything is captured; no new
// file is left behind and an existing one keeps its content.
TEST_F(LiveReportTest, ASaveFileThatCannotBeCreatedIsRefusedBeforeTheCapture) {
    struct Case {
        const char* name;
        bool readOnly;  // else full
        const char* save;
        std::vector<std::string> args;
        const char* shown;  // the start of the file's name in the message
        const char* reason;
    };
    const Case cases[] = {
        {"new file on a full file system", false, "new.pcap", {}, "new.pcap", "No space left on device"},
        {"ring on a full file system", false, "r.pcap", {"--ring-size", "1"}, "r_00001_", "No space left on device"},
        {"existing file on a read-only file system", true, "old.pcap", {}, "old.pcap", "Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = File("disk");
        std::filesystem::create_directory(folder);
        test::SmallMount disk(folder);
        if (!disk.Failure().empty()) {
            PELZWICK_SKIP_LIVE(disk.Failure());
        }
        if (c.readOnly) {
            std::ofstream(folder + "/old.pcap") << "kept";
            ASSERT_TRUE(disk.MakeReadOnly());
        } else {
            ASSERT_TRUE(disk.Fill());
        }
        const auto listing = [&folder] {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                names.push_back(entry.path().filename().string());
            }
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> before = listing();
        std::vector<std::string> args{"-i", "lo", "--duration", "10", "-w", folder + "/" + c.save};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ReportProcess report(dir, args);
        ASSERT_TRUE(report.Started());
        const std::optional<int> status = report.Wait(5s);
        ASSERT_TRUE(status.has_value()) << "it captured instead";
        EXPECT_EQ(*status, 1);
        const std::string err = report.Stderr();
        EXPECT_EQ(err.rfind("pelzwick-report: --save " + folder + "/" + c.shown, 0), 0u) << err;
        EXPECT_NE(err.find(std::string(": ") + c.reason + "\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("capturing on"), std::string::npos) << err;
        EXPECT_EQ(listing(), before);
        if (c.readOnly) {
            std::ifstream in(folder + "/old.pcap");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
        }
    }
}

// --save with --ring-size: numbered files of at most 1 MB, the oldest removed
// beyond --ring-files, every file whole, the frames in order and complete.
TEST_F(LiveReportTest, RingOfSaveFilesKeepsTheNewestWholeFiles) {
    test::VethPair veth;
    if (!veth.Made()) {
        PELZWICK_SKIP_LIVE("cannot create a veth pair here");
    }
    // 116-byte records: 8620 fit into a file, 40,000 frames take 5 files.
    constexpr std::uint32_t kFrames = 40'000;
    constexpr std::uint32_t kPerFile = (1'000'000 - 24) / 116;
    for (const std::uint32_t keep : {0u, 3u}) {
        SCOPED_TRACE(keep);
        const std::filesystem::path ringDir = dir / ("ring" + std::to_string(keep));
        std::filesystem::create_directory(ringDir);
        std::vector<std::string> args{"--interface", veth.Name(), "--filter", "ether proto 0x88b5", "--no-checksum",
                                      "--save", (ringDir / "link.pcap").string(), "--ring-size", "1"};
        if (keep != 0) {
            args.insert(args.end(), {"--ring-files", std::to_string(keep)});
        }
        ReportProcess report(dir, args);
        ASSERT_TRUE(report.Started());
        ASSERT_TRUE(report.WaitForStderr("capturing on", 5s)) << report.Stderr();
        ASSERT_EQ(InjectNumbered(veth.Peer(), kFrames, 100), kFrames);
        std::this_thread::sleep_for(1500ms);
        report.Signal(SIGINT);
        const std::optional<int> status = report.Wait(10s);
        ASSERT_TRUE(status.has_value());
        ASSERT_EQ(*status, 0) << report.Stderr();

        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(ringDir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        const std::size_t files = keep == 0 ? 5 : keep;
        ASSERT_EQ(names.size(), files);
        const std::regex pattern(R"(link_(\d{5})_\d{14}\.pcap)");
        std::uint32_t next = keep == 0 ? 0 : kFrames - (kFrames - 4 * kPerFile) - (keep - 1) * kPerFile;
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(names[i], match, pattern)) << names[i];
            EXPECT_EQ(std::stoul(match[1]), 5 - files + 1 + i);
            EXPECT_LE(std::filesystem::file_size(ringDir / names[i]), 1'000'000u);
            const test::SavedFile file = test::ReadSaveFile((ringDir / names[i]).string());
            EXPECT_EQ(file.frames.size(), i + 1 < names.size() ? kPerFile : kFrames - 4 * kPerFile);
            for (const test::SavedFrame& frame : file.frames) {
                std::uint32_t n = 0;
                std::memcpy(&n, frame.bytes.data() + 14, sizeof n);
                ASSERT_EQ(n, next++);
            }
        }
        EXPECT_EQ(next, kFrames);
    }
}

TEST(LiveReportOpen, InterfaceThatCannotBeOpenedExitsOneWithTheReason) {
    char pattern[] = "/tmp/pelzwick-live-report-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    // In either language of the messages.
    const std::pair<const char*, const char*> cases[] = {
        {"PELZWICK_LANG=en", "pelzwick-report: cannot capture: pzw-no-such0"},
        {"PELZWICK_LANG=ja", "pelzwick-report: キャプチャーに失敗しました: pzw-no-such0"},
    };
    for (const auto& [language, line] : cases) {
        SCOPED_TRACE(language);
        ReportProcess report(dir, {"--interface", "pzw-no-such0", "--duration", "5"}, false, {language});
        ASSERT_TRUE(report.Started());
        const std::optional<int> status = report.Wait(5s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 1);
        const std::string err = report.Stderr();
        EXPECT_EQ(err.rfind(line, 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "said once: " << err;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pelzwick
