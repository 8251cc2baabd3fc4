// Load benchmark: the full file load (decode, verify, store every packet,
// per-second samples, RTP analysis of one stream) against a bare libpcap
// loop that only sums the lengths of each second, both over the same
// generated capture in the same run.
//
//   bench_load [--frames N] [--runs R] [--keep FILE]
//
// Prints the median of R runs of each, their ratio (target: at most 2.5),
// the same for an 802.1Q-tagged and a Linux cooked copy of the capture,
// the share of the RTP stream discovery (the same load with it switched off,
// alternating with the full load; target: at most 10 %), the share of the
// peak rate (the same load without it, in turn; target: at most 3 %) and the peak memory
// of one load in a fresh process, in bytes per stored frame above that
// process's baseline (target: at most 160).

#include <pcap/pcap.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bare_loop.h"
#include "capture/file_loader.h"
#include "store/document.h"
#include "store/stream_endpoint.h"
#include "frame_builder.h"
#include "traffic_generator.h"

extern char** environ;

namespace {

using namespace pelzwick;
using Clock = std::chrono::steady_clock;

// Takes every frame's progress as the desktop window does, repainting rarely.
class CountingProgress final : public IProgressSink {
public:
    void ReportProgress(double percent) override {
        last = percent;
        ++calls;
    }
    double last = 0;
    std::uint64_t calls = 0;
};

// (a): what any reader of the file has to do at least.
using pelzwick::bench::BareLoop;

// For the breakdown only: (a) plus decoding and verifying every frame,
// without storing anything.
std::uint64_t DecodeLoop(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* handle = pcap_open_offline(path.c_str(), error);
    if (handle == nullptr) std::exit(1);
    std::uint64_t wrong = 0;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(handle, &header, &data) >= 0) {
        CaptureHeader h{static_cast<std::uint32_t>(header->ts.tv_sec), static_cast<std::int32_t>(header->ts.tv_usec),
                        header->caplen, header->len};
        CPacketInfo info(&h, std::span<const std::uint8_t>(data, header->caplen), static_cast<std::int32_t>(header->len));
        info.Decode();
        for (auto v : info.GetChecksumVerdicts()) wrong += v == kVerdictWrong;
    }
    pcap_close(handle);
    return wrong;
}

// (b): the load as the desktop program and pelzwick-report run it; (c)
// the same without the RTP stream discovery every load runs.
// (d): the same without the peak rate (no slots counted).
std::uint64_t FullLoad(const std::string& path, CPelzwickDoc& doc, bool discovery = true, bool peak = true) {
    const EndpointCheck stream = ParseEndpointText(StreamSide::Destination, framegen::kRtpDestination);
    RunSelection selection = SelectionFor(StreamSide::Destination, *stream.endpoint);
    if (!peak) {
        selection.series.peakSlotMicros = 0;
    }
    ApplyRunSelection(doc, selection, nullptr);
    doc.GetRtpStreams().SetDiscoveryEnabled(discovery);
    CountingProgress progress;
    std::uint64_t reportLines = 0;
    const LoadResult result = LoadCaptureFile(doc, path, "", progress,
                                              [&reportLines](std::string_view) { ++reportLines; });
    if (!result.ok || progress.last < 99.999) {
        std::fprintf(stderr, "load failed (%s) or progress ended at %.3f\n",
                     result.refusal ? result.refusal->reason.c_str() : "", progress.last);
        std::exit(1);
    }
    return result.frames;
}

