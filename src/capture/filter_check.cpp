/*
 * Compiles the expression on a libpcap handle with no device or file behind it and turns a failed
 * compile into a refusal; the compiled program itself is thrown away.
 */
#include "capture/filter_check.h"

#include <pcap/pcap.h>

#include <memory>

namespace pelzwick {

namespace {

constexpr int kFilterCheckLinkType = DLT_EN10MB;
constexpr int kFilterCheckSnapLength = 262144;

}  // namespace

std::optional<Refusal> CheckFilterExpression(const std::string& filter) {
    if (filter.empty()) {
        return std::nullopt;
    }
    std::unique_ptr<pcap_t, void (*)(pcap_t*)> dead(pcap_open_dead(kFilterCheckLinkType, kFilterCheckSnapLength),
                                                    pcap_close);
    if (!dead) {
        return std::nullopt;  // cannot check here; the load or capture still compiles it
    }
    bpf_program program{};
    if (pcap_compile(dead.get(), &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) == -1) {
        return Refusal{RefusalKind::FilterNotCompiled, filter, 0, pcap_geterr(dead.get())};
    }
    // Only a successful compile leaves instructions to free, so the failure path returns without
    // this call.
    pcap_freecode(&program);
    return std::nullopt;
}

}  // namespace pelzwick
