#pragma once

// What any reader of a libpcap file has to do at least: one pcap_next_ex
// loop that sums the wire lengths of each second. The baseline of the load
// benchmarks.

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace pelzwick::bench {

// The frames plus the seconds seen, so that nothing is optimised away.
inline std::uint64_t BareLoop(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* handle = pcap_open_offline(path.c_str(), error);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s\n", error);
        std::exit(1);
    }
    std::vector<std::uint64_t> perSecond;
    long current = -1;
    std::uint64_t sum = 0;
    std::uint64_t frames = 0;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(handle, &header, &data) >= 0) {
        if (header->ts.tv_sec != current) {
            if (current >= 0) perSecond.push_back(sum);
            current = header->ts.tv_sec;
            sum = 0;
        }
        sum += header->len;
        ++frames;
    }
    perSecond.push_back(sum);
    pcap_close(handle);
    return frames + perSecond.size();
}

}  // namespace pelzwick::bench
