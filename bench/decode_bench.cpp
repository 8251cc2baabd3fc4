// Decoding with every checksum verified, against loops that only sum the same
// bytes with RFC 1071, measured in the same run. Prints frames/s and bytes/s
// per benchmark, the ratios, and the heap allocations per decoded frame.
//
//   build-rel/bench/bench_decode [--benchmark_min_time=0.5]
//
// Target: decode+verify costs at most 1.5x the plain summing loop, and an
// IPv4 frame allocates nothing.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "analysis/checksum.h"
#include "analysis/packet_info.h"
#include "frame_builder.h"

// Counting replacements of the global allocation functions. GCC pairs the
// malloc inside operator new with the free inside operator delete once both
// are inlined and takes it for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
std::atomic<std::size_t> gAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace pelzwick;
using namespace pelzwick::framegen;

struct Range {
    std::size_t start;
    std::size_t length;
};

struct BenchFrame {
    std::vector<std::uint8_t> bytes;
    std::vector<Range> covered;  // the bytes the checksums cover
    bool ipv4 = false;
};

// A mix by frame count in the proportions of an office uplink with VoIP: bulk
// TCP segments, their ACKs, RTP voice, some IPv6, ICMP and PPPoE.
std::vector<BenchFrame> MakeMix(bool ipv4Only) {
    struct Recipe {
        int weight;
        Frame frame;
    };
    const std::vector<Recipe> recipes = {
        {30, {.network = Ipv4{}, .transport = Tcp{.payload = Bytes(1460)}}},
        {20, {.ethernet = {.padTo = 60}, .network = Ipv4{}, .transport = Tcp{.options = {1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2}}}},
        {20, {.network = Ipv4{}, .transport = Udp{.rtp = Rtp{.sequence = 1}, .payload = Bytes(160)}}},
        {8, {.network = Ipv6{}, .transport = Tcp{.payload = Bytes(1440)}}},
        {6, {.network = Ipv6{}, .transport = Udp{.rtp = Rtp{.sequence = 2}, .payload = Bytes(160)}}},
        {4, {.network = Ipv4{}, .transport = Udp{.payload = Bytes(512)}}},
        {4, {.pppoe = Pppoe{}, .network = Ipv4{}, .transport = Tcp{.payload = Bytes(1452)}}},
        {3, {.network = Ipv4{}, .transport = IcmpEcho{.payload = Bytes(56)}}},
        {3, {.network = Ipv6{}, .transport = IcmpEcho{.payload = Bytes(56)}}},
        {2, {.network = Ipv6{.extensions = {Ipv6Extension::HopByHop()}}, .transport = Udp{.payload = Bytes(100)}}},
    };
    std::vector<BenchFrame> mix;
    for (const auto& recipe : recipes) {
        const bool v4 = std::holds_alternative<Ipv4>(recipe.frame.network);
        if (ipv4Only && !v4) continue;
        BenchFrame f;
        f.bytes = BuildFrame(recipe.frame);
        f.ipv4 = v4;
        const Layout layout = LayoutOf(recipe.frame);
        if (v4) f.covered.push_back({layout.networkOffset, *layout.transportOffset - layout.networkOffset});
        f.covered.push_back({*layout.transportOffset, layout.length - *layout.transportOffset});
        for (int i = 0; i < recipe.weight * 10; ++i) mix.push_back(f);
    }
    std::mt19937 rng(1);
    std::shuffle(mix.begin(), mix.end(), rng);
    return mix;
}

const std::vector<BenchFrame>& Mix() {
    static const auto mix = MakeMix(false);
    return mix;
}
const std::vector<BenchFrame>& Ipv4Mix() {
    static const auto mix = MakeMix(true);
    return mix;
}

std::size_t TotalBytes(const std::vector<BenchFrame>& frames) {
    std::size_t n = 0;
    for (const auto& f : frames) n += f.bytes.size();
    return n;
}

void Throughput(benchmark::State& state, const std::vector<BenchFrame>& frames) {
    const auto n = static_cast<std::int64_t>(frames.size());
    state.SetItemsProcessed(state.iterations() * n);  // frames/s
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(TotalBytes(frames)));
}

// Baseline: the textbook RFC 1071 loop (section 4.1) over the covered bytes.
std::uint16_t PlainSum(const std::uint8_t* p, std::size_t n) {
    std::uint32_t sum = 0;
    while (n > 1) {
        sum += static_cast<std::uint32_t>(p[0] << 8 | p[1]);
        p += 2;
        n -= 2;
    }
    if (n > 0) sum += static_cast<std::uint32_t>(p[0] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void BM_PlainSum(benchmark::State& state) {
    const auto& frames = Mix();
    for (auto _ : state) {
        for (const auto& f : frames) {
            for (const auto& r : f.covered) benchmark::DoNotOptimize(PlainSum(f.bytes.data() + r.start, r.length));
        }
    }
    Throughput(state, frames);
}

// Stricter baseline: the decoder's own summing code over the same bytes, so
// the ratio against it is what decoding adds on top of summing.
void BM_AccumulatorSum(benchmark::State& state) {
    const auto& frames = Mix();
    for (auto _ : state) {
        for (const auto& f : frames) {
            for (const auto& r : f.covered) {
                benchmark::DoNotOptimize(InternetChecksum(std::span(f.bytes).subspan(r.start, r.length)));
            }
        }
    }
    Throughput(state, frames);
}

void DecodeAll(benchmark::State& state, const std::vector<BenchFrame>& frames) {
    const CaptureHeader header{1700000000, 0, 0, 0};
    std::size_t wrong = 0;
    const std::size_t before = gAllocations.load();
    for (auto _ : state) {
        for (const auto& f : frames) {
            CPacketInfo p(&header, f.bytes, static_cast<std::int32_t>(f.bytes.size()));
            p.Decode();
            for (auto v : p.GetChecksumVerdicts()) wrong += v == kVerdictWrong;
            benchmark::DoNotOptimize(p);
        }
    }
    const std::size_t allocations = gAllocations.load() - before;
    if (wrong != 0) state.SkipWithError("a correct frame was judged wrong");
    Throughput(state, frames);
    state.counters["allocs/frame"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() * frames.size());
}

void BM_DecodeVerify(benchmark::State& state) { DecodeAll(state, Mix()); }
void BM_DecodeVerifyIpv4(benchmark::State& state) { DecodeAll(state, Ipv4Mix()); }

BENCHMARK(BM_PlainSum);
BENCHMARK(BM_AccumulatorSum);
BENCHMARK(BM_DecodeVerify);
BENCHMARK(BM_DecodeVerifyIpv4);

// Keeps the time per iteration of every run (the median when repeated) so
// main() can print the ratios.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Iteration) {
                times[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double TimeOf(const std::string& name) const {
        if (const auto m = medians.find(name); m != medians.end()) return m->second;
        if (const auto t = times.find(name); t != times.end()) return t->second;
        return 0;
    }

private:
    std::map<std::string, double> times;
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ratio = [&](const char* a, const char* b) {
        const double ta = reporter.TimeOf(a);
        const double tb = reporter.TimeOf(b);
        if (ta > 0 && tb > 0) std::printf("%-19s / %-17s = %.2f\n", a, b, ta / tb);
    };
    std::printf("\n%zu frames, %zu bytes per iteration (mix)\n", Mix().size(), TotalBytes(Mix()));
    ratio("BM_DecodeVerify", "BM_PlainSum");
    ratio("BM_DecodeVerify", "BM_AccumulatorSum");
    std::printf("target: BM_DecodeVerify / BM_PlainSum <= 1.50, allocs/frame 0 for IPv4\n");
    return 0;
}
