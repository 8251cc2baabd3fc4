#include "capture/live_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace pelzwick::test {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// Opens lo briefly as a trial. Opening alone is not enough: the frame lengths the tests compute
// include a 14-byte Ethernet header, so another link type also counts as unavailable.
std::optional<std::string> LoopbackCaptureUnavailable() {
    char errorText[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_open_live("lo", 1600, 1, 1000, errorText);
    if (handle == nullptr) {
        return std::string("cannot capture on lo (run as root or with cap_net_raw): ") + errorText;
    }
    const int linkType = pcap_datalink(handle);
    pcap_close(handle);
    if (linkType != DLT_EN10MB) {
        return "lo does not deliver Ethernet frames here (link type " + std::to_string(linkType) + ")";
    }
    return std::nullopt;
}

bool LiveTestsRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true" && geteuid() == 0;
}

LoopbackPort::LoopbackPort() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, so tests running side by side do not collide.
    sockaddr_in address = Loopback(0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "bind: " << std::strerror(errno);
        return;
    }
    // getsockname overwrites the address with the bound one, which is where the chosen port is
    // learned.
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
}

LoopbackPort::~LoopbackPort() {
    if (fd >= 0) {
        close(fd);
    }
}

DatagramSender::DatagramSender() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_NO_CHECK, &on, sizeof on) != 0) {
        ADD_FAILURE() << "UDP socket: " << std::strerror(errno);
    }
}

DatagramSender::~DatagramSender() {
    if (fd >= 0) {
        close(fd);
    }
}

void DatagramSender::Send(std::uint16_t port, const std::vector<std::uint8_t>& payload) {
    const sockaddr_in address = Loopback(port);
    const ssize_t sent = sendto(fd, payload.data(), payload.size(), 0,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A fatal assertion returns only from this function; the calling test goes on unless it checks
    // for the failure.
    ASSERT_EQ(sent, static_cast<ssize_t>(payload.size())) << std::strerror(errno);
}

void InjectLoopbackFrame(const std::vector<std::uint8_t>& frame) { InjectFrame("lo", frame); }

void InjectFrame(const std::string& device, const std::vector<std::uint8_t>& frame) {
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << "packet socket: " << std::strerror(errno);
    // The frame already holds its own Ethernet header, so this address serves to pick the outgoing
    // interface.
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = static_cast<int>(if_nametoindex(device.c_str()));
    address.sll_halen = ETH_ALEN;
    const ssize_t sent = sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                                sizeof address);
    // Saved first because close may overwrite errno before the message is built.
    const int error = errno;
    close(fd);
    ASSERT_EQ(sent, static_cast<ssize_t>(frame.size())) << std::strerror(error);
}

FrameInjector::FrameInjector(const std::string& interface)
    : fd(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0)), ifindex(static_cast<int>(if_nametoindex(interface.c_str()))) {
    if (fd < 0) {
        ADD_FAILURE() << "packet socket: " << std::strerror(errno);
    }
}

FrameInjector::~FrameInjector() {
    if (fd >= 0) {
        close(fd);
    }
}

std::size_t FrameInjector::Send(const std::vector<std::uint8_t>& frame, std::size_t count) {
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = ifindex;
    address.sll_halen = ETH_ALEN;
    std::size_t sent = 0;
    // A frame that fails is not retried, as i advances either way; the result can therefore be
    // below count, and is 0 without a socket.
    for (std::size_t i = 0; fd >= 0 && i < count; ++i) {
        if (sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            static_cast<ssize_t>(frame.size())) {
            ++sent;
        } else if (errno == ENOBUFS) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));  // the device queue is full: a moment
        }
    }
    return sent;
}

std::size_t InjectFrames(const std::string& interface, const std::vector<std::uint8_t>& frame, std::size_t count) {
    return FrameInjector(interface).Send(frame, count);
}

namespace {
// Only this file's fixed commands and the generated names reach the shell.
bool RunIp(const std::string& arguments) { return std::system(("ip " + arguments + " 2>/dev/null").c_str()) == 0; }
}  // namespace

// The peer name is built from name, so name must stay declared first. Pid 1234567 with tag 'a'
// gives pzw34567a and pzw34567ap, within Linux's limit of 15 characters for interface names.
VethPair::VethPair(char tag)
    : name("pzw" + std::to_string(getpid() % 100000) + tag), peer(name + "p") {
    made = RunIp("link add " + name + " type veth peer name " + peer) && RunIp("link set " + name + " up") &&
           RunIp("link set " + peer + " up");
}

// Deleting one end of a veth pair removes the other too. Clearing made lets a test call this early
// and the destructor call it again harmlessly.
void VethPair::Remove() {
    if (made) {
        RunIp("link del " + name);
        made = false;
    }
}

SmallMount::SmallMount(std::string where) : path(std::move(where)) {
    if (mount("pelzwick-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0) {
        failure = "cannot mount a tmpfs on " + path + ": " + std::strerror(errno);
    }
}

SmallMount::~SmallMount() {
    if (failure.empty()) {
        umount2(path.c_str(), MNT_DETACH);
    }
}

bool SmallMount::Fill() {
    const std::string filler = path + "/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const std::vector<char> block(4096, 'f');
    ssize_t written = 0;
    do {
        written = write(fd, block.data(), block.size());
    } while (written > 0);
    const bool full = written < 0 && errno == ENOSPC;
    close(fd);
    return full;
}

bool SmallMount::MakeReadOnly() {
    return mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

// The sequence number goes in high byte first: 1000 becomes 0x03, 0xE8. Extra bytes then count up
// from its low byte, 0xE8, 0xE9 and so on, wrapping at 256, so neighbouring packets differ in
// content too.
std::vector<std::uint8_t> RtpPayload(std::uint16_t seq, std::size_t extra) {
    std::vector<std::uint8_t> bytes{0x80, 0x00, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
                                    0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
    for (std::size_t i = 0; i < extra; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(seq + i));
    }
    return bytes;
}

void RecordingSink::Report(const Refusal& refusal) {
    std::lock_guard guard(lock);
    messages.push_back(refusal);
}

// Copies under the lock, so the caller can walk the result while another thread is still
// reporting.
std::vector<Refusal> RecordingSink::Messages() const {
    std::lock_guard guard(lock);
    return messages;
}

SavedFile ReadSaveFile(const std::string& path) {
    SavedFile file;
    char errorText[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_open_offline(path.c_str(), errorText);
    if (handle == nullptr) {
        ADD_FAILURE() << "pcap_open_offline " << path << ": " << errorText;
        return file;
    }
    file.linkType = pcap_datalink(handle);
    file.snapshotLength = pcap_snapshot(handle);
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int status = 0;
    while ((status = pcap_next_ex(handle, &header, &data)) == 1) {
        // libpcap reuses its packet buffer on the next read, hence the copy. Its size is caplen,
        // the bytes really stored, which is less than len for a truncated frame.
        file.frames.push_back({*header, std::vector<std::uint8_t>(data, data + header->caplen)});
    }
    // PCAP_ERROR_BREAK is the normal end of a save file. The check is non-fatal so that the handle
    // is still closed and the frames read so far are returned.
    EXPECT_EQ(status, PCAP_ERROR_BREAK) << "the save file ends in a broken record: " << pcap_geterr(handle);
    pcap_close(handle);
    return file;
}

}  // namespace pelzwick::test
