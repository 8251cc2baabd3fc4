// The save-file writer: one file or a ring of numbered files, every file a
// capture libpcap reads, and a failed write that leaves whole records behind.

#include <gtest/gtest.h>

#include <pcap/pcap.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "capture/live_test_support.h"
#include "capture/save_file_writer.h"

namespace pelzwick {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStart = 1'766'000'000;  // 2025-12-17, a second like any other

// Each object owns one fresh directory and deletes it with everything inside, so the files go away
// even when an ASSERT returns from the test early. Tests can therefore expect the directory to
// hold just what they and the writer put there.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "pzring-XXXXXX").string();
        // mkdtemp replaces the six X characters in the buffer of `pattern` itself, so `pattern`
        // holds the real directory name only after the call. A failure leaves `path` empty.
        path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        // The overload with an error code reports trouble through `ignored` instead of throwing,
        // which matters because an exception leaving a destructor ends the program.
        fs::remove_all(path, ignored);
    }
    // A copy would name the same directory, and the first of the two to be destroyed would delete
    // it under the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return (fs::path(path) / name).string(); }
    // Regular files in the directory, sorted by name.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order. Ring numbers are padded with zeros to five
        // digits, so sorting by name also sorts by file number as long as the numbers stay within
        // five digits.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string path;
};

// Frame n: `size` bytes that start with n, stamped `second` + n / perSecond.
struct Frame {
    pcap_pkthdr header{};
    std::vector<std::uint8_t> bytes;
};
Frame MakeFrame(std::uint32_t n, std::uint32_t size, std::int64_t second) {
    Frame frame;
    frame.header.ts.tv_sec = static_cast<time_t>(second);
    // n % 1000 counts milliseconds, so the value stays below one second: n = 2994 gives 994,000
    // microseconds. The seconds come from the caller alone.
    frame.header.ts.tv_usec = static_cast<suseconds_t>(n % 1000 * 1000);
    frame.header.caplen = size;
    frame.header.len = size + 100;  // as if cut by the snapshot length
    frame.bytes.assign(size, static_cast<std::uint8_t>(0xa5));
    // The number takes the first four bytes in host byte order, so `size` must be at least 4.
    // FrameNumber reads it back the same way.
    std::memcpy(frame.bytes.data(), &n, sizeof n);
    return frame;
}

std::uint32_t FrameNumber(const test::SavedFrame& frame) {
    std::uint32_t n = 0;
    std::memcpy(&n, frame.bytes.data(), sizeof n);
    return n;
}

// Works out the 14 digits expected in a ring file name separately from RingFileName. It uses the
// local time zone, so the tests hold in whatever zone they run.
std::string LocalStamp(std::int64_t second) {
    const auto clock = static_cast<std::time_t>(second);
    std::tm local{};
    localtime_r(&clock, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

TEST(RingFileName, NumberAndLocalStartTimeGoBeforeTheExtension) {
    const std::string stamp = LocalStamp(kStart);
    struct Row {
        std::string path;
        std::uint64_t number;
        std::string expected;
    };
    for (const Row& row : {
             // Five digits are a minimum width: 1 becomes 00001, while 123456 further down keeps
             // all six digits.
             Row{"run.pcap", 1, "run_00001_" + stamp + ".pcap"},
             Row{"/var/lib/probe/eth0.cap", 42, "/var/lib/probe/eth0_00042_" + stamp + ".cap"},
             Row{"dir.d/run", 7, "dir.d/run_00007_" + stamp},  // the dot of a folder is no extension
             Row{".hidden", 3, ".hidden_00003_" + stamp},
             Row{"a.b.pcap", 123456, "a.b_123456_" + stamp + ".pcap"},
         }) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(RingFileName(row.path, row.number, kStart), row.expected);
    }
}

TEST(SaveFileWriter, OneFileHoldsEveryFrameAsLibpcapWritesIt) {
    TempDir dir;
    const std::string path = dir / "one.pcap";
    {
        // The inner scope closes this stream, and so flushes its text, before the writer opens the
        // same path. A late flush could otherwise land in the new capture.
        std::ofstream older(path);
        older << "an older file of that name is replaced";
    }
    CSaveFileWriter writer;
    ASSERT_TRUE(writer.Open(path, SaveFileFormat{DLT_EN10MB, 1600, false}, SaveFileRing{}, kStart))
        << writer.GetError();
    for (std::uint32_t n = 0; n < 3000; ++n) {
        // Sizes run from 60 to 1559 bytes, so every frame fits the snapshot length of 1600 given
        // to Open.
        const Frame frame = MakeFrame(n, 60 + n % 1500, kStart + n / 100);
        ASSERT_TRUE(writer.Write(frame.header, frame.bytes.data()));
    }
    ASSERT_TRUE(writer.Close()) << writer.GetError();
    EXPECT_EQ(writer.GetFramesWritten(), 3000u);

    const test::SavedFile saved = test::ReadSaveFile(path);
    EXPECT_EQ(saved.linkType, DLT_EN10MB);
    EXPECT_EQ(saved.snapshotLength, 1600);
    ASSERT_EQ(saved.frames.size(), 3000u);
    // Compares seven frames, 0, 499 and so on up to 2994. MakeFrame gives the same result for the
    // same arguments, so the expected frame is rebuilt instead of being kept from the writing
    // loop.
    for (std::uint32_t n = 0; n < 3000; n += 499) {
        const Frame frame = MakeFrame(n, 60 + n % 1500, kStart + n / 100);
        EXPECT_EQ(saved.frames[n].bytes, frame.bytes);
        EXPECT_EQ(saved.frames[n].header.len, frame.header.len);
        EXPECT_EQ(saved.frames[n].header.ts.tv_sec, frame.header.ts.tv_sec);
        EXPECT_EQ(saved.frames[n].header.ts.tv_usec, frame.header.ts.tv_usec);
    }
    // With a default SaveFileRing the path is used as it stands, without number or time stamp, and
    // no second file appears.
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"one.pcap"});
}

