// The command's wording of every refusal kind.
#include "messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace pelzwick::report {
namespace {

// The test walks kAllRefusalKinds and looks each kind up in a table of its own, so the rows may
// stand in any order. A kind added to that list fails here until it gets a row.
TEST(RefusalLineTest, EveryKindHasItsLine) {
    struct Case {
        RefusalKind kind;
        const char* line;
    };
    // Each row is the line for one and the same refusal: the name a.pcap, the count 12 and the
    // reason "why". The text therefore shows which of them a kind uses. LoadCutShort prints all
    // three, YAxisNegative none, LoadFewerThreads gives the 12 as threads instead of frames, and
    // FilterNotCompiled quotes the name as the filter text.
    const Case cases[] = {
        {RefusalKind::FileOpenFailed, "pelzwick-report: a.pcap: cannot open the capture file: why"},
        {RefusalKind::FileFormatUnsupported,
         "pelzwick-report: a.pcap: not a capture file of a supported format: why"},
        {RefusalKind::LoadFilterRefused,
         "pelzwick-report: the filter cannot be applied to this file: why"},
        {RefusalKind::LoadOutOfMemory,
         "pelzwick-report: a.pcap: out of memory: the load stopped after 12 frames; the outputs "
         "hold what was loaded"},
        {RefusalKind::LoadCutShort,
         "pelzwick-report: a.pcap: the capture is cut short after 12 frames: why"},
        {RefusalKind::LoadFewerThreads,
         "pelzwick-report: a.pcap: not every reading thread could be started (why); the file is read on 12 threads"},
        {RefusalKind::CaptureOpenFailed, "pelzwick-report: cannot capture: why"},
        {RefusalKind::CaptureReadFailed,
         "pelzwick-report: cannot capture: a.pcap: why; the capture stopped"},
        {RefusalKind::CaptureFilterNotCompiled,
         "pelzwick-report: the filter cannot be applied to this interface: why"},
        {RefusalKind::CaptureFilterNotSet,
         "pelzwick-report: the filter cannot be applied to this interface: why"},
        {RefusalKind::SaveFileNotCreated, "pelzwick-report: --save why"},
        {RefusalKind::SaveFileWriteFailed,
         "pelzwick-report: --save why; the capture stopped there"},
        {RefusalKind::CaptureOutOfMemory,
         "pelzwick-report: out of memory: the capture stopped; the outputs hold what was stored"},
        {RefusalKind::SourceEndpointRefused, "pelzwick-report: --rtp-src: refused"},
        {RefusalKind::DestinationEndpointRefused, "pelzwick-report: --rtp-dst: refused"},
        {RefusalKind::SourcePortOutOfRange, "pelzwick-report: --rtp-src: the port must be a number from 1 to 65535: why"},
        {RefusalKind::DestinationPortOutOfRange,
         "pelzwick-report: --rtp-dst: the port must be a number from 1 to 65535: why"},
        {RefusalKind::EndpointAddressRefused, "pelzwick-report: why: refused"},
        {RefusalKind::ClockRateOutOfRange, "pelzwick-report: --rtp-clock-rate: refused"},
        {RefusalKind::SsrcMalformed, "pelzwick-report: --rtp-ssrc: refused"},
        {RefusalKind::SsrcWithoutStream, "pelzwick-report: --rtp-ssrc needs --rtp-src or --rtp-dst"},
        {RefusalKind::FilterNotCompiled, "pelzwick-report: --filter 'a.pcap': why"},
        {RefusalKind::YAxisNegative, "pelzwick-report: --y-range: negative numbers are refused"},
        {RefusalKind::YAxisTooLarge, "pelzwick-report: --y-range: at most 1000000000000000"},
        {RefusalKind::YAxisOrder, "pelzwick-report: --y-range: MIN must be below MAX"},
    };
    for (const RefusalKind kind : kAllRefusalKinds) {
        // A failure names the kind by its number, since the loop variable is not part of the
        // compared text.
        SCOPED_TRACE(static_cast<int>(kind));
        const auto c = std::find_if(std::begin(cases), std::end(cases),
                                    [kind](const Case& x) { return x.kind == kind; });
        // This has to stop the test, because the next line reads through c, which would point past
        // the table.
        ASSERT_NE(c, std::end(cases)) << "a kind without its line in this table";
        EXPECT_EQ(RefusalLine({kind, "a.pcap", 12, "why"}), c->line);
    }
}

TEST(RefusalLineTest, TheFileIsNamedOnceAndAnEmptyReasonLeavesNoColon) {
    // The reason repeats the file name in front, and that prefix is dropped: "a.pcap: truncated"
    // adds only "truncated" to a line that has named a.pcap already.
    EXPECT_EQ(RefusalLine({RefusalKind::FileFormatUnsupported, "a.pcap", 0, "a.pcap: truncated"}),
              "pelzwick-report: a.pcap: not a capture file of a supported format: truncated");
    EXPECT_EQ(RefusalLine({RefusalKind::FileFormatUnsupported, "a.pcap", 0, ""}),
              "pelzwick-report: a.pcap: not a capture file of a supported format");
    // This kind leaves out the name it is given: eth9 is absent from the line, and without a
    // reason only the fixed words remain.
    EXPECT_EQ(RefusalLine({RefusalKind::CaptureOpenFailed, "eth9", 0, ""}),
              "pelzwick-report: cannot capture");
    // A name that is not UTF-8 comes out as it was given.
    EXPECT_EQ(RefusalLine({RefusalKind::FileOpenFailed, "a\xff%2.pcap", 0, "why"}),
              "pelzwick-report: a\xff%2.pcap: cannot open the capture file: why");
    // Here an empty reason cannot simply be dropped, as the line goes on after it with "; the
    // capture stopped". A fixed text takes its place, and the interface name stays in the line.
    EXPECT_EQ(RefusalLine({RefusalKind::CaptureReadFailed, "eth9", 0, ""}),
              "pelzwick-report: cannot capture: eth9: the interface reports an error; the capture "
              "stopped");
}

}  // namespace
}  // namespace pelzwick::report
