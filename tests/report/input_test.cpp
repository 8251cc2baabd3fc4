// pelzwick-report's inputs: standard input through a pipe, compressed
// captures, a FIFO that waits for its writer, and the exit status of a
// capture that is cut short.

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "capture_files.h"
#include "report/report_environment.h"

namespace pelzwick::testing {
namespace {

// Ends in a slash, so file names are appended directly.
const std::string kData = std::string(PELZWICK_SOURCE_DIR) + "/tests/capture/data/";

// Keeps the shell from splitting or expanding a path. The text must not contain a single quote,
// which would end the quoting.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string Slurp(const std::string& path) {
    const Bytes bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// Starts the command through the shell and returns at once. The caller has to collect the process
// with Wait.
pid_t Spawn(const std::string& command) {
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string line = command;
    char* argv[] = {shell.data(), flag.data(), line.data(), nullptr};
    // Signals as a terminal would give them: SIGINT not ignored.
    posix_spawnattr_t attributes;
    // An ignored signal stays ignored across exec, so a test run started with SIGINT ignored would
    // pass that on to the child. The flag below is what makes posix_spawn apply the set.
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // The messages checked are the English ones.
    test::ReportEnvironment environment;
    // argv points into the local strings and the environment belongs to a local object; both live
    // until the call has returned.
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, &attributes, argv, environment.Get()), 0);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// Blocks until the process ends. Death by a signal is reported the way a shell does it, as 128
// plus the number: SIGINT, which is 2, gives 130.
int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a shell command line; standard error goes to `dir`/stderr.txt.
int Shell(const TempDir& dir, const std::string& command) {
    // The redirection lands at the end of the line, so in a pipeline it covers the last command,
    // whose exit status is also the one returned. Each call overwrites stderr.txt, so a test has
    // to read it before the next Shell.
    return Wait(Spawn(command + " 2>" + Quote(dir.File("stderr.txt"))));
}

// Both arguments go into the command line as they are: paths must already be quoted, and "-"
// stands for standard input.
std::string Report(const std::string& input, const std::string& outputs) {
    return std::string(PELZWICK_REPORT) + " -q --rtp-dst 10.0.0.2:5004 " + outputs + " " + input;
}

TEST(ReportInputTest, StandardInputGivesTheCsvsOfTheFile) {
    TempDir dir;
    // The compressed copy is compared with the plain file, since decompression must not change any
    // output.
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
        // With cat in front, standard input is a pipe that cannot seek, which a redirection from
        // the file would not give.
        ASSERT_EQ(Shell(dir, "cat " + Quote(c.piped) + " | " + Report("-", piped) + " >" + Quote(dir.File("p.out"))), 0)
            << Slurp(dir.File("stderr.txt"));
        EXPECT_EQ(Slurp(dir.File("stderr.txt")), "");
        // Two empty files would also compare equal; the size shows that packets were really
        // written.
        EXPECT_GT(Slurp(dir.File("fp.csv")).size(), 10'000u);
        EXPECT_EQ(Slurp(dir.File("p.csv")), Slurp(dir.File("f.csv")));
        EXPECT_EQ(Slurp(dir.File("pp.csv")), Slurp(dir.File("fp.csv")));
        EXPECT_EQ(Slurp(dir.File("p.out")), Slurp(dir.File("f.out")));  // the loss report
    }
}

TEST(ReportInputTest, ThreadCountsGiveTheSameOutputs) {
    TempDir dir;
    ASSERT_EQ(Shell(dir, std::string(PELZWICK_GEN) + " -o " + Quote(dir.File("gen.pcap")) +
                             " -n 200000 -d 300 >/dev/null"),
              0);
    const std::vector<std::string> options = {"", "--filter 'udp or arp'", "--rtp-dst 10.0.0.2:5004",
                                              "--filter 'not tcp' --rtp-dst 10.0.0.2:5004"};
    ASSERT_EQ(Shell(dir, "editcap -F pcapng " + Quote(dir.File("gen.pcap")) + " " + Quote(dir.File("gen.pcapng"))), 0);
    // The gzip copy is read by libpcap, frame by frame: the reference for
    // our own reader of the plain file, on one thread and on eight.
    for (const std::string& capture : {kData + "source.pcap", dir.File("gen.pcap"), dir.File("gen.pcapng")}) {
        ASSERT_EQ(Shell(dir, "gzip -c " + Quote(capture) + " >" + Quote(dir.File("copy.pcap.gz"))), 0);
        for (const std::string& option : options) {
            SCOPED_TRACE(capture + " " + option);
            std::vector<std::string> outputs;
            // --threads is bounded by the cores.
            const std::string several = std::to_string(std::min(8U, std::max(1U, std::thread::hardware_concurrency())));
            const std::pair<std::string, std::string> runs[] = {
                {"1", dir.File("copy.pcap.gz")}, {"1", capture}, {several, capture}};
            for (const auto& [threads, file] : runs) {
                const std::string prefix = dir.File("t" + std::to_string(outputs.size()));
                const std::string command = std::string(PELZWICK_REPORT) + " --threads " + threads + " " + option +
                                            " --samples " + Quote(prefix + ".csv") + " --packets " +
                                            Quote(prefix + "p.csv") + " " + Quote(file) + " >" +
                                            Quote(prefix + ".out");
                ASSERT_EQ(Shell(dir, command), 0) << Slurp(dir.File("stderr.txt"));
                outputs.push_back(Slurp(prefix + ".csv") + Slurp(prefix + "p.csv") + Slurp(prefix + ".out") +
                                  Slurp(dir.File("stderr.txt")));
            }
            EXPECT_GT(outputs[0].size(), 5'000u);
            EXPECT_TRUE(outputs[1] == outputs[0]) << "--threads 1 differs from libpcap's reading";
            EXPECT_TRUE(outputs[2] == outputs[0]) << "--threads 8 differs from libpcap's reading";
        }
    }
}

TEST(ReportInputTest, CutShortCaptureWritesItsOutputsAndExitsWith3) {
    TempDir dir;
    const std::vector<TestFrame> frames = {{10, 0, UdpFrame()}, {10, 1, UdpFrame(true)}, {11, 0, UdpFrame()}};
    WritePcap(dir.File("whole.pcap"), frames);
    Bytes cut = ReadBytes(dir.File("whole.pcap"));
    // Records follow one another in a pcap file, so dropping the last 3 bytes harms the third
    // frame only: 71 of its 74 bytes remain, the numbers in the message expected below.
    cut.resize(cut.size() - 3);
    WriteBytes(dir.File("cut.pcap"), cut);
    // The two frames that are still whole in the cut file, written as a capture of their own for
    // comparison.
    WritePcap(dir.File("two.pcap"), {frames[0], frames[1]});

    const std::string outputs = "--samples " + Quote(dir.File("cut.csv")) + " --packets " + Quote(dir.File("cutp.csv"));
    // Status 3 stands for a cut capture. The messages appear although Report passes -q, and the
    // second one is there because neither of the two frames belongs to the selected stream.
    EXPECT_EQ(Shell(dir, Report(Quote(dir.File("cut.pcap")), outputs)), 3);
    EXPECT_EQ(Slurp(dir.File("stderr.txt")),
              "pelzwick-report: " + dir.File("cut.pcap") +
                  ": the capture is cut short after 2 frames: truncated dump file; tried to read 74 captured bytes, "
                  "only got 71\n"
                  "pelzwick-report: no packet of the selected RTP stream to 10.0.0.2:5004 was found\n");
    // What was read is written as from a file that holds just that.
    const std::string two = "--samples " + Quote(dir.File("two.csv")) + " --packets " + Quote(dir.File("twop.csv"));
    ASSERT_EQ(Shell(dir, Report(Quote(dir.File("two.pcap")), two)), 0);
    EXPECT_EQ(Slurp(dir.File("cut.csv")), Slurp(dir.File("two.csv")));
    EXPECT_EQ(Slurp(dir.File("cutp.csv")), Slurp(dir.File("twop.csv")));

    // An output that cannot be written is still exit status 1.
    EXPECT_EQ(Shell(dir, Report(Quote(dir.File("cut.pcap")), "--samples " + Quote(dir.File("no/such/dir.csv")))), 1);

    // The stream list of a cut file lists what was read, and says it was cut.
    const std::string list = std::string(PELZWICK_REPORT) + " --list-rtp-streams --list-format csv ";
    EXPECT_EQ(Shell(dir, list + Quote(dir.File("cut.pcap")) + " >" + Quote(dir.File("cut.list"))), 3);
    // This command selects no stream, so the message about the cut stands alone.
    EXPECT_EQ(Slurp(dir.File("stderr.txt")),
              "pelzwick-report: " + dir.File("cut.pcap") +
                  ": the capture is cut short after 2 frames: truncated dump file; tried to read 74 captured bytes, "
                  "only got 71\n");
    ASSERT_EQ(Shell(dir, list + Quote(dir.File("two.pcap")) + " >" + Quote(dir.File("two.list"))), 0);
    EXPECT_EQ(Slurp(dir.File("cut.list")), Slurp(dir.File("two.list")));
    // Guards the comparison above against two empty lists.
    EXPECT_FALSE(Slurp(dir.File("cut.list")).empty());
}

// The sample cut into three ring files of the ring "part.pcap" (frames
// 0-5999, 6000-12999, 13000-), as the save-file writer names them.
std::vector<std::string> SplitSample(const TempDir& dir) {
    const std::vector<std::string> names = {dir.File("part_00001_20231114221320.pcap"),
                                            dir.File("part_00002_20231114221400.pcap"),
                                            dir.File("part_00003_20231114221440.pcap")};
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* in = pcap_open_offline((std::string(PELZWICK_SOURCE_DIR) + "/samples/sample.pcap").c_str(), error);
    EXPECT_NE(in, nullptr) << error;
    pcap_dumper_t* out = nullptr;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    for (int frame = 0; pcap_next_ex(in, &header, &data) == 1; ++frame) {
        if (frame == 0 || frame == 6000 || frame == 13000) {
            if (out != nullptr) pcap_dump_close(out);
            out = pcap_dump_open(in, names[frame == 0 ? 0 : frame == 6000 ? 1 : 2].c_str());
        }
        pcap_dump(reinterpret_cast<u_char*>(out), header, data);
    }
    pcap_dump_close(out);
    pcap_close(in);
    return names;
}

// Several files on the command line, -r more than once and --file-set are one
// run: the outputs of the capture they were cut from. A refused file is said
// and the others load (exit status 1); a file cut short gives 3.
TEST(ReportInputTest, ASetOfFilesIsOneRun) {
    TempDir dir;
    const std::vector<std::string> parts = SplitSample(dir);
    const std::string sample = std::string(PELZWICK_SOURCE_DIR) + "/samples/sample.pcap";
    const std::string reference = Quote(dir.File("one.csv"));
    ASSERT_EQ(Shell(dir, Report(sample, "--samples " + reference) + " > " + Quote(dir.File("one.txt"))), 0);
    const std::string all = Quote(parts[2]) + " " + Quote(parts[0]) + " " + Quote(parts[1]);
    struct Case {
        std::string input;  // the files, as the command line gives them
        int status;
        std::string message;  // a fragment of standard error
    };
    const std::vector<Case> cases = {
        {all, 0, "19998 frames, 120 seconds"},
        {"-r " + Quote(parts[0]) + " -r " + Quote(parts[1]) + " -r " + Quote(parts[2]) + " udp or not udp", 0, ""},
        {"--file-set " + Quote(parts[1]), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string command = std::string(PELZWICK_REPORT) + " --rtp-dst 10.0.0.2:5004 --samples " +
                                    Quote(dir.File("set.csv")) + " " + c.input + " > " + Quote(dir.File("set.txt"));
        EXPECT_EQ(Shell(dir, command), c.status);
        EXPECT_NE(Slurp(dir.File("stderr.txt")).find(c.message), std::string::npos) << Slurp(dir.File("stderr.txt"));
        EXPECT_EQ(Slurp(dir.File("set.csv")), Slurp(dir.File("one.csv")));
        EXPECT_EQ(Slurp(dir.File("set.txt")), Slurp(dir.File("one.txt")));
    }

    Bytes cut = ReadBytes(parts[1]);
    cut.resize(cut.size() - 100);
    WriteBytes(dir.File("cut.pcap"), cut);
    const std::vector<Case> failures = {
        {Quote(parts[0]) + " " + Quote(dir.File("missing.pcap")) + " " + Quote(parts[2]), 1,
         dir.File("missing.pcap") + ": cannot open the capture file: No such file or directory"},
        {Quote(parts[0]) + " " + Quote(dir.File("cut.pcap")), 3,
         dir.File("cut.pcap") + ": the capture is cut short after 6999 frames"},
        {Quote(parts[0]) + " " + Quote(dir.File("cut.pcap")) + " " + Quote(dir.File("missing.pcap")), 1,
         dir.File("cut.pcap") + ": the capture is cut short after 6999 frames"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Shell(dir, Report(c.input, "--samples " + Quote(dir.File("part.csv"))) + " >/dev/null"), c.status);
        EXPECT_NE(Slurp(dir.File("stderr.txt")).find(c.message), std::string::npos) << Slurp(dir.File("stderr.txt"));
        EXPECT_TRUE(std::filesystem::exists(dir.File("part.csv")));  // the files that loaded are written
        std::filesystem::remove(dir.File("part.csv"));
    }
}

TEST(ReportInputTest, FifoWaitsForItsWriterAndSigintEndsTheWait) {
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading blocks until some process opens it for writing, so the command
    // hangs here without having read anything.
    const pid_t waiting = Spawn(Report(Quote(fifo), "--packets " + Quote(dir.File("w.csv"))) + " >/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // With WNOHANG, 0 means that the child exists and has not ended. It is not collected by this
    // call, so Wait below still works.
    EXPECT_EQ(waitpid(waiting, nullptr, WNOHANG), 0) << "still waiting for a writer";
    // Opening the FIFO for writing releases the reader, and the end of cat gives it the end of the
    // input.
    ASSERT_EQ(Shell(dir, "cat " + Quote(kData + "source.pcap") + " >" + Quote(fifo)), 0);
    EXPECT_EQ(Wait(waiting), 0);
    EXPECT_GT(Slurp(dir.File("w.csv")).size(), 10'000u);

    // exec: the signal goes to the command itself, not to a shell around it.
    const pid_t interrupted = Spawn("exec " + Report(Quote(fifo), ""));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Stops the test if the command has already ended, because the signal must reach a process
    // that is still waiting.
    ASSERT_EQ(waitpid(interrupted, nullptr, WNOHANG), 0);
    kill(interrupted, SIGINT);
    // No writer ever opens the FIFO this time, so only the signal can end the wait. Wait gives 130
    // both for a death by SIGINT and for a plain exit with that status.
    EXPECT_EQ(Wait(interrupted), 128 + SIGINT);
}

// The packets table is formatted in slices on several threads: the same
// bytes as on one, across slices and rounds of slices, in every time style.
TEST(ReportInputTest, PacketsTableOnSeveralThreadsIsTheTableOfOne) {
    TempDir dir;
    ASSERT_EQ(Shell(dir, std::string(PELZWICK_GEN) + " -o " + Quote(dir.File("big.pcap")) + " -n 120000 -d 60 >/dev/null"),
              0);
    for (const char* style : {"local", "utc", "iso"}) {
        SCOPED_TRACE(style);
        for (const char* threads : {"1", "3"}) {
            ASSERT_EQ(Shell(dir, std::string(PELZWICK_REPORT) + " -q --rtp-dst 10.0.0.2:5004 --time-format " + style +
                                     " --threads " + threads + " --packets " +
                                     Quote(dir.File(std::string("p") + threads + ".csv")) + " " +
                                     Quote(dir.File("big.pcap")) + " >/dev/null"),
                      0);
        }
        const std::string one = Slurp(dir.File("p1.csv"));
        EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 120'001);
        EXPECT_TRUE(Slurp(dir.File("p3.csv")) == one) << "the tables differ";
    }
}

// When the system gives fewer threads than --threads asks for, the readers
// start as many as they can (down to the calling thread alone), say so, and
// give the outputs of one thread; a file and a pipe alike.
TEST(ReportInputTest, FewerThreadsThanAskedAreSaidAndGiveTheSameOutputs) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes must come first; nothing may be preloaded before them";
#endif
    TempDir dir;
    ASSERT_EQ(Shell(dir, std::string(PELZWICK_GEN) + " -o " + Quote(dir.File("gen.pcap")) + " -n 100000 -d 60 >/dev/null"),
              0);
    const std::string several = std::to_string(std::min(4U, std::max(1U, std::thread::hardware_concurrency())));
    const auto run = [&](const std::string& environment, const std::string& input, const std::string& prefix) {
        const std::string command = environment + " " + PELZWICK_REPORT + " -q --threads " + several +
                                    " --samples " + Quote(dir.File(prefix + ".csv")) + " --packets " +
                                    Quote(dir.File(prefix + "p.csv")) + " " + input;
        const int status = Shell(dir, command);
        return std::pair{status, Slurp(dir.File("stderr.txt"))};
    };
    const auto [status, err] = run("", Quote(dir.File("gen.pcap")), "all");
    ASSERT_EQ(status, 0) << err;
    const std::string expected = Slurp(dir.File("all.csv")) + Slurp(dir.File("allp.csv"));
    struct Case {
        const char* threads;  // what the system still gives
        bool pipe;
        const char* readOn;   // the threads the message says the file is read on
    };
    // A pipe's decoders start first, then its walk: with two threads left the
    // walk has none, and the calling thread reads alone.
    for (const Case& c : {Case{"0", false, "1"}, Case{"2", false, "2"}, Case{"0", true, "1"}, Case{"1", true, "1"},
                          Case{"2", true, "1"}}) {
        SCOPED_TRACE(std::string(c.threads) + (c.pipe ? " pipe" : " file"));
        if (std::stoi(c.threads) >= std::stoi(several)) {
            continue;
        }
        const std::string environment = std::string("LD_PRELOAD=") + PELZWICK_THREAD_LIMIT +
                                        " PELZWICK_TEST_THREADS=" + c.threads;
        const auto [limited, said] =
            c.pipe ? run("cat " + Quote(dir.File("gen.pcap")) + " | " + environment, "-", "limited")
                   : run(environment, Quote(dir.File("gen.pcap")), "limited");
        EXPECT_EQ(limited, 0) << said;
        const std::string name = c.pipe ? "-" : dir.File("gen.pcap");
        EXPECT_EQ(said, "pelzwick-report: " + name +
                            ": not every reading thread could be started (Resource temporarily unavailable); the file "
                            "is read on " + c.readOn + " threads\n");
        EXPECT_TRUE(Slurp(dir.File("limited.csv")) + Slurp(dir.File("limitedp.csv")) == expected);
    }
}

// Two files are opened on threads of their own, then read on others while
// the calling thread merges them: fewer threads are said and give the same
// outputs; none at all to read them ends as memory that ran out, with the
// outputs of what was read (nothing), never an abort.
TEST(ReportInputTest, FewerThreadsForTwoFilesAreSaidOrEndAsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes must come first; nothing may be preloaded before them";
#endif
    TempDir dir;
    ASSERT_EQ(Shell(dir, std::string(PELZWICK_GEN) + " -o " + Quote(dir.File("a.pcap")) + " -n 20000 -d 20 >/dev/null"),
              0);
    ASSERT_EQ(Shell(dir, std::string(PELZWICK_GEN) + " -o " + Quote(dir.File("b.pcap")) +
                             " -n 20000 -d 20 -s 2 --start 1700000010 >/dev/null"),
              0);
    const std::string several = std::to_string(std::min(4U, std::max(2U, std::thread::hardware_concurrency())));
    const auto run = [&](const std::string& environment, const std::string& prefix) {
        const int status = Shell(dir, environment + " " + PELZWICK_REPORT + " -q --threads " + several + " --samples " +
                                          Quote(dir.File(prefix + ".csv")) + " " + Quote(dir.File("a.pcap")) + " " +
                                          Quote(dir.File("b.pcap")));
        return std::pair{status, Slurp(dir.File("stderr.txt"))};
    };
    const auto [status, err] = run("", "all");
    ASSERT_EQ(status, 0) << err;
    const std::string expected = Slurp(dir.File("all.csv"));
    const std::string limit = std::string("LD_PRELOAD=") + PELZWICK_THREAD_LIMIT + " PELZWICK_TEST_THREADS=";
    // One thread opens the second file while this one opens the first; the
    // one left reads both.
    const auto [fewer, saidFewer] = run(limit + "2", "fewer");
    EXPECT_EQ(fewer, 0) << saidFewer;
    EXPECT_EQ(saidFewer, "pelzwick-report: " + dir.File("a.pcap") +
                             ": not every reading thread could be started (Resource temporarily unavailable); the "
                             "file is read on 1 threads\n");
    EXPECT_TRUE(Slurp(dir.File("fewer.csv")) == expected);
    const auto [none, saidNone] = run(limit + "1", "none");
    EXPECT_EQ(none, 1) << saidNone;
    EXPECT_EQ(saidNone, "pelzwick-report: " + dir.File("a.pcap") +
                            ": out of memory: the load stopped after 0 frames; the outputs hold what was loaded\n");
    EXPECT_EQ(Slurp(dir.File("none.csv")).rfind("second,time,bits,", 0), 0U);
}

// Under a small address space (ulimit -v) memory or threads run out
// somewhere in the load: never an abort, but exit status 1 with the line
// saying what ran out and the outputs of what was read (or 0 where it all
// fitted). Read as a file on several threads, compressed (decompressed on a
// thread of its own, the streams discovered on another) and through a pipe.
TEST(ReportInputTest, RunningOutOfAddressSpaceEndsWithTheOutputsOfWhatWasRead) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes reserve more address space than these limits";
#endif
    TempDir dir;
    ASSERT_EQ(Shell(dir, std::string(PELZWICK_GEN) + " -o " + Quote(dir.File("gen.pcap")) + " -n 400000 -d 60 >/dev/null"),
              0);
    const Bytes gen = ReadBytes(dir.File("gen.pcap"));
    WriteBytes(dir.File("gen.pcap.zst"), ZstdBytes(gen));
    // Frames decoded by threads of their own, whose memory runs out apart
    // from the reading thread's.
    WriteBytes(dir.File("frames.pcap.zst"), Joined(ZstdFramesOf(gen, 4 << 20, {.pzstd = true})));
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    struct Case {
        std::string input;  // the command's input, after its options
        std::string feed;   // what is piped into it, if anything
        int step;           // MiB between the limits tried
        unsigned threads;   // --threads, at most
    };
    for (const Case& c : {Case{Quote(dir.File("gen.pcap")), "", 16, 4}, Case{Quote(dir.File("gen.pcap.zst")), "", 8, 4},
                          Case{"-", "cat " + Quote(dir.File("gen.pcap")) + " | ", 8, 4},
                          Case{Quote(dir.File("frames.pcap.zst")), "", 4, 2},
                          Case{Quote(dir.File("frames.pcap.zst")), "", 4, 6}}) {
        const std::string threads = std::to_string(std::min(c.threads, cores));
        SCOPED_TRACE(c.feed + c.input + " --threads " + threads);
        int ranOut = 0;
        for (int mib = 64; mib <= 256; mib += c.step) {
            SCOPED_TRACE(std::to_string(mib) + " MiB");
            std::filesystem::remove(dir.File("s.csv"));
            const int status = Shell(dir, c.feed + "/usr/bin/prlimit --as=" + std::to_string(mib * 1024 * 1024) + " " +
                                              PELZWICK_REPORT + " -q --threads " + threads + " --rtp-dst 10.0.0.2:5004 --samples " +
                                              Quote(dir.File("s.csv")) + " --packets " + Quote(dir.File("p.csv")) +
                                              " " + c.input + " >/dev/null");
            const std::string err = Slurp(dir.File("stderr.txt"));
            if (status == 127) {
                continue;  // too small for the dynamic loader to map the libraries
            }
            ASSERT_TRUE(status == 0 || status == 1) << status << " " << err;
            std::istringstream lines(err);
            for (std::string line; std::getline(lines, line);) {
                EXPECT_EQ(line.rfind("pelzwick-report: ", 0), 0U) << line;
            }
            EXPECT_EQ(Slurp(dir.File("s.csv")).rfind("second,time,bits,", 0), 0U) << err;
            if (status == 1) {
                // Out of memory in the load, or in writing the packets table.
                ++ranOut;
                EXPECT_TRUE(err.find("out of memory") != std::string::npos ||
                            err.find("--packets " + dir.File("p.csv") + ": Cannot allocate memory") !=
                                std::string::npos)
                    << err;
            }
        }
        EXPECT_GT(ranOut, 0) << "no limit made memory run out";
    }
}

// Ctrl+C while an output is being written ends the command as Ctrl+C does,
// and takes the output's hidden temporary file with it.
TEST(ReportInputTest, SigintWhileAnOutputIsWrittenLeavesNoTemporaryFile) {
    TempDir dir;
    ASSERT_EQ(Shell(dir, std::string(PELZWICK_GEN) + " -o " + Quote(dir.File("big.pcap")) + " -n 600000 -d 60 >/dev/null"),
              0);
    const std::string out = dir.File("out");
    std::filesystem::create_directory(out);
    // The output's hidden temporary (not the probe of the folder's
    // writability, which lives for a moment at the start).
    const auto temporary = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            if (entry.path().filename().string().starts_with(".p.csv")) {
                return true;
            }
        }
        return false;
    };
    // On a busy machine the table may be complete before the signal comes:
    // then it is tried again.
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
        std::filesystem::remove(out + "/p.csv");
        const pid_t pid = Spawn("exec " + std::string(PELZWICK_REPORT) + " -q --packets " + Quote(out + "/p.csv") +
                                " " + Quote(dir.File("big.pcap")));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!temporary() && waitpid(pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(pid, SIGINT);
        const int status = Wait(pid);
        if (status == 0) {
            continue;
        }
        interrupted = true;
        EXPECT_EQ(status, 128 + SIGINT);
        EXPECT_FALSE(temporary());
        EXPECT_FALSE(std::filesystem::exists(out + "/p.csv"));
    }
    EXPECT_TRUE(interrupted) << "the table was written every time before it could be interrupted";
}

// The last line of standard error: the summary.
std::string LastLine(const std::string& text) {
    // Expects text that ends in a newline, which is left out. For "a\nb\n", end is 3, the search
    // backwards from 2 finds the newline at 1, and the result is "b". Without an earlier newline
    // the whole text is the line, and empty text gives an empty line.
    const std::size_t end = text.empty() ? 0 : text.size() - 1;
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// 50 packets a second of one SSRC from second `second`, numbers from `first`,
// skipping the listed indices.
std::vector<TestFrame> RtpSender(std::int32_t second, std::int32_t micros, std::uint16_t first, int count,
                                 std::uint32_t ssrc, const std::vector<int>& lost) {
    std::vector<TestFrame> frames;
    for (int i = 0; i < count; ++i) {
        // A lost packet still uses up its number and its 20 ms, so the receiver sees a gap in the
        // numbers and no shift in time.
        if (std::find(lost.begin(), lost.end(), i) != lost.end()) continue;
        // Microseconds since `second`, split below. With micros 0, index 60 gives 1,200,000: one
        // second later, at 200,000.
        const std::int64_t t = std::int64_t{micros} + std::int64_t{i} * 20'000;
        // The cast wraps the number at 16 bits, as RTP sequence numbers do.
        frames.push_back({second + static_cast<std::int32_t>(t / 1'000'000), static_cast<std::int32_t>(t % 1'000'000),
                          RtpFrame(static_cast<std::uint16_t>(first + i), ssrc)});
    }
    return frames;
}

// A pcapng refused for interfaces of two link types, whose first interface
// carries a followed stream with losses: the same refusal, and no loss
// report, whether it is read as a file, through a pipe, compressed or with
// less packet memory than it holds.
TEST(ReportStreamTest, AMixedLinkTypePcapngIsRefusedTheSameEveryWay) {
    TempDir dir;
    std::vector<TestFrame> raw{{1010, 0, Bytes(40, 0x45)}};
    std::vector<TestFrame> rtp = RtpSender(1000, 0, 100, 300, 0xAAAA0001, {60, 200});
    WriteBytes(dir.File("mixed.pcapng"), PcapngFile({{1, rtp}, {101, raw}}));
    WriteBytes(dir.File("mixed.pcapng.gz"), GzipBytes(ReadBytes(dir.File("mixed.pcapng"))));
    const std::string report = std::string(PELZWICK_REPORT) + " --rtp-dst 10.0.0.2:5004 ";
    const std::string plain = Quote(dir.File("mixed.pcapng"));
    std::vector<std::string> outputs;
    for (const std::string& way : {report + plain, "cat " + plain + " | " + report + "-",
                                   report + Quote(dir.File("mixed.pcapng.gz")), report + "--packet-memory 1K " + plain}) {
        SCOPED_TRACE(way);
        const int status = Shell(dir, way + " >" + Quote(dir.File("out.txt")));
        EXPECT_EQ(status, 1);
        std::string err = Slurp(dir.File("stderr.txt"));
        // The name of the input differs from way to way.
        for (const std::string& name : {dir.File("mixed.pcapng.gz"), dir.File("mixed.pcapng"), std::string("-")}) {
            if (const std::size_t at = err.find(name + ": "); at != std::string::npos) {
                err.replace(at, name.size(), "INPUT");
            }
        }
        EXPECT_NE(err.find("different from the type of the first interface"), std::string::npos) << err;
        outputs.push_back(Slurp(dir.File("out.txt")) + "|" + err);
    }
    for (std::size_t i = 1; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i], outputs[0]) << i;
    }
    EXPECT_EQ(outputs[0].substr(0, 1), "|") << "no loss report of a refused file";
}

