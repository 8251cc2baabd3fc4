#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/rtp_analysis.h"
#include "capture/foreign_readers.h"
#include "capture/sinks.h"
#include "store/refusal.h"
#include "store/sample_accounting.h"  // kMaxFilledSeconds, the fill budget of a load

namespace pelzwick {

class CPelzwickDoc;

// How a load ended. A refused file leaves the document as the caller's
// ResetRun left it.
struct LoadResult {
    bool ok = false;  // the file was read (it may hold no frame at all)
    // Why the loader did not read the file (FileOpenFailed, FileFormatUnsupported,
    // LoadFilterRefused: libpcap refuses the filter for the file's link type).
    std::optional<Refusal> refusal;
    // What the user must know of the load, in the order it happened:
    // LoadFewerThreads, then LoadOutOfMemory or LoadCutShort.
    std::vector<Refusal> warnings;
    CaptureFormat format = CaptureFormat::Libpcap;
    std::uint64_t frames = 0;  // frames taken into the run
    bool cancelled = false;    // the progress sink cancelled: only the first `frames` were read
    // Memory ran out: the load stopped after `frames` frames, which stay
    // loaded (their samples, packets and RTP counts).
    bool outOfMemory = false;
    // A load that ended before the end of the file (a file that ends inside
    // a record, a record libpcap refuses, a read error): why, in libpcap's or
    // our reader's words. Everything read before it is loaded as from a
    // whole file. Empty when the whole file was read.
    std::string cutShort;
    // A set of files loaded as one run (LoadCaptureFiles): the members that
    // were refused while the others loaded, in the order they were given.
    std::vector<Refusal> refusedFiles;

    // Whether a warning of this kind was given.
    bool Warned(RefusalKind kind) const;
};

// The percentage as the progress window shows it, exactly as printf's
// "%2.2f" rounds it ("12.35"), but without printf's cost.
std::string FormatLoadPercent(double percent);

// Loads a capture file into `doc` as one run. `fileName` "-" reads standard
// input; pipes and FIFOs are read as they come, and gzip and zstd files
// (told by their first bytes, not their names) are decompressed as they are
// read. The caller has already cleared
// the document and stored the run's options (ApplyRunSelection).
//
// Every frame is decoded, stored and counted into the sample of its second;
// when the run selects an RTP stream, the RTP analysis follows the stored
// packets while they are read and has finished when the function returns and writes its loss report through
// `report`. `filter` applies to every format (for snoop, NetXRay and Network
// Monitor files compiled for Ethernet and run on each frame, for the others
// for the file's own link type); a filter that libpcap refuses is the
// result's refusal (LoadFilterRefused), given before the first frame: the
// progress sink is never accepted and nothing is loaded. A file that cannot be read is the result's refusal,
// with the system's or libpcap's reason. Nothing is shown here: telling the
// user is the caller's part. `progress` receives the percentage for every
// frame; when it reports the load cancelled, reading
// stops and the run keeps what was read, as with a file cut short (the RTP
// analysis still runs over it).
// A load that ends early at a read error keeps what it read and says why
// in the result's cutShort and a LoadCutShort warning.
//
// Who reads the records of a libpcap file.
enum class PcapReading : std::uint8_t {
    // Our own reader for a file of the standard layout (version 2.4), plain
    // or compressed, libpcap for every other file and for what our reader
    // leaves.
    OwnWherePossible,
    // libpcap for every file, frame by frame: what the own reader is held to.
    LibpcapOnly,
};

// The threads a load reads and decodes on when none are asked for: the
// cores, at most kDefaultLoadThreadsAtMost. Beyond eight the one thread
// that walks a pipe's or a compressed file's records, or merges a set's
// files, is saturated: more workers only fight over memory bandwidth and
// the shared cores.
inline constexpr unsigned kDefaultLoadThreadsAtMost = 8;
unsigned DefaultLoadThreads();

// The same for an uncompressed file read with positioned reads: every worker
// reads its own chunks there and the frames are taken in order in large
// batches, so twelve workers still load faster than eight (10 M mixed frames
// on 15 cores: about a fifth less time). A pipe, a compressed file and a set
// of files keep DefaultLoadThreads(): their walk or merge is one thread.
inline constexpr unsigned kDefaultPlainFileThreadsAtMost = 12;
unsigned DefaultPlainFileThreads();

// Our own reader walks and decodes a libpcap file of the standard layout
// (plain, compressed or piped) on `threads` threads (0: DefaultLoadThreads();
// 1: on the calling thread alone); the result, the progress and every
// warning are those of libpcap's reading of the file.
LoadResult LoadCaptureFile(CPelzwickDoc& doc, const std::string& fileName, const std::string& filter,
                           IProgressSink& progress, const ReportSink& report,
                           unsigned threads = 0, PcapReading reading = PcapReading::OwnWherePossible);

}  // namespace pelzwick