// A copy of the capture with every frame carried by another link layer (the
// same IP packets behind 802.1Q tags or a Linux cooked header), written by
// libpcap's writer; each wire length grows or shrinks with its header.
void WriteRewrapped(const std::string& from, const std::string& to, framegen::Link link) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* in = pcap_open_offline(from.c_str(), error);
    pcap_t* dead = pcap_open_dead(framegen::LinkTypeOf(link), 65535);
    pcap_dumper_t* out = in != nullptr && dead != nullptr ? pcap_dump_open(dead, to.c_str()) : nullptr;
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", to.c_str());
        std::exit(1);
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(in, &header, &data) >= 0) {
        const std::vector<std::uint8_t> frame(data, data + header->caplen);
        const std::vector<std::uint8_t> wrapped = framegen::RewrapFrame(frame, link);
        pcap_pkthdr copy = *header;
        copy.caplen = static_cast<bpf_u_int32>(wrapped.size());
        copy.len = static_cast<bpf_u_int32>(header->len + wrapped.size() - frame.size());
        pcap_dump(reinterpret_cast<u_char*>(out), &copy, wrapped.data());
    }
    pcap_dump_close(out);
    pcap_close(dead);
    pcap_close(in);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time of every thread of the process so far.
double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) {
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
        }
    }
    return -1;
}