TEST(SaveFileWriter, LinkTypeIsWrittenInTheFileNumberingOfLibpcap) {
    // DLT_RAW is 12 on Linux but LINKTYPE_RAW (101) in files.
    TempDir dir;
    const std::string path = dir / "raw.pcap";
    CSaveFileWriter writer;
    ASSERT_TRUE(writer.Open(path, SaveFileFormat{DLT_RAW, 262144, true}, SaveFileRing{}, kStart));
    const Frame frame = MakeFrame(1, 40, kStart);
    ASSERT_TRUE(writer.Write(frame.header, frame.bytes.data()));
    ASSERT_TRUE(writer.Close());
    char errorText[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, errorText);
    ASSERT_NE(handle, nullptr) << errorText;
    // libpcap translates the link type of the file back to the DLT value of the platform, so a
    // right translation on writing ends at DLT_RAW again. These checks are EXPECTs, so the handle
    // is closed even after a mismatch.
    EXPECT_EQ(pcap_datalink(handle), DLT_RAW);
    EXPECT_EQ(pcap_get_tstamp_precision(handle), PCAP_TSTAMP_PRECISION_NANO);
    EXPECT_EQ(pcap_snapshot(handle), 262144);
    pcap_close(handle);
}

// Every file of a ring read back: names in order, frames in order.
struct RingContents {
    // The three vectors run in parallel: index i means the same file in each.
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    std::vector<std::vector<std::uint32_t>> frames;  // frame numbers per file
};
// Call this after the writer is closed, since frames may still sit in its buffer before that.
RingContents ReadRing(const TempDir& dir) {
    RingContents ring;
    for (const std::string& name : dir.Files()) {
        ring.names.push_back(name);
        ring.sizes.push_back(fs::file_size(dir / name));
        std::vector<std::uint32_t> numbers;
        for (const test::SavedFrame& frame : test::ReadSaveFile(dir / name).frames) {
            numbers.push_back(FrameNumber(frame));
        }
        ring.frames.push_back(numbers);
    }
    return ring;
}