TEST(ReportStreamTest, SsrcFollowedNamedAndChosen) {
    TempDir dir;
    // Two senders to the same port, interleaved: A loses 2, B loses 5.
    std::vector<TestFrame> frames = RtpSender(1000, 0, 100, 300, 0xAAAA0001, {60, 200});
    const auto b = RtpSender(1000, 5'000, 40'000, 300, 0xBBBB0002, {70, 71, 72, 150, 250});
    frames.insert(frames.end(), b.begin(), b.end());
    std::stable_sort(frames.begin(), frames.end(), [](const TestFrame& x, const TestFrame& y) {
        return std::pair(x.seconds, x.microseconds) < std::pair(y.seconds, y.microseconds);
    });
    WritePcap(dir.File("two.pcap"), frames);
    const std::string report = std::string(PELZWICK_REPORT) + " --rtp-dst 10.0.0.2:5004 ";

    ASSERT_EQ(Shell(dir, report + Quote(dir.File("two.pcap")) + " >/dev/null"), 0);
    EXPECT_EQ(LastLine(Slurp(dir.File("stderr.txt"))),
              "593 frames, 6 seconds, " + std::to_string(593 * RtpFrame(0, 0).size() * 8) +
                  " bits; checksum errors: IP 0, ICMP 0, UDP 0, TCP 0; RTP: lost 2, duplicated 0, reordered 0, restarts 0; "
                  "SSRC 0xaaaa0001 followed, 295 packets of other SSRCs");

    ASSERT_EQ(Shell(dir, report + "--rtp-ssrc 0xBBBB0002 " + Quote(dir.File("two.pcap")) + " >/dev/null"), 0);
    EXPECT_NE(Slurp(dir.File("stderr.txt"))
                  .find("RTP: lost 5, duplicated 0, reordered 0, restarts 0; SSRC 0xbbbb0002 followed, 298 packets of other SSRCs"),
              std::string::npos)
        << Slurp(dir.File("stderr.txt"));

    // A stream that never appears is said, even with --quiet.
    ASSERT_EQ(Shell(dir, report + "-q --rtp-ssrc 12345678 " + Quote(dir.File("two.pcap")) + " >/dev/null"), 0);
    EXPECT_EQ(Slurp(dir.File("stderr.txt")),
              "pelzwick-report: no packet of the selected RTP stream to 10.0.0.2:5004 with SSRC 0x12345678 was "
              "found\n");
    ASSERT_EQ(Shell(dir, std::string(PELZWICK_REPORT) + " -q --rtp-dst 10.0.0.9:5004 " + Quote(dir.File("two.pcap"))),
              0);
    EXPECT_EQ(Slurp(dir.File("stderr.txt")),
              "pelzwick-report: no packet of the selected RTP stream to 10.0.0.9:5004 was found\n");

    // --rtp-ssrc needs a stream and hexadecimal digits.
    EXPECT_EQ(Shell(dir, std::string(PELZWICK_REPORT) + " --rtp-ssrc 0x1 " + Quote(dir.File("two.pcap"))), 2);
    EXPECT_EQ(Slurp(dir.File("stderr.txt")).rfind("pelzwick-report: --rtp-ssrc needs --rtp-src or --rtp-dst", 0), 0u);
    for (const char* bad : {"0xg1", "123456789", "0x", "-1"}) {
        EXPECT_EQ(Shell(dir, report + "--rtp-ssrc " + Quote(bad) + " " + Quote(dir.File("two.pcap"))), 2) << bad;
        EXPECT_EQ(Slurp(dir.File("stderr.txt")).rfind("pelzwick-report: --rtp-ssrc: expected an SSRC", 0), 0u)
            << Slurp(dir.File("stderr.txt"));
    }
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

std::vector<std::string> Lines(const std::string& text) {
    auto lines = Split(text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// How many times `needle` occurs in `text`.
std::size_t Occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// A call at 50 packets a second with a 10 s outage (500 numbers never
// sent), a duplicated packet and a sender that restarts its numbering: the
// summary, the samples, the loss report and the stream list give the same
// figures.
TEST(ReportStreamTest, OutageRestartAndDuplicateGiveTheSameFiguresEverywhere) {
    TempDir dir;
    constexpr std::uint32_t kSsrc = 0xCAFE0001;
    std::vector<TestFrame> frames = RtpSender(1000, 0, 100, 150, kSsrc, {});
    frames.insert(frames.begin() + 21, frames[20]);  // number 120 twice
    for (const auto& part : {RtpSender(1013, 0, 750, 150, kSsrc, {}), RtpSender(1016, 0, 20000, 150, kSsrc, {})}) {
        frames.insert(frames.end(), part.begin(), part.end());
    }
    WritePcap(dir.File("call.pcap"), frames);
    const std::string call = Quote(dir.File("call.pcap"));

    ASSERT_EQ(Shell(dir, Report(call, "--samples " + Quote(dir.File("s.csv")) + " --report-format json") + " >" +
                             Quote(dir.File("loss.json"))),
              0);
    ASSERT_EQ(Shell(dir, std::string(PELZWICK_REPORT) + " --rtp-dst 10.0.0.2:5004 " + call + " >/dev/null"), 0);
    EXPECT_EQ(LastLine(Slurp(dir.File("stderr.txt"))),
              "451 frames, 19 seconds, " + std::to_string(451 * RtpFrame(0, 0).size() * 8) +
                  " bits; checksum errors: IP 0, ICMP 0, UDP 0, TCP 0; RTP: lost 500, duplicated 1, reordered 0, "
                  "restarts 1; SSRC 0xcafe0001 followed, 0 packets of other SSRCs");

    // Lost where the stream resumes; the outage's seconds say "no packet".
    std::map<std::int64_t, std::string> rtp;
    for (const std::string& row : Lines(Slurp(dir.File("s.csv")))) {
        const auto cells = Split(row, ',');
        if (cells.size() > 9 && cells[0] != "second") rtp[std::stoll(cells[0])] = cells[7] + "," + cells[8] + "," + cells[9];
    }
    EXPECT_EQ(rtp.at(1013), "500,0,0");
    EXPECT_EQ(rtp.at(1000), "0,1,0");
    for (std::int64_t second = 1003; second <= 1012; ++second) EXPECT_EQ(rtp.at(second), "-1,-1,-1") << second;
    EXPECT_EQ(rtp.at(1016), "0,0,0");

    const std::string json = Slurp(dir.File("loss.json"));
    EXPECT_EQ(Occurrences(json, "\"0x"), 500u);
    EXPECT_NE(json.find("{\"time\":\"1970/01/01 09:16:53\",\"lost\":[\"0x00fa\",\"0x00fb\""), std::string::npos)
        << json.substr(0, 400);

    // The csv form: a row for each judged second, then one for each number
    // lost in it, named with that second; the outage's seconds have none.
    ASSERT_EQ(Shell(dir, Report(call, "--report-format csv --time-format utc") + " >" + Quote(dir.File("loss.csv"))),
              0);
    const auto rows = Lines(Slurp(dir.File("loss.csv")));
    std::map<std::string, int> lostRows;
    std::vector<std::string> judged;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto cells = Split(rows[i], ',');
        ASSERT_EQ(cells.size(), 2u) << rows[i];
        if (cells[1].empty()) {
            judged.push_back(cells[0]);
        } else {
            ++lostRows[cells[0]];
        }
    }
    EXPECT_EQ(rows.at(0), "time,lost_seq");
    EXPECT_EQ(lostRows, (std::map<std::string, int>{{"1970/01/01 00:16:53", 500}}));
    EXPECT_EQ(judged.size(), 9u);  // 1000-1002, 1013-1018
    EXPECT_EQ(std::count(judged.begin(), judged.end(), "1970/01/01 00:16:45"), 0);

    ASSERT_EQ(Shell(dir, std::string(PELZWICK_REPORT) + " --list-rtp-streams --list-format csv " + call + " >" +
                             Quote(dir.File("list.csv"))),
              0);
    const auto list = Lines(Slurp(dir.File("list.csv")));
    ASSERT_EQ(list.size(), 2u);
    const auto cells = Split(list[1], ',');
    ASSERT_GT(cells.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(cells.begin() + 6, cells.begin() + 11),
              (std::vector<std::string>{"451", "500", "1", "0", "1"}));  // packets, lost, dup, reordered, restarts
}

TEST(ReportStreamTest, LinkTypeThatIsNotDecodedIsSaidOnce) {
    TempDir dir;
    WritePcap(dir.File("wifi.pcap"), {{10, 0, UdpFrame()}, {10, 1, UdpFrame(true)}, {11, 0, UdpFrame()}}, 105);
    ASSERT_EQ(Shell(dir, std::string(PELZWICK_REPORT) + " " + Quote(dir.File("wifi.pcap"))), 0);
    const std::size_t bits = 3 * UdpFrame().size() * 8;
    EXPECT_EQ(Slurp(dir.File("stderr.txt")),
              "pelzwick-report: link type 105 (IEEE802_11) is not decoded: its frames count in the bit rate only\n"
              "3 frames, 2 seconds, " + std::to_string(bits) +
                  " bits; checksum errors: IP 0, ICMP 0, UDP 0, TCP 0; RTP: lost 0, duplicated 0, reordered 0, restarts 0\n");
}

// 64-byte snapshots of 65,535-byte frames: 20,000 of them in one second are
// 10,485,600,000 bits, past the 32-bit range, written exactly.
TEST(ReportStreamTest, TenGigabitSecondIsExact) {
    TempDir dir;
    std::vector<TestFrame> frames;
    const Bytes frame = UdpFrame(false, 9, -1);
    // The 64 bytes stored per frame; the length on the wire, 65,535, is given separately below.
    // The bit rate must come from that length and not from the stored bytes.
    const Bytes snapshot(frame.begin(), frame.begin() + 64);
    // Steps of 50 microseconds put the last frame at 999,950, so all 20,000 stay within one
    // second.
    for (int i = 0; i < 20'000; ++i) frames.push_back({1'700'000'000, i * 50, snapshot, 65'535});
    // A single frame in the following second: 65,535 * 8 = 524,280 bits, the second value looked
    // for in the CSV.
    frames.push_back({1'700'000'001, 0, snapshot, 65'535});
    WritePcap(dir.File("fast.pcap"), frames);
    ASSERT_EQ(Shell(dir, std::string(PELZWICK_REPORT) + " -q --samples " + Quote(dir.File("s.csv")) + " --png " +
                             Quote(dir.File("g.png")) + " " + Quote(dir.File("fast.pcap"))),
              0)
        << Slurp(dir.File("stderr.txt"));
    const std::string csv = Slurp(dir.File("s.csv"));
    EXPECT_NE(csv.find("\n1700000000,"), std::string::npos);
    // 20,000 times 524,280 bits. The largest unsigned 32-bit number is 4,294,967,295, so a
    // narrower sum would show a different value here.
    EXPECT_NE(csv.find(",10485600000,0,0,0,0"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",524280,0,0,0,0"), std::string::npos) << csv;
    // Checks only that a picture of some size was written, not what it shows.
    EXPECT_GT(ReadBytes(dir.File("g.png")).size(), 1000u);
}

}  // namespace
}  // namespace pelzwick::testing