// Runs in a fresh process: baseline resident size with the document built,
// then the peak of one load.
int MeasureMemory(const std::string& path) {
    CPelzwickDoc doc;
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // reset the peak resident size
    const long baseline = StatusKilobytes("VmRSS:");
    const std::uint64_t frames = FullLoad(path, doc);
    const long peak = StatusKilobytes("VmHWM:");
    std::printf("%ld %ld %llu\n", baseline, peak, static_cast<unsigned long long>(frames));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t frames = 1'000'000;
    int runs = 5;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--measure-memory" && i + 1 < argc) {
            return MeasureMemory(argv[i + 1]);
        }
        if (arg == "--frames" && i + 1 < argc) {
            frames = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--frames N] [--runs R] [--keep FILE]\n", argv[0]);
            return 2;
        }
    }

    const std::string path =
        keep.empty() ? (std::filesystem::temp_directory_path() / ("pelzwick_load_bench_" + std::to_string(getpid()) + ".pcap")).string()
                     : keep;
    framegen::GeneratorOptions options;
    options.frames = frames;
    options.durationSeconds = static_cast<std::uint32_t>(std::max<std::uint64_t>(frames / 1600, 1));
    options.seed = 7;
    framegen::GeneratorStats stats;
    std::string error;
    if (!framegen::GenerateCapture(options, path, stats, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("capture: %llu frames, %.1f bytes per frame, %u s, %.1f MB\n",
                static_cast<unsigned long long>(stats.frames),
                static_cast<double>(stats.bytes) / static_cast<double>(stats.frames), options.durationSeconds,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6);

    BareLoop(path);  // warm the page cache
    std::vector<double> bare;
    std::vector<double> decode;
    std::vector<double> full;
    std::vector<double> undiscovered;
    std::vector<double> fullCpu;
    std::vector<double> undiscoveredCpu;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        BareLoop(path);
        bare.push_back(Seconds(Clock::now() - start));
        start = Clock::now();
        DecodeLoop(path);
        decode.push_back(Seconds(Clock::now() - start));
        // With and without the discovery in turn, each in a document of its
        // own that is gone before the next load, the order swapped every run.
        for (const bool discovery : {run % 2 == 0, run % 2 != 0}) {
            CPelzwickDoc doc;
            const double cpuStart = ProcessCpuSeconds();
            start = Clock::now();
            FullLoad(path, doc, discovery);
            (discovery ? full : undiscovered).push_back(Seconds(Clock::now() - start));
            (discovery ? fullCpu : undiscoveredCpu).push_back(ProcessCpuSeconds() - cpuStart);
        }
    }
    const double a = Median(bare);
    const double b = Median(full);
    std::printf("(a) bare pcap_next_ex loop: %.3f s (median of %d)\n", a, runs);
    std::printf("    (a) + decode and verify:  %.3f s (median of %d; for the breakdown)\n", Median(decode), runs);
    std::printf("(b) full load:              %.3f s (median of %d)\n", b, runs);
    std::printf("ratio b/a: %.2f (target <= 2.5)\n", b / a);
    const double c = Median(undiscovered);
    std::printf("(c) full load without RTP stream discovery: %.3f s (median of %d)\n", c, runs);
    std::printf("stream discovery: %.1f %% of the load without it (target <= 10)\n", (b - c) / c * 100.0);
    // On a busy machine the wall time of a multi-threaded load varies more
    // than the work it does; the processor time of the same runs says that.
    const double bCpu = Median(fullCpu);
    const double cCpu = Median(undiscoveredCpu);
    std::printf("    processor time of the same loads: %.3f s with, %.3f s without: %.1f %%\n", bCpu, cCpu,
                (bCpu - cCpu) / cCpu * 100.0);

    // The peak rate's share: the same load with and without it, in turn,
    // the order swapped every run.
    std::vector<double> peaked;
    std::vector<double> unpeaked;
    std::vector<double> peakedCpu;
    std::vector<double> unpeakedCpu;
    for (int run = 0; run < runs; ++run) {
        for (const bool peak : {run % 2 == 0, run % 2 != 0}) {
            CPelzwickDoc doc;
            const double cpuStart = ProcessCpuSeconds();
            const auto start = Clock::now();
            FullLoad(path, doc, true, peak);
            (peak ? peaked : unpeaked).push_back(Seconds(Clock::now() - start));
            (peak ? peakedCpu : unpeakedCpu).push_back(ProcessCpuSeconds() - cpuStart);
        }
    }
    const double d = Median(unpeaked);
    const double p = Median(peaked);
    std::printf("(d) full load without the peak rate: %.3f s, with it %.3f s (medians of %d)\n", d, p, runs);
    std::printf("peak rate: %.1f %% of the load without it (target <= 3)\n", (p - d) / d * 100.0);
    std::printf("    processor time of the same loads: %.3f s with, %.3f s without: %.1f %%\n", Median(peakedCpu),
                Median(unpeakedCpu), (Median(peakedCpu) - Median(unpeakedCpu)) / Median(unpeakedCpu) * 100.0);

    // The same packets behind other link layers: what the load pays for the
    // link header against a bare loop over that very file.
    for (const auto& [link, name] : {std::pair{framegen::Link::Vlan, "802.1Q-tagged"},
                                     std::pair{framegen::Link::LinuxSll, "Linux cooked"}}) {
        const std::string copy = path + ".link";
        WriteRewrapped(path, copy, link);
        BareLoop(copy);
        std::vector<double> linkBare;
        std::vector<double> linkFull;
        for (int run = 0; run < runs; ++run) {
            auto start = Clock::now();
            BareLoop(copy);
            linkBare.push_back(Seconds(Clock::now() - start));
            CPelzwickDoc doc;
            start = Clock::now();
            FullLoad(copy, doc);
            linkFull.push_back(Seconds(Clock::now() - start));
        }
        std::printf("%s copy: bare loop %.3f s, full load %.3f s (medians of %d), ratio %.2f (target <= 2.5)\n", name,
                    Median(linkBare), Median(linkFull), runs, Median(linkFull) / Median(linkBare));
        std::filesystem::remove(copy);
    }

    // Peak memory in a fresh process, so that nothing of this one's heap counts.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string flag = "--measure-memory";
    char* childArgs[] = {self.data(), flag.data(), const_cast<char*>(path.c_str()), nullptr};
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, childArgs, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    int status = 1;
    if (spawned == 0) {
        char buffer[256] = {};
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer - 1);
        waitpid(child, &status, 0);
        long baseline = 0, peak = 0;
        unsigned long long stored = 0;
        if (n > 0 && std::sscanf(buffer, "%ld %ld %llu", &baseline, &peak, &stored) == 3 && stored > 0) {
            const double perFrame = static_cast<double>(peak - baseline) * 1024.0 / static_cast<double>(stored);
            std::printf("peak memory of one load: %.1f MB above a baseline of %.1f MB, %.1f bytes per stored frame "
                        "(target <= 40)\n",
                        static_cast<double>(peak - baseline) / 1024.0, static_cast<double>(baseline) / 1024.0, perFrame);
        }
    }
    close(pipeFds[0]);
    if (keep.empty()) {
        std::filesystem::remove(path);
    }
    return 0;
}