TEST(SaveFileWriter, RingBySizeKeepsFilesUnderTheLimitAndTheNewestN) {
    struct Row {
        const char* name;
        std::uint32_t maxFiles;
    };
    // 1000 records of 16 + 984 bytes: 9 fit into 10,000 bytes after the
    // 24-byte header, so 1000 frames take 112 files (the last holds 1).
    constexpr std::uint32_t kFrames = 1000;
    constexpr std::uint64_t kLimit = 10'000;
    for (const Row row : {Row{"all kept", 0}, Row{"newest 5", 5}, Row{"newest 1", 1}}) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        CSaveFileWriter writer;
        // The ring takes a size limit in bytes, a period in seconds and the number of files to
        // keep. Zero switches the respective rule off, so the "all kept" row deletes nothing.
        ASSERT_TRUE(writer.Open(dir / "ring.pcap", SaveFileFormat{}, SaveFileRing{kLimit, 0, row.maxFiles}, kStart))
            << writer.GetError();
        for (std::uint32_t n = 0; n < kFrames; ++n) {
            // With 100 frames a second and 9 frames a file, several files begin within one second:
            // files 1 to 12 all carry the stamp of kStart. Their numbers keep the names distinct.
            const Frame frame = MakeFrame(n, 984, kStart + n / 100);
            ASSERT_TRUE(writer.Write(frame.header, frame.bytes.data())) << writer.GetError();
        }
        ASSERT_TRUE(writer.Close()) << writer.GetError();
        EXPECT_EQ(writer.GetFramesWritten(), kFrames);

        const RingContents ring = ReadRing(dir);
        const std::size_t expectedFiles = row.maxFiles == 0 ? 112 : row.maxFiles;
        ASSERT_EQ(ring.names.size(), expectedFiles);
        EXPECT_EQ(writer.GetFiles().size(), expectedFiles);
        // The kept files are the newest: numbers up to 112, each named with
        // the second its first frame came in (file k begins with frame 9(k-1)).
        const std::regex pattern(R"(ring_(\d{5})_(\d{14})\.pcap)");
        // First frame that should still be there. With 5 files kept, the last holds 1 frame and
        // the other four 9 each, so 1000 - 37 = 963, which is where file 108 begins (9 * 107).
        // With 1 file kept it is 999.
        std::uint32_t next = kFrames - (row.maxFiles == 0 ? kFrames : 1 + 9 * (row.maxFiles - 1));
        for (std::size_t i = 0; i < ring.names.size(); ++i) {
            std::smatch match;
            // Must stop the test on a mismatch, because the lines below read the two capture
            // groups.
            ASSERT_TRUE(std::regex_match(ring.names[i], match, pattern)) << ring.names[i];
            const unsigned number = static_cast<unsigned>(std::stoul(match[1]));
            // With 5 files kept the numbers are 108 to 112: numbering goes on counting when old
            // files are deleted.
            EXPECT_EQ(number, 112 - expectedFiles + 1 + i);
            // The multiplication comes before the whole-number division, as in the frame stamps
            // above. File 13 begins with frame 108, so 108 / 100 puts it in second 1; file 112
            // begins with frame 999, in second 9.
            const std::int64_t began = number == 1 ? kStart : kStart + 9 * (number - 1) / 100;
            EXPECT_EQ(match[2].str(), LocalStamp(began));
            EXPECT_LE(ring.sizes[i], kLimit);
            // The frames follow on from file to file, none lost, none twice.
            for (const std::uint32_t n : ring.frames[i]) {
                EXPECT_EQ(n, next++);
            }
        }
        // `next` runs on across the files, so this fails if frames are missing at the very end,
        // which the loop alone would not notice.
        EXPECT_EQ(next, kFrames);
        EXPECT_EQ(ring.frames.back().size(), 1u);
    }
}

TEST(SaveFileWriter, RingBySecondsStartsAFileForTheFirstFrameOfEachPeriod) {
    TempDir dir;
    CSaveFileWriter writer;
    ASSERT_TRUE(writer.Open(dir / "t.pcap", SaveFileFormat{}, SaveFileRing{0, 3, 0}, kStart));
    // Frames in seconds 0-9, none in seconds 4 and 5: files begin at 0, 3, 6, 9.
    std::vector<std::int64_t> seconds{0, 0, 1, 2, 3, 3, 6, 7, 8, 9};
    for (std::uint32_t n = 0; n < seconds.size(); ++n) {
        const Frame frame = MakeFrame(n, 60, kStart + seconds[n]);
        ASSERT_TRUE(writer.Write(frame.header, frame.bytes.data()));
    }
    ASSERT_TRUE(writer.Close());
    const RingContents ring = ReadRing(dir);
    ASSERT_EQ(ring.names.size(), 4u);
    const std::vector<std::int64_t> began{0, 3, 6, 9};
    const std::vector<std::vector<std::uint32_t>> frames{{0, 1, 2, 3}, {4, 5}, {6, 7, 8}, {9}};
    for (std::size_t i = 0; i < 4; ++i) {
        // ReadRing returns names without the directory, so the expected name is built from the
        // bare file name.
        EXPECT_EQ(ring.names[i], RingFileName("t.pcap", i + 1, kStart + began[i]));
        EXPECT_EQ(ring.frames[i], frames[i]);
    }
}

