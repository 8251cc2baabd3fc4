#pragma once

// Loopback traffic and capture helpers for the live-capture tests. Every
// datagram goes to 127.0.0.1; nothing leaves the machine.

#include <pcap/pcap.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/sinks.h"

namespace pelzwick::test {

// Why capturing on lo is not possible here, or nothing when it is.
std::optional<std::string> LoopbackCaptureUnavailable();

// True when every live test must run: under CI (CI=true) as root, where a
// missing capture right or veth pair is a fault of the machine, not a reason
// to pass as skipped.
bool LiveTestsRequired();

}  // namespace pelzwick::test

// Skips the live test for `why`, or fails it where live tests are required.
#define PELZWICK_SKIP_LIVE(why)                                                              \
    do {                                                                                     \
        if (::pelzwick::test::LiveTestsRequired()) {                                         \
            GTEST_FAIL() << "a live test cannot run under CI as root: " << (why);            \
        } else {                                                                             \
            GTEST_SKIP() << (why);                                                           \
        }                                                                                    \
    } while (false)

namespace pelzwick::test {

// A UDP socket bound to an ephemeral port of 127.0.0.1, so that datagrams
// sent to it are delivered (and no port-unreachable replies appear).
class LoopbackPort {
public:
    LoopbackPort();
    ~LoopbackPort();
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;
    std::uint16_t Port() const { return port; }

private:
    int fd = -1;
    std::uint16_t port = 0;
};

// Sends UDP datagrams from 127.0.0.1 without a UDP checksum (SO_NO_CHECK):
// the loopback device leaves locally sent checksums unfinished, which a
// capture would see as wrong.
class DatagramSender {
public:
    DatagramSender();
    ~DatagramSender();
    DatagramSender(const DatagramSender&) = delete;
    DatagramSender& operator=(const DatagramSender&) = delete;
    void Send(std::uint16_t port, const std::vector<std::uint8_t>& payload);

private:
    int fd = -1;
};

// Writes one complete Ethernet frame onto lo through a packet socket.
void InjectLoopbackFrame(const std::vector<std::uint8_t>& frame);
// The same onto another interface of this machine (a veth end the test made).
void InjectFrame(const std::string& device, const std::vector<std::uint8_t>& frame);

// Writes whole Ethernet frames onto one interface through one packet socket
// (opening one per frame would cost the kernel a grace period each).
class FrameInjector {
public:
    explicit FrameInjector(const std::string& interface);
    ~FrameInjector();
    FrameInjector(const FrameInjector&) = delete;
    FrameInjector& operator=(const FrameInjector&) = delete;
    // Sends `frame` `count` times as fast as the socket takes it (waiting a
    // moment when the device queue is full); returns how many were sent.
    std::size_t Send(const std::vector<std::uint8_t>& frame, std::size_t count = 1);

private:
    int fd = -1;
    int ifindex = 0;
};

// FrameInjector(interface).Send(frame, count).
std::size_t InjectFrames(const std::string& interface, const std::vector<std::uint8_t>& frame, std::size_t count);

// A veth pair of this process (names from the pid), removed again at the
// end. Frames written onto Peer() arrive at Name().
class VethPair {
public:
    // `tag` tells apart pairs of one process (a single letter or digit).
    explicit VethPair(char tag = 'a');
    ~VethPair() { Remove(); }
    VethPair(const VethPair&) = delete;
    VethPair& operator=(const VethPair&) = delete;
    bool Made() const { return made; }
    const std::string& Name() const { return name; }
    const std::string& Peer() const { return peer; }
    void Remove();

private:
    std::string name;
    std::string peer;
    bool made = false;
};

// A small tmpfs of this test mounted on the existing directory `path`
// (as root), unmounted again at the end: a file system the test can fill or
// make read-only, which root cannot write either.
class SmallMount {
public:
    explicit SmallMount(std::string path);
    ~SmallMount();
    SmallMount(const SmallMount&) = delete;
    SmallMount& operator=(const SmallMount&) = delete;
    // Empty when mounted, else the reason.
    const std::string& Failure() const { return failure; }
    const std::string& Path() const { return path; }
    // Takes all its room with a file of its own ("filler").
    bool Fill();
    bool MakeReadOnly();

private:
    std::string path;
    std::string failure;
};

// RTP fixed header (RFC 3550 section 5.1) and `extra` payload bytes.
std::vector<std::uint8_t> RtpPayload(std::uint16_t seq, std::size_t extra);

// Wire length on lo of a UDP datagram over IPv4: the fake Ethernet header,
// a 20-byte IPv4 header and the 8-byte UDP header.
constexpr std::uint32_t LoopbackUdpFrameLength(std::size_t payload) {
    return static_cast<std::uint32_t>(14 + 20 + 8 + payload);
}

class RecordingSink final : public IRefusalSink {
public:
    void Report(const Refusal& refusal) override;
    std::vector<Refusal> Messages() const;

private:
    mutable std::mutex lock;
    std::vector<Refusal> messages;
};

struct SavedFrame {
    pcap_pkthdr header;
    std::vector<std::uint8_t> bytes;
};

struct SavedFile {
    int linkType = -1;
    int snapshotLength = 0;
    std::vector<SavedFrame> frames;
};

// Reads a capture file back through libpcap; fails the test when it cannot.
SavedFile ReadSaveFile(const std::string& path);

// Polls `done` until it holds or the time is up.
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace pelzwick::test
