#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "analysis/packet_info.h"

namespace pelzwick {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct PcapCloser {
    void operator()(pcap_t* handle) const { pcap_close(handle); }
};
using PcapPtr = std::unique_ptr<pcap_t, PcapCloser>;

// A compiled filter that the loop runs on the frames of the formats libpcap
// does not read, so that the same filter selects the same frames as for the
// pcap copy of the file.
class OfflineFilter {
public:
    OfflineFilter() = default;
    ~OfflineFilter() {
        if (compiled) pcap_freecode(&program);
    }
    OfflineFilter(const OfflineFilter&) = delete;
    OfflineFilter& operator=(const OfflineFilter&) = delete;

    // False when libpcap refuses the expression for the link type; its
    // reason is then in Reason().
    bool Compile(const std::string& expression, std::int32_t linkType) {
        const PcapPtr dead(pcap_open_dead(linkType, 65535));
        if (!dead) return false;
        compiled = pcap_compile(dead.get(), &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != -1;
        if (!compiled) reason = pcap_geterr(dead.get());
        return compiled;
    }
    const std::string& Reason() const { return reason; }
    bool Selects(const CaptureHeader& header, std::span<const std::uint8_t> captured) const {
        if (!compiled) return true;
        pcap_pkthdr pcapHeader{};
        pcapHeader.caplen = static_cast<bpf_u_int32>(captured.size());
        pcapHeader.len = header.wireLength;
        return pcap_offline_filter(&program, &pcapHeader, captured.data()) != 0;
    }

private:
    bpf_program program{};
    bool compiled = false;
    std::string reason;
};

// libpcap reads a pcapng file only while all its interfaces share one link
// type; the frames of a later interface would be decoded as the first one's.
inline bool IsMixedLinkTypes(const std::string& pcapError) {
    return pcapError.find("different from the type of the first interface") != std::string::npos;
}

}  // namespace pelzwick
