#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "store/capture_option.h"
#include "store/packet_store.h"
#include "store/rtp_stream_register.h"
#include "store/traffic_record.h"

namespace pelzwick {

// What a run found out about its input that its numbers depend on, for the
// title texts and the summary of the headless command.
struct RunNotes {
    std::optional<std::int32_t> undecodedLinkType;  // the capture's link type, when it is not decoded
    std::vector<std::uint32_t> followedSsrcs;       // in the order they were followed
    std::uint64_t otherSsrcPackets = 0;             // RTP packets on the endpoint of SSRCs not followed
    friend bool operator==(const RunNotes&, const RunNotes&) = default;
};

// Copies of stored packets and the packet count, taken in one locked step.
struct PacketCopy {
    std::size_t total = 0;    // packets of the run, the dropped ones included
    std::size_t dropped = 0;  // the first `dropped` packets are not kept
    std::size_t first = 0;    // index of packets[0]
    std::vector<CStoredPacket> packets;
};

// What the tool windows read of a run, and nothing they could change: its
// samples and packets (each read in one locked step; the reader keeps no
// reference afterwards and does not call back), its options, notes and RTP
// streams. The document is one.
class IRunView {
public:
    virtual ~IRunView() = default;

    virtual void ReadSamples(const std::function<void(const SampleSequence&)>& read) const = 0;
    virtual std::size_t CountSamples() const = 0;
    // read(index, packet) for the kept packets first .. first + count - 1;
    // returns the packet count.
    virtual std::size_t ReadPackets(std::size_t first, std::size_t count,
                                    const std::function<void(std::size_t, const CStoredPacket&)>& read) const = 0;
    virtual PacketCopy CopyPackets(std::size_t first, std::size_t count) const = 0;
    // Every packet of the run, the dropped ones included.
    virtual std::size_t CountPackets() const = 0;
    virtual std::size_t GetDroppedPacketCount() const = 0;
    virtual const CCaptureOption& GetOptions() const = 0;
    virtual RunNotes GetRunNotes() const = 0;
    virtual const CRtpStreamRegister& GetRtpStreams() const = 0;
    // A capture or load may still add packets (and the RTP analysis is
    // still judging its last seconds).
    virtual bool IsInputActive() const = 0;

    std::uint8_t GetRtpSelector() const { return GetOptions().rtpSelector; }
    bool IsLiveRun() const { return GetOptions().liveRun; }
    std::int32_t GetCheckChecksum() const { return GetOptions().checkChecksum; }

protected:
    IRunView() = default;
    IRunView(const IRunView&) = default;
    IRunView& operator=(const IRunView&) = default;
};

}  // namespace pelzwick