// --ring-files bounds the disk across restarts: the ring's files of earlier
// runs count, later runs number on after them, and files of other names or
// that only look alike are left alone.
TEST(SaveFileWriter, RingKeepsItsFilesInAllAcrossRuns) {
    TempDir dir;
    const std::vector<std::string> others{"ring.pcap", "ring_notes.pcap", "ring_1_20251217000000.pcap",
                                          "other_00001_20251217000000.pcap", "ring_00001_2025121700000x.pcap"};
    for (const std::string& name : others) {
        std::ofstream(dir / name) << "not the ring's";
    }
    std::uint32_t n = 0;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        // Each run makes 3 files (3 frames of 984 bytes each, 1 per file).
        CSaveFileWriter writer;
        ASSERT_TRUE(writer.Open(dir / "ring.pcap", SaveFileFormat{}, SaveFileRing{1'000, 0, 4}, kStart + 10 * run))
            << writer.GetError();
        for (int k = 0; k < 3; ++k, ++n) {
            const Frame frame = MakeFrame(n, 984, kStart + 10 * run + k);
            ASSERT_TRUE(writer.Write(frame.header, frame.bytes.data())) << writer.GetError();
        }
        ASSERT_TRUE(writer.Close()) << writer.GetError();
        EXPECT_EQ(writer.GetFiles().size(), std::min<std::size_t>(4, 3 * (run + 1)));
    }
    std::vector<std::string> ring;
    for (const std::string& name : dir.Files()) {
        if (std::find(others.begin(), others.end(), name) == others.end()) {
            ring.push_back(name);
        }
    }
    // The newest 4 of the 9 files, numbered on from run to run.
    ASSERT_EQ(ring.size(), 4U);
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const std::int64_t began = i == 0 ? kStart + 12 : kStart + 20 + static_cast<std::int64_t>(i) - 1;
        EXPECT_EQ(ring[i], fs::path(RingFileName(dir / "ring.pcap", 6 + i, began))
                               .filename()
                               .string());
    }
    for (const std::string& name : others) {
        std::ifstream in(dir / name);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "not the ring's") << name;
    }
}

// A save file created in a held directory is never created through a link,
// and in a directory everyone may write another user's file is not replaced.
TEST(SaveFileWriter, APlacedSaveFileIsNeverWrittenThroughALink) {
    TempDir dir;
    const std::string secret = dir / "secret";
    std::ofstream(secret) << "root only";
    fs::create_directory(dir / "shared");
    fs::permissions(dir / "shared", fs::perms::all | fs::perms::sticky_bit);
    const int held = open((dir / "shared").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    fs::create_symlink(secret, dir / "shared/s.pcap");
    struct Case {
        SaveFileRing ring;
        const char* error;
    };
    for (const Case& c : {Case{SaveFileRing{}, ": Too many levels of symbolic links"}}) {
        CSaveFileWriter writer;
        EXPECT_FALSE(writer.Open(dir / "shared/s.pcap", SaveFileFormat{}, c.ring, kStart, false,
                                  SaveFilePlace{held, "s.pcap"}));
        EXPECT_EQ(writer.GetError(), dir / "shared/s.pcap" + std::string(c.error));
    }
    if (geteuid() == 0) {
        std::ofstream(dir / "shared/theirs.pcap") << "their capture";
        ASSERT_EQ(chown((dir / "shared/theirs.pcap").c_str(), 65534, 65534), 0);
        CSaveFileWriter writer;
        EXPECT_FALSE(writer.Open(dir / "shared/theirs.pcap", SaveFileFormat{}, SaveFileRing{}, kStart, false,
                                 SaveFilePlace{held, "theirs.pcap"}));
        EXPECT_EQ(writer.GetError(), dir / "shared/theirs.pcap: Permission denied");
        std::ifstream theirs(dir / "shared/theirs.pcap");
        std::string text;
        std::getline(theirs, text);
        EXPECT_EQ(text, "their capture");
    }
    std::ifstream in(secret);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "root only");
    close(held);
}

