// pelzwick-report's inputs: standard input through a pipe, compressed
// captures, a FIFO that waits for its writer, and the exit status of a
// capture that is cut short.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "capture_files.h"

extern char** environ;

namespace pelzwick::testing {
namespace {

const std::string kData = std::string(PELZWICK_SOURCE_DIR) + "/tests/capture/data/";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string Slurp(const std::string& path) {
    const Bytes bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

pid_t Spawn(const std::string& command) {
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string line = command;
    char* argv[] = {shell.data(), flag.data(), line.data(), nullptr};
    // Signals as a terminal would give them: SIGINT not ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, &attributes, argv, environ), 0);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a shell command line; standard error goes to `dir`/stderr.txt.
int Shell(const TempDir& dir, const std::string& command) {
    return Wait(Spawn(command + " 2>" + Quote(dir.File("stderr.txt"))));
}

std::string Report(const std::string& input, const std::string& outputs) {
    return std::string(PELZWICK_REPORT) + " -q --rtp-dst 10.0.0.2:5004 " + outputs + " " + input;
}

TEST(ReportInputTest, StandardInputGivesTheCsvsOfTheFile) {
    TempDir dir;
    WriteBytes(dir.File("source.pcap.zst"), ZstdBytes(ReadBytes(kData + "source.pcap")));
    struct Case {
        std::string piped;  // what goes through the pipe
        std::string file;   // the file it must match
    };
    const std::vector<Case> cases = {
        {kData + "source.pcap", kData + "source.pcap"},
        {kData + "editcap.pcapng", kData + "editcap.pcapng"},
        {kData + "editcap.snoop", kData + "editcap.snoop"},
        {dir.File("source.pcap.zst"), kData + "source.pcap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piped);
        const std::string outputs = "--samples " + Quote(dir.File("f.csv")) + " --packets " + Quote(dir.File("fp.csv"));
        ASSERT_EQ(Shell(dir, Report(Quote(c.file), outputs) + " >" + Quote(dir.File("f.out"))), 0)
            << Slurp(dir.File("stderr.txt"));
        const std::string piped = "--samples " + Quote(dir.File("p.csv")) + " --packets " + Quote(dir.File("pp.csv"));
        ASSERT_EQ(Shell(dir, "cat " + Quote(c.piped) + " | " + Report("-", piped) + " >" + Quote(dir.File("p.out"))), 0)
            << Slurp(dir.File("stderr.txt"));
        EXPECT_EQ(Slurp(dir.File("stderr.txt")), "");
        EXPECT_GT(Slurp(dir.File("fp.csv")).size(), 10'000u);
        EXPECT_EQ(Slurp(dir.File("p.csv")), Slurp(dir.File("f.csv")));
        EXPECT_EQ(Slurp(dir.File("pp.csv")), Slurp(dir.File("fp.csv")));
        EXPECT_EQ(Slurp(dir.File("p.out")), Slurp(dir.File("f.out")));  // the loss report
    }
}

TEST(ReportInputTest, CutShortCaptureWritesItsOutputsAndExitsWith3) {
    TempDir dir;
    const std::vector<TestFrame> frames = {{10, 0, UdpFrame()}, {10, 1, UdpFrame(true)}, {11, 0, UdpFrame()}};
    WritePcap(dir.File("whole.pcap"), frames);
    Bytes cut = ReadBytes(dir.File("whole.pcap"));
    cut.resize(cut.size() - 3);
    WriteBytes(dir.File("cut.pcap"), cut);
    WritePcap(dir.File("two.pcap"), {frames[0], frames[1]});

    const std::string outputs = "--samples " + Quote(dir.File("cut.csv")) + " --packets " + Quote(dir.File("cutp.csv"));
    EXPECT_EQ(Shell(dir, Report(Quote(dir.File("cut.pcap")), outputs)), 3);
    EXPECT_EQ(Slurp(dir.File("stderr.txt")),
              "pelzwick-report: " + dir.File("cut.pcap") +
                  ": the capture is cut short after 2 frames: truncated dump file; tried to read 74 captured bytes, "
                  "only got 71\n");
    // What was read is written as from a file that holds just that.
    const std::string two = "--samples " + Quote(dir.File("two.csv")) + " --packets " + Quote(dir.File("twop.csv"));
    ASSERT_EQ(Shell(dir, Report(Quote(dir.File("two.pcap")), two)), 0);
    EXPECT_EQ(Slurp(dir.File("cut.csv")), Slurp(dir.File("two.csv")));
    EXPECT_EQ(Slurp(dir.File("cutp.csv")), Slurp(dir.File("twop.csv")));

    // An output that cannot be written is still exit status 1.
    EXPECT_EQ(Shell(dir, Report(Quote(dir.File("cut.pcap")), "--samples " + Quote(dir.File("no/such/dir.csv")))), 1);
}

TEST(ReportInputTest, FifoWaitsForItsWriterAndSigintEndsTheWait) {
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t waiting = Spawn(Report(Quote(fifo), "--packets " + Quote(dir.File("w.csv"))) + " >/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waitpid(waiting, nullptr, WNOHANG), 0) << "still waiting for a writer";
    ASSERT_EQ(Shell(dir, "cat " + Quote(kData + "source.pcap") + " >" + Quote(fifo)), 0);
    EXPECT_EQ(Wait(waiting), 0);
    EXPECT_GT(Slurp(dir.File("w.csv")).size(), 10'000u);

    // exec: the signal goes to the command itself, not to a shell around it.
    const pid_t interrupted = Spawn("exec " + Report(Quote(fifo), ""));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(waitpid(interrupted, nullptr, WNOHANG), 0);
    kill(interrupted, SIGINT);
    EXPECT_EQ(Wait(interrupted), 128 + SIGINT);
}

}  // namespace
}  // namespace pelzwick::testing
