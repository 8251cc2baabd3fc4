#include "outputs.h"

#include <QSize>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "graph/qpainter_canvas.h"
#include "store/document.h"

namespace pelzwick::report {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr OpenForWriting(const std::string& path, std::string& error) {
    FilePtr file(std::fopen(path.c_str(), "w"));
    if (!file) {
        error = path + ": " + std::strerror(errno);
    } else {
        static thread_local char buffer[1 << 16];
        std::setvbuf(file.get(), buffer, _IOFBF, sizeof buffer);
    }
    return file;
}

bool Close(FilePtr file, const std::string& path, std::string& error) {
    const bool failed = std::ferror(file.get()) != 0;
    if (std::fclose(file.release()) != 0 || failed) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Local-time text of a second, cached because consecutive packets share it.
class SecondText {
public:
    const std::string& Get(std::int64_t second) {
        if (!valid || second != cached) {
            text = FormatTime(second, kDateTimeFormat);
            cached = second;
            valid = true;
        }
        return text;
    }

private:
    bool valid = false;
    std::int64_t cached = 0;
    std::string text;
};

}  // namespace

bool WriteSamplesCsv(CPelzwickDoc& doc, const std::string& path, std::string& error) {
    FilePtr file = OpenForWriting(path, error);
    if (!file) {
        return false;
    }
    std::FILE* out = file.get();
    std::fputs("second,time,bits,ip_errors,icmp_errors,udp_errors,tcp_errors,rtp_lost,rtp_duplicated,rtp_reordered\n",
               out);
    {
        std::lock_guard guard(doc.GetLock());
        const SampleSequence& samples = doc.GetSamples();
        SecondText times;
        for (std::size_t i = samples.size(); i-- > 0;) {
            const CTrafficRecord& sample = samples[i];
            const ChecksumErrors& e = sample.GetChecksumErrors();
            std::fprintf(out, "%lld,%s,%lld,%d,%d,%d,%d", static_cast<long long>(sample.GetTime()),
                         times.Get(sample.GetTime()).c_str(), static_cast<long long>(sample.GetBits()), e[0], e[1], e[2], e[3]);
            if (const auto& rtp = sample.GetRtpCounts()) {
                std::fprintf(out, ",%d,%d,%d\n", (*rtp)[0], (*rtp)[1], (*rtp)[2]);
            } else {
                std::fputs(",,,\n", out);
            }
        }
    }
    return Close(std::move(file), path, error);
}

bool WritePacketsCsv(CPelzwickDoc& doc, const std::string& path, std::string& error) {
    FilePtr file = OpenForWriting(path, error);
    if (!file) {
        return false;
    }
    std::FILE* out = file.get();
    std::fputs("no,time,ip,icmp,udp,tcp,rtp_seq\n", out);
    {
        std::lock_guard guard(doc.GetLock());
        SecondText times;
        std::uint64_t number = 0;
        for (const CPacketInfo& packet : doc.GetPackets()) {
            const TimeStamp stamp = packet.GetTimeStamp();
            const ChecksumVerdicts& v = packet.GetChecksumVerdicts();
            std::fprintf(out, "%llu,%s.%06d,%s,%s,%s,%s,", static_cast<unsigned long long>(++number),
                         times.Get(stamp.seconds).c_str(), stamp.microseconds, VerdictText(v[0]),
                         VerdictText(v[1]), VerdictText(v[2]), VerdictText(v[3]));
            if (packet.GetRtpSeq() >= 0) {
                std::fprintf(out, "0x%04x\n", static_cast<unsigned>(packet.GetRtpSeq()));
            } else {
                std::fputs("-\n", out);
            }
        }
    }
    return Close(std::move(file), path, error);
}

bool WriteGraph(CPelzwickDoc& doc, const GraphRequest& request, std::string& error) {
    doc.SetWindowStart(request.windowStart);
    if (request.yRange) {
        doc.SetYAxisAuto(0);
        doc.SetYAxisMin(request.yRange->first);
        doc.SetYAxisMax(request.yRange->second);
    } else {
        doc.SetYAxisAuto(1);
    }
    return WriteGraphPng(doc, request.mode, QSize(request.width, request.height), request.path, &error);
}

RunSummary Summarize(CPelzwickDoc& doc) {
    RunSummary summary;
    std::lock_guard guard(doc.GetLock());
    summary.frames = doc.GetPackets().size();
    summary.seconds = doc.GetSamples().size();
    for (const CTrafficRecord& sample : doc.GetSamples()) {
        summary.bits = AddBits(summary.bits, sample.GetBits());
        for (std::size_t i = 0; i < 4; ++i) {
            summary.errors[i] += sample.GetChecksumErrors()[i];
        }
        if (const auto& rtp = sample.GetRtpCounts()) {
            for (std::size_t i = 0; i < 3; ++i) {
                summary.rtp[i] += std::max<std::int16_t>((*rtp)[i], 0);
            }
        }
    }
    return summary;
}

std::string FormatSummary(const RunSummary& s) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "%llu frames, %llu seconds, %lld bits; checksum errors: IP %lld, ICMP %lld, UDP %lld, TCP %lld; "
                  "RTP: lost %lld, duplicated %lld, reordered %lld",
                  static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.seconds),
                  static_cast<long long>(s.bits), static_cast<long long>(s.errors[0]),
                  static_cast<long long>(s.errors[1]), static_cast<long long>(s.errors[2]),
                  static_cast<long long>(s.errors[3]), static_cast<long long>(s.rtp[0]),
                  static_cast<long long>(s.rtp[1]), static_cast<long long>(s.rtp[2]));
    return line;
}

}  // namespace pelzwick::report