TEST(SaveFileWriter, RingNeverReplacesAFileThatIsThere) {
    TempDir dir;
    const std::string taken = RingFileName(dir / "r.pcap", 2, kStart + 1);
    CSaveFileWriter writer;
    ASSERT_TRUE(writer.Open(dir / "r.pcap", SaveFileFormat{}, SaveFileRing{0, 1, 0}, kStart));
    {
        // Made after the start, so not one of the ring's earlier files.
        std::ofstream other(taken);
        other << "not ours";
    }
    const Frame first = MakeFrame(0, 60, kStart);
    const Frame second = MakeFrame(1, 60, kStart + 1);
    ASSERT_TRUE(writer.Write(first.header, first.bytes.data()));
    EXPECT_FALSE(writer.Write(second.header, second.bytes.data()));
    EXPECT_EQ(writer.GetError(), taken + ": File exists");
    EXPECT_FALSE(writer.Close());
    std::ifstream other(taken);
    std::string text;
    std::getline(other, text);
    EXPECT_EQ(text, "not ours");
    // The first file was closed whole before the next was tried.
    EXPECT_EQ(test::ReadSaveFile(RingFileName(dir / "r.pcap", 1, kStart)).frames.size(), 1u);
}

TEST(SaveFileWriter, OpenRefusesWithTheReason) {
    CSaveFileWriter writer;
    EXPECT_FALSE(writer.Open("/nonexistent-dir/x.pcap", SaveFileFormat{}, SaveFileRing{}, kStart));
    EXPECT_EQ(writer.GetError(), "/nonexistent-dir/x.pcap: No such file or directory");
    EXPECT_FALSE(writer.IsOpen());
}

