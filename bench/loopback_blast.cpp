// Sends UDP frames onto the loopback interface at a given rate, for the live
// capture rows of bench/helper_loopback: frames written to lo through a
// packet socket, from several threads, paced to the rate in all, for a given
// time. Every frame goes from 127.0.0.1 to 127.0.0.1 on --port, addressed to
// another Ethernet address than lo's, so that the IP layer passes over it at
// once (a capture on lo still sees it); a socket of this program holds the
// port all the same, so nothing would answer.
//
//   bench_loopback_blast --rate FRAMES_PER_SECOND --seconds S --port P [--threads N]
//
// Prints "sent N frames in S s (R frames/s)".
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame_builder.h"

namespace {

constexpr int kBatch = 64;

}  // namespace

int main(int argc, char** argv) {
    long rate = 0;
    long seconds = 0;
    long port = 0;
    long threads = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (arg == "--rate") {
            rate = value;
        } else if (arg == "--seconds") {
            seconds = value;
        } else if (arg == "--port") {
            port = value;
        } else if (arg == "--threads") {
            threads = value;
        }
    }
    if (rate <= 0 || seconds <= 0 || port <= 0 || port > 65535 || threads <= 0 || threads > 64) {
        std::fprintf(stderr, "usage: %s --rate FRAMES_PER_SECOND --seconds S --port P [--threads N]\n", argv[0]);
        return 2;
    }
    // The receiving socket: bound, never read, so the frames end there.
    const int sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sink < 0 || bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("bind");
        return 1;
    }
    using namespace pelzwick::framegen;
    const std::vector<std::uint8_t> frame =
        BuildFrame({.ethernet = {},
                    .network = Ipv4{.src = Ip4(127, 0, 0, 1), .dst = Ip4(127, 0, 0, 1)},
                    .transport = Udp{.srcPort = static_cast<std::uint16_t>(port),
                                     .dstPort = static_cast<std::uint16_t>(port), .payload = Bytes(18)}});
    const unsigned index = if_nametoindex("lo");
    std::atomic<long> sent{0};
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> senders;
    for (long t = 0; t < threads; ++t) {
        senders.emplace_back([&] {
            const int fd = socket(AF_PACKET, SOCK_RAW, 0);
            const int bypass = 1;  // straight to the device, past the queueing discipline
            setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &bypass, sizeof bypass);
            sockaddr_ll to{};
            to.sll_family = AF_PACKET;
            to.sll_ifindex = static_cast<int>(index);
            to.sll_halen = 6;
            std::vector<iovec> pieces(kBatch, iovec{const_cast<std::uint8_t*>(frame.data()), frame.size()});
            std::vector<mmsghdr> messages(kBatch);
            for (int i = 0; i < kBatch; ++i) {
                messages[i].msg_hdr.msg_name = &to;
                messages[i].msg_hdr.msg_namelen = sizeof to;
                messages[i].msg_hdr.msg_iov = &pieces[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            const double perSecond = static_cast<double>(rate) / static_cast<double>(threads);
            long mine = 0;
            for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
                const double due = std::chrono::duration<double>(now - start).count() * perSecond;
                if (static_cast<double>(mine) >= due) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    continue;
                }
                const int done = sendmmsg(fd, messages.data(), kBatch, 0);
                if (done > 0) {
                    mine += done;
                }
            }
            sent += mine;
            close(fd);
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("sent %ld frames in %.2f s (%.0f frames/s)\n", sent.load(), took, static_cast<double>(sent.load()) / took);
    close(sink);
    return 0;
}
