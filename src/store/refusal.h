#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace pelzwick {

// Something the load, capture or input code could not do, or did only in
// part. The code here reports it as data; the desktop program's boxes and
// the headless command's lines word it, each in its own language.
enum class RefusalKind {
    // A capture file. `path` is the file as named.
    FileOpenFailed,         // reason: the system's
    FileFormatUnsupported,  // reason: libpcap's or our reader's
    // libpcap refuses the filter for the file's link type: nothing of it is
    // loaded; reason: libpcap's.
    LoadFilterRefused,
    // Warnings of a load that went on.
    LoadOutOfMemory,  // the load stopped after `frames` frames
    LoadCutShort,     // the file ends early after `frames` frames; reason: why
    // Not every reading thread could be started: the file is read on
    // `frames` threads instead; reason: the system's.
    LoadFewerThreads,
    // A live capture. `path` is the interface.
    CaptureOpenFailed,  // reason: libpcap's
    // Reads keep failing; reason: libpcap's, empty when the interface only
    // reported an error.
    CaptureReadFailed,
    // libpcap refuses the filter for the interface's link type: the capture
    // does not start; reason: libpcap's.
    CaptureFilterNotCompiled,
    CaptureFilterNotSet,
    SaveFileNotCreated,        // the capture did not start; reason: "FILE: the system's reason"
    SaveFileWriteFailed,       // the capture stopped there; reason: likewise
    CaptureOutOfMemory,        // the capture stopped
    // What the user typed.
    SourceEndpointRefused,       // reason: the resolver's, when it refused an IPv6 text
    DestinationEndpointRefused,  // likewise
    // Address and port filled in, but the port is no number 1-65535; reason:
    // the port as typed.
    SourcePortOutOfRange,
    DestinationPortOutOfRange,
    // Where the user asked for the resolver's own words: reason holds them.
    EndpointAddressRefused,
    ClockRateOutOfRange,  // the dynamic payload types' clock rate, 1 to 100000000
    SsrcMalformed,        // not 1 to 8 hexadecimal digits
    SsrcWithoutStream,    // an SSRC without the stream's source or destination
    FilterNotCompiled,    // path: the filter expression; reason: libpcap's
    YAxisNegative,
    YAxisTooLarge,  // above kYAxisLimit
    YAxisOrder,     // minimum >= maximum; keep it the last kind (kAllRefusalKinds)
};

// Every kind, for tables that must cover them all.
inline constexpr RefusalKind kAllRefusalKinds[] = {
    RefusalKind::FileOpenFailed,
    RefusalKind::FileFormatUnsupported,
    RefusalKind::LoadFilterRefused,
    RefusalKind::LoadOutOfMemory,
    RefusalKind::LoadCutShort,
    RefusalKind::LoadFewerThreads,
    RefusalKind::CaptureOpenFailed,
    RefusalKind::CaptureReadFailed,
    RefusalKind::CaptureFilterNotCompiled,
    RefusalKind::CaptureFilterNotSet,
    RefusalKind::SaveFileNotCreated,
    RefusalKind::SaveFileWriteFailed,
    RefusalKind::CaptureOutOfMemory,
    RefusalKind::SourceEndpointRefused,
    RefusalKind::DestinationEndpointRefused,
    RefusalKind::SourcePortOutOfRange,
    RefusalKind::DestinationPortOutOfRange,
    RefusalKind::EndpointAddressRefused,
    RefusalKind::ClockRateOutOfRange,
    RefusalKind::SsrcMalformed,
    RefusalKind::SsrcWithoutStream,
    RefusalKind::FilterNotCompiled,
    RefusalKind::YAxisNegative,
    RefusalKind::YAxisTooLarge,
    RefusalKind::YAxisOrder,
};
static_assert(std::size(kAllRefusalKinds) == static_cast<std::size_t>(RefusalKind::YAxisOrder) + 1,
              "every kind is in kAllRefusalKinds");

struct Refusal {
    RefusalKind kind = RefusalKind::FileFormatUnsupported;
    std::string path;          // the file or interface it concerns, when there is one
    std::uint64_t frames = 0;  // the frames read before it, for the kinds that say so
    // The system's, libpcap's or the reader's own words, kept as they are;
    // may be empty.
    std::string reason;
};

}  // namespace pelzwick
