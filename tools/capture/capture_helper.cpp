// pelzwick-capture: the one program of Pelzwick that may hold the right to
// capture. It opens one interface through libpcap, applies the filter, gives
// up every capability and then only copies: the frames, and once a second
// the kernel's and the interface's drop counts, as a pcapng stream on
// standard output (see capture/pcapng_stream.h). It reads no file, no
// settings and no environment (it clears it first), loads nothing, and
// writes nothing but its standard output and error. It stops when its
// standard input is closed or ends, on SIGTERM/SIGINT/SIGHUP, or when its
// reader goes away.
//
//   pelzwick-capture -i INTERFACE [-f FILTER] [-s SNAPLEN] [-B BUFFER_BYTES]
//
// Standard error carries one line per event, a word, a tab and libpcap's
// reason: "open-failed", "filter-not-compiled" and "filter-not-set" (libpcap
// refuses the filter for the interface's link type), each with exit status 1
// and no capture, "read-failed"
// (reads have failed for two seconds; the helper goes on trying), and
// "usage" (exit status 2).
#include <fcntl.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <signal.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "capture/pcapng_stream.h"

namespace {

namespace stream = pelzwick::pcapng_stream;

constexpr int kReadTimeoutMs = 1000;
constexpr int kDispatchFrames = 1024;
// What is collected before it is written: a write per batch of frames.
constexpr std::size_t kFlushBytes = 256 * 1024;
constexpr auto kReadFailureLimit = std::chrono::seconds(2);

volatile sig_atomic_t stopRequested = 0;
void OnStopSignal(int) { stopRequested = 1; }

void Say(std::string_view word, std::string_view reason) {
    std::string line(word);
    line += '\t';
    for (const char c : reason) {
        line += c == '\n' || c == '\t' ? ' ' : c;
    }
    line += '\n';
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

bool ParseNumber(const char* text, long long least, long long most, long long& value) {
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    return error == std::errc() && at == end && value >= least && value <= most;
}

struct Options {
    std::string device;
    std::string filter;
    int snapshotLength = 262144;
    int bufferBytes = 32 * 1024 * 1024;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        long long number = 0;
        if (option == "-i") {
            options.device = value;
        } else if (option == "-f") {
            options.filter = value;
        } else if (option == "-s" && ParseNumber(value, 1, 262144, number)) {
            options.snapshotLength = static_cast<int>(number);
        } else if (option == "-B" && ParseNumber(value, 65536, 1LL << 30, number)) {
            options.bufferBytes = static_cast<int>(number);
        } else {
            return false;
        }
    }
    return !options.device.empty();
}

// Every capability goes: the open capture socket is all that is needed from
// here on, and no later program run could get any back.
bool DropCapabilities() {
    cap_t none = cap_init();
    if (none == nullptr) {
        return false;
    }
    const bool cleared = cap_set_proc(none) == 0;
    cap_free(none);
    return cleared && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

class Output {
public:
    // False once the reader has gone or a write failed.
    bool Flush() {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t written = write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                bytes.clear();
                return false;
            }
            at += static_cast<std::size_t>(written);
        }
        bytes.clear();
        return true;
    }
    std::vector<std::uint8_t> bytes;
};

void OnFrame(u_char* user, const pcap_pkthdr* header, const u_char* data) {
    auto& out = *reinterpret_cast<Output*>(user);
    const std::uint64_t micro = static_cast<std::uint64_t>(header->ts.tv_sec) * 1000000u +
                                static_cast<std::uint64_t>(header->ts.tv_usec);
    stream::AppendPacket(out.bytes, micro, {data, header->caplen}, header->len);
}

std::uint64_t NowMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// The counters since the capture opened, in 64 bits across the 32-bit wraps
// of libpcap's.
class Counters {
public:
    void Append(pcap_t* handle, std::vector<std::uint8_t>& out) {
        stream::Statistics statistics;
        statistics.timeMicroseconds = NowMicroseconds();
        pcap_stat now{};
        if (pcap_stats(handle, &now) == 0) {
            received += static_cast<std::uint32_t>(now.ps_recv - last.ps_recv);
            kernel += static_cast<std::uint32_t>(now.ps_drop - last.ps_drop);
            interface += static_cast<std::uint32_t>(now.ps_ifdrop - last.ps_ifdrop);
            last = now;
            statistics.received = received;
            statistics.kernelDrops = kernel;
            statistics.interfaceDrops = interface;
        }
        stream::AppendStatistics(out, statistics);
    }
    void Start(pcap_t* handle) { pcap_stats(handle, &last); }

private:
    pcap_stat last{};
    std::uint64_t received = 0;
    std::uint64_t kernel = 0;
    std::uint64_t interface = 0;
};

