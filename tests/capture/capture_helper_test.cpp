// The capture helper on lo, as root: once the interface is open it holds no
// capability, can get none back, has no environment and no descriptor of
// the program that ran it, and it ends when asked with its last counters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "capture/capture_helper_source.h"
#include "capture/live_test_support.h"

namespace pelzwick {
namespace {

std::map<std::string, std::string> ProcessStatus(pid_t pid) {
    std::map<std::string, std::string> fields;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        const std::size_t colon = line.find(':');
        const std::size_t value = line.find_first_not_of(" \t", colon + 1);
        if (colon != std::string::npos && value != std::string::npos) {
            fields[line.substr(0, colon)] = line.substr(value);
        }
    }
    return fields;
}

TEST(CaptureHelperTest, OnceOpenItHoldsNothingButTheCapture) {
    if (const auto why = test::LoopbackCaptureUnavailable()) {
        PELZWICK_SKIP_LIVE(*why);
    }
    // A descriptor of this program that a child would inherit, and an
    // environment variable it would see.
    const int inherited = open("/dev/null", O_RDONLY);
    ASSERT_GE(inherited, 0);
    setenv("PELZWICK_HELPER_TEST", "1", 1);

    CCaptureHelperSource helper;
    std::string error;
    ASSERT_TRUE(helper.Open(PELZWICK_CAPTURE_HELPER, "lo", "udp port 9", 1600, 1 << 20, -1, error)) << error;
    const pid_t pid = helper.GetProcess();
    ASSERT_GT(pid, 0);
    const auto status = ProcessStatus(pid);
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
        EXPECT_EQ(status.at(set), "0000000000000000") << set;
    }
    EXPECT_EQ(status.at("NoNewPrivs"), "1");
    EXPECT_EQ(helper.GetLinkType(), 1);  // Linux loopback is Ethernet to libpcap
    EXPECT_EQ(helper.GetSnapshotLength(), 1600);
    pcap_stat stats{};
    EXPECT_TRUE(helper.ReadStats(stats));

    std::ifstream environment("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(environment), {}), "");
    // Standard input, output and error, and the capture's own descriptors
    // (sockets, anonymous files), but nothing opened by this program.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        const std::string target = std::filesystem::read_symlink(entry.path()).string();
        EXPECT_NE(target, "/dev/null") << entry.path();
    }
    close(inherited);
    unsetenv("PELZWICK_HELPER_TEST");

    const auto asked = std::chrono::steady_clock::now();
    helper.Close(nullptr, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    EXPECT_EQ(helper.GetProcess(), -1);
    EXPECT_NE(kill(pid, 0), 0);  // reaped, gone
}

TEST(CaptureHelperTest, AHelperThatCannotRunOrOpenSaysWhy) {
    struct Case {
        const char* helper;
        const char* device;
        const char* reason;
    };
    const Case cases[] = {
        {"/nonexistent/pelzwick-capture", "lo", "/nonexistent/pelzwick-capture: No such file or directory"},
        {PELZWICK_CAPTURE_HELPER, "", "pelzwick-capture -i INTERFACE [-f FILTER] [-s SNAPLEN] [-B BUFFER_BYTES]"},
        {PELZWICK_CAPTURE_HELPER, "pzw-no-such1", "pzw-no-such1: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        CCaptureHelperSource helper;
        std::string error;
        EXPECT_FALSE(helper.Open(c.helper, c.device, "", 1600, 1 << 20, -1, error));
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
        EXPECT_EQ(helper.GetProcess(), -1);
    }
}

}  // namespace
}  // namespace pelzwick
