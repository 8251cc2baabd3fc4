#include "capture/stream_scan.h"

#include "store/document.h"

namespace pelzwick {

namespace {

class SilentProgress final : public IProgressSink {
public:
    void ReportProgress(double) override {}
};

}  // namespace

RtpStreamScan ScanRtpStreams(const std::string& fileName, const std::string& filter, std::uint32_t clockRate,
                             IProgressSink* progress) {
    // A scratch run of its own, so that the caller's document is untouched.
    CPelzwickDoc scratch;
    scratch.SetKeepPackets(false);  // the streams are all a scan keeps
    RunSelection selection;
    selection.checkChecksum = true;
    selection.rtpClockRate = clockRate;
    ApplyRunSelection(scratch, selection, nullptr);
    SilentProgress silent;
    RtpStreamScan scan;
    scan.load = LoadCaptureFile(scratch, fileName, filter, progress != nullptr ? *progress : silent, ReportSink{});
    if (scan.load.ok) {
        scan.streams = scratch.GetRtpStreams().GetStreams();
        scan.complete = scratch.GetRtpStreams().IsComplete();
    }
    return scan;
}

}  // namespace pelzwick
