#include <gtest/gtest.h>

#include <set>
#include <string>

#include "store/sample_series.h"

namespace pelzwick {
namespace {

// The table is what every output reads: a mode without series, a column
// named twice or a drawn series without a legend row would show in all of
// them at once.
TEST(SampleSeriesTable, ModesAndColumnsAreWhole) {
    std::set<std::string> columns{"second", "time"};
    for (const SampleSeries& series : SampleSeriesTable()) {
        SCOPED_TRACE(series.name);
        if (series.PartCount() == 0) {
            // Only a mark drawn from values the other columns hold has no
            // column, capture data heading or metric of its own.
            EXPECT_EQ(series.drawing, SeriesDrawing::Mark);
            EXPECT_EQ(series.heading, nullptr);
            EXPECT_EQ(series.metrics[0].kind, MetricKind::None);
        }
        for (std::size_t part = 0; part < series.PartCount(); ++part) {
            EXPECT_TRUE(columns.insert(series.csvColumns[part]).second) << series.csvColumns[part];
        }
        if (series.mode != kModeNone) {
            EXPECT_TRUE(IsGraphMode(series.mode));
            EXPECT_NE(series.legendRow, nullptr);
        }
        EXPECT_EQ(FindSeries(series.name), static_cast<std::size_t>(&series - SampleSeriesTable().data()));
    }
    for (std::size_t i = 0; i < GraphModes().size(); ++i) {
        const GraphModeInfo& mode = GraphModes()[i];
        SCOPED_TRACE(mode.key);
        EXPECT_EQ(static_cast<std::size_t>(mode.id), i);  // a mode is its index: toolbar, legend and --mode agree
        EXPECT_EQ(FindGraphMode(mode.key), mode.id);
        EXPECT_FALSE(SeriesOfMode(mode.id).empty());
    }
    EXPECT_EQ(FindGraphMode("Traffic"), std::nullopt);
    EXPECT_EQ(GraphModeKeys(" or "), "traffic, checksum, rtp or jitter");
}

// What a second shows in each series: counts as they are (an empty RTP
// range's -1 included), values a second does not have as absent.
TEST(SampleSeriesTable, ValuesOfASecond) {
    const ChecksumErrors errors{1, 0, 2, 0};
    CTrafficRecord file(100, 8'000, &errors);
    const RtpJitterSecond jitter{1.5, -1.0};
    struct Case {
        const char* series;
        std::size_t part;
        const CTrafficRecord* sample;
        const RtpJitterSecond* jitter;
        std::string text;
    };
    CTrafficRecord judged = file;
    judged.SetRtpCounts(RtpCounts{-1, 2, 0});
    CTrafficRecord live = file;
    live.AddDrops(3, 4, 5);
    const Case cases[] = {
        {"bits", 0, &file, nullptr, "8000"},
        {"udp_errors", 0, &file, nullptr, "2"},
        {"rtp_lost", 0, &file, nullptr, ""},
        {"rtp_lost", 0, &judged, nullptr, "-1"},
        {"rtp_duplicated", 0, &judged, nullptr, "2"},
        {"rtp_jitter", 0, &file, &jitter, ""},  // not judged yet
        {"rtp_jitter", 0, &judged, &jitter, "1.500"},
        {"rtp_max_delta", 0, &judged, &jitter, ""},  // only the stream's first packet
        {"drops", 0, &file, nullptr, ""},
        {"drops", 2, &live, nullptr, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.series) + " " + c.text);
        const SampleSeries& series = SampleSeriesTable()[FindSeries(c.series)];
        EXPECT_EQ(FormatSeriesValue(series, series.Value(SecondValues{*c.sample, c.jitter}, c.part)), c.text);
    }
    const SampleSeries& drops = SampleSeriesTable()[FindSeries("drops")];
    EXPECT_EQ(drops.WindowValue(SecondValues{live}).whole, 12);
}

}  // namespace
}  // namespace pelzwick