std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Until Commit nothing the user has changes: an existing file keeps its
// content, an earlier run's ring file stays; Abandon takes back only what
// Prepare created. Commit then replaces and removes as Open does.
TEST(SaveFileWriter, PrepareChangesNothingUntilCommit) {
    const std::string older = RingFileName("ring.pcap", 7, kStart - 100);
    struct Case {
        const char* name;
        const char* save;  // in the directory
        SaveFileRing ring;
        std::vector<std::string> before;         // files there beforehand, each holding "kept"
        std::vector<std::string> afterAbandon;   // the files then
        std::vector<std::string> afterCommit;    // the files once committed and closed
    };
    const std::string eighth = RingFileName("ring.pcap", 8, kStart);
    const Case cases[] = {
        {"new file", "new.pcap", {}, {}, {}, {"new.pcap"}},
        {"existing file", "old.pcap", {}, {"old.pcap"}, {"old.pcap"}, {"old.pcap"}},
        {"ring after an earlier run's file", "ring.pcap", SaveFileRing{1'000, 0, 1}, {older}, {older}, {eighth}},
    };
    for (const Case& c : cases) {
        for (const bool commit : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (commit ? ", committed" : ", abandoned"));
            TempDir dir;
            for (const std::string& name : c.before) {
                std::ofstream(dir / name) << "kept";
            }
            CSaveFileWriter writer;
            ASSERT_TRUE(writer.Prepare(dir / c.save, SaveFileFormat{}, c.ring, kStart)) << writer.GetError();
            for (const std::string& name : c.before) {
                EXPECT_EQ(Content(dir / name), "kept") << name;
            }
            const Frame frame = MakeFrame(0, 60, kStart);
            EXPECT_FALSE(writer.Write(frame.header, frame.bytes.data())) << "nothing is written before Commit";
            if (!commit) {
                writer.Abandon();
                EXPECT_FALSE(writer.IsOpen());
                EXPECT_EQ(dir.Files(), c.afterAbandon);
                for (const std::string& name : c.before) {
                    EXPECT_EQ(Content(dir / name), "kept") << name;
                }
                continue;
            }
            ASSERT_TRUE(writer.Commit()) << writer.GetError();
            ASSERT_TRUE(writer.Write(frame.header, frame.bytes.data()));
            ASSERT_TRUE(writer.Close()) << writer.GetError();
            EXPECT_EQ(dir.Files(), c.afterCommit);
            EXPECT_EQ(test::ReadSaveFile(dir / c.afterCommit.back()).frames.size(), 1u);
        }
    }
}

// A file system without room for the new file's header refuses the file
// at Prepare, with the reason, and keeps no empty file of that name; so does
// one that cannot be written at all.
TEST(SaveFileWriter, AFileSystemWithoutRoomRefusesThePrepare) {
    struct Case {
        const char* name;
        SaveFileRing ring;
        bool readOnly;
        const char* reason;
    };
    for (const Case& c : {Case{"one file, full", {}, false, "No space left on device"},
                          Case{"ring, full", SaveFileRing{1'000, 0, 0}, false, "No space left on device"},
                          Case{"one file, read-only", {}, true, "Read-only file system"}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::SmallMount disk(dir.path);
        if (!disk.Failure().empty()) {
            PELZWICK_SKIP_LIVE(disk.Failure());
        }
        ASSERT_TRUE(c.readOnly ? disk.MakeReadOnly() : disk.Fill());
        const std::vector<std::string> before = dir.Files();
        CSaveFileWriter writer;
        const std::string path = dir / "run.pcap";
        EXPECT_FALSE(writer.Prepare(path, SaveFileFormat{}, c.ring, kStart));
        const std::string shown = c.ring.Rotates() ? RingFileName(path, 1, kStart) : path;
        EXPECT_EQ(writer.GetError(), shown + ": " + c.reason);
        EXPECT_FALSE(writer.IsOpen());
        EXPECT_EQ(dir.Files(), before);
    }
}

TEST(SaveFileWriter, FullDeviceIsAFailureNotASilentLoss) {
    CSaveFileWriter writer;
    // /dev/full opens normally and fails each write with "No space left on device", so the error
    // cannot show before the buffer is flushed.
    ASSERT_TRUE(writer.Open("/dev/full", SaveFileFormat{}, SaveFileRing{}, kStart));
    const Frame frame = MakeFrame(0, 60, kStart);
    ASSERT_TRUE(writer.Write(frame.header, frame.bytes.data()));  // buffered
    EXPECT_FALSE(writer.Close());
    EXPECT_EQ(writer.GetError(), "/dev/full: No space left on device");
    // Write accepted the frame, but the count covers only frames that reached the file.
    EXPECT_EQ(writer.GetFramesWritten(), 0u);
    EXPECT_FALSE(writer.Write(frame.header, frame.bytes.data()));
}

// A file size limit (RLIMIT_FSIZE) stops the writes part way through a block,
// as a filling disk does: the file must end on a whole record. Run in a child
// process so that the limit binds nothing else.
TEST(SaveFileWriter, WriteFailingMidBlockLeavesWholeRecords) {
    TempDir dir;
    const std::string path = dir / "cut.pcap";
    const std::string count = dir / "count";
    // Records take 1016 to 1022 bytes with their headers, 7133 for each seven. After the 24-byte
    // file header 2944 whole records fit, ending at byte 2,999,954, so the limit falls 47 bytes
    // into the next one.
    constexpr rlim_t kFileLimit = 3'000'001;  // not on a record boundary
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ kills the process. When it is ignored, the write fails with "File too
        // large" and the writer gets to handle it.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kFileLimit, kFileLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        CSaveFileWriter writer;
        if (!writer.Open(path, SaveFileFormat{}, SaveFileRing{}, kStart)) {
            // The child leaves only through _exit, which runs no destructors. A normal return
            // would let its copy of `dir` delete the directory the parent still has to read, and
            // would carry on with the test run in a second process.
            _exit(10);
        }
        bool failed = false;
        for (std::uint32_t n = 0; n < 10000 && !failed; ++n) {
            const Frame frame = MakeFrame(n, 1000 + n % 7, kStart);
            failed = !writer.Write(frame.header, frame.bytes.data());
        }
        // Close stands first so that it runs even when a Write has failed; the other order would
        // skip it.
        failed = !writer.Close() || failed;
        // The temporary stream is destroyed at the end of this statement and so writes its text
        // out. That has to happen before _exit, which flushes no streams.
        std::ofstream(count) << writer.GetFramesWritten() << "\n" << writer.GetError() << "\n";
        _exit(failed ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "10: not opened, 11: the limit did not stop the writes";

    std::ifstream counted(count);
    std::uint64_t written = 0;
    std::string reason;
    counted >> written;
    // Skips the line break left behind by the number; without this getline would return an empty
    // reason.
    counted.ignore();
    std::getline(counted, reason);
    EXPECT_EQ(reason, path + ": File too large");
    const test::SavedFile saved = test::ReadSaveFile(path);  // fails on a broken last record
    EXPECT_EQ(saved.frames.size(), written);
    // Guards against a writer that passes by keeping next to nothing: of the 2944 records that
    // would fit, more than 2000 must survive.
    EXPECT_GT(written, 2000u);
    EXPECT_LE(fs::file_size(path), kFileLimit);
    for (std::uint32_t n = 0; n < saved.frames.size(); ++n) {
        ASSERT_EQ(FrameNumber(saved.frames[n]), n);
    }
}

}  // namespace
}  // namespace pelzwick