pcap_t* Open(const Options& options) {
    char errorText[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create(options.device.c_str(), errorText);
    if (handle == nullptr) {
        Say("open-failed", errorText);
        return nullptr;
    }
    pcap_set_snaplen(handle, options.snapshotLength);
    pcap_set_promisc(handle, 1);
    pcap_set_timeout(handle, kReadTimeoutMs);
    pcap_set_buffer_size(handle, options.bufferBytes);
    if (const int status = pcap_activate(handle); status < 0) {
        // Worded as pcap_open_live words it: the device, then the reason.
        const std::string reason = pcap_geterr(handle);
        std::string text = options.device + ": ";
        if (status == PCAP_ERROR) {
            text += reason;
        } else if (status == PCAP_ERROR_NO_SUCH_DEVICE || status == PCAP_ERROR_PERM_DENIED ||
                   status == PCAP_ERROR_PROMISC_PERM_DENIED) {
            text += std::string(pcap_statustostr(status)) + " (" + reason + ")";
        } else {
            text += pcap_statustostr(status);
        }
        Say("open-failed", text);
        pcap_close(handle);
        return nullptr;
    }
    return handle;
}

// False, said, when libpcap refuses the filter: nothing is captured unfiltered.
bool SetFilter(pcap_t* handle, const Options& options) {
    if (options.filter.empty()) {
        return true;
    }
    // An interface without an IPv4 address has no netmask; the filter is
    // then compiled without one.
    char errorText[PCAP_ERRBUF_SIZE] = {};
    bpf_u_int32 network = 0;
    bpf_u_int32 netmask = 0;
    if (pcap_lookupnet(options.device.c_str(), &network, &netmask, errorText) == -1) {
        netmask = PCAP_NETMASK_UNKNOWN;
    }
    bpf_program program{};
    if (pcap_compile(handle, &program, options.filter.c_str(), 1, netmask) == -1) {
        Say("filter-not-compiled", pcap_geterr(handle));
        return false;
    }
    const bool set = pcap_setfilter(handle, &program) != -1;
    if (!set) {
        Say("filter-not-set", pcap_geterr(handle));
    }
    pcap_freecode(&program);
    return set;
}

}  // namespace

int main(int argc, char** argv) {
    clearenv();
    // Nothing of the program that ran it but the three standard streams.
    closefrom(STDERR_FILENO + 1);
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Say("usage", "pelzwick-capture -i INTERFACE [-f FILTER] [-s SNAPLEN] [-B BUFFER_BYTES]");
        return 2;
    }
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a reader that went away fails the write instead

    pcap_t* handle = Open(options);
    if (handle == nullptr) {
        return 1;
    }
    if (!SetFilter(handle, options)) {
        pcap_close(handle);
        return 1;
    }
    if (!DropCapabilities()) {
        Say("open-failed", options.device + ": cannot give up the capture capabilities");
        pcap_close(handle);
        return 1;
    }
    char errorText[PCAP_ERRBUF_SIZE] = {};
    if (pcap_setnonblock(handle, 1, errorText) != 0) {
        Say("open-failed", options.device + ": " + errorText);
        pcap_close(handle);
        return 1;
    }
    // A larger pipe lets the reader fall behind for longer before the
    // kernel's buffer has to hold the frames.
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);

    Output out;
    stream::AppendSectionHeader(out.bytes);
    stream::AppendInterface(out.bytes, static_cast<std::uint16_t>(pcap_datalink(handle)),
                            static_cast<std::uint32_t>(pcap_snapshot(handle)));
    Counters counters;
    counters.Start(handle);
    counters.Append(handle, out.bytes);
    bool writing = out.Flush();

    const int captureFd = pcap_get_selectable_fd(handle);
    std::time_t statsSecond = std::time(nullptr);
    bool failing = false;
    bool failureSaid = false;
    auto failingSince = std::chrono::steady_clock::now();
    while (writing && stopRequested == 0) {
        const int status = pcap_dispatch(handle, kDispatchFrames, OnFrame, reinterpret_cast<u_char*>(&out));
        bool wait = status == 0;
        if (status < 0) {
            const auto now = std::chrono::steady_clock::now();
            if (!failing) {
                failing = true;
                failingSince = now;
            } else if (now - failingSince >= kReadFailureLimit && !failureSaid) {
                Say("read-failed", pcap_geterr(handle));
                failureSaid = true;
            }
            wait = true;
        } else {
            failing = false;
        }
        if (const std::time_t now = std::time(nullptr); now != statsSecond) {
            counters.Append(handle, out.bytes);
            statsSecond = now;
        }
        if (out.bytes.size() >= kFlushBytes || wait || status < kDispatchFrames) {
            writing = out.Flush();
        }
        if (wait && writing) {
            pollfd fds[2] = {{captureFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            const int ready = poll(fds, 2, status < 0 ? 50 : kReadTimeoutMs);
            if (ready > 0 && fds[1].revents != 0) {
                break;  // standard input closed, ended or written to: stop
            }
        }
    }
    // The last counts, then the stream ends.
    counters.Append(handle, out.bytes);
    if (writing) {
        out.Flush();
    }
    pcap_close(handle);
    return 0;
}
