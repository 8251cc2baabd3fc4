#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

struct pcap_pkthdr;

namespace pelzwick {

// Rotation of a live capture's save file: several numbered files instead of
// one, like the ring buffer of the usual capture tools. All zero: one file.
struct SaveFileRing {
    std::uint64_t maxBytes = 0;     // start a new file before one grows past this; 0: no size limit
    std::uint32_t maxSeconds = 0;   // start a new file for the first frame this long after the file began
    std::uint32_t maxFiles = 0;     // keep only the newest N files of the run; 0: keep them all

    bool Rotates() const { return maxBytes != 0 || maxSeconds != 0; }
};

// Where a save file is created: a name relative to a directory held open
// since the outputs were checked (a run's start), so that a directory or a
// link renamed meanwhile cannot send the file elsewhere; the final name is
// then never followed as a link. No directory: the path as given.
struct SaveFilePlace {
    int directory = -1;
    std::string name;  // in `directory`
};

// The megabyte of --ring-size, as the capture tools count it.
inline constexpr std::uint64_t kRingMegabyte = 1'000'000;

// The libpcap file header's fields that come from the capture handle.
struct SaveFileFormat {
    int dataLink = 1;  // as pcap_datalink gives it (DLT_EN10MB)
    int snapshotLength = 1600;
    bool nanoseconds = false;  // time stamps' fraction in nanoseconds instead of microseconds
};

// The name of ring file `number` (1, 2, ...) of save file `path`, begun at
// `second` (local time): "run.pcap" gives "run_00001_20261218184500.pcap",
// a name without an extension gets none.
std::string RingFileName(const std::string& path, std::uint64_t number, std::int64_t second);

// The files of ring `path` already on disk (from earlier runs), oldest first:
// regular files named as RingFileName names them, in `place`'s directory
// when given; in a directory everyone may write, only the running user's.
// Their names as RingFileName gives them (with `path`'s directory) and their
// numbers.
std::vector<std::pair<std::string, std::uint64_t>> ExistingRingFiles(const std::string& path,
                                                                     const SaveFilePlace& place = {});

// Writes captured frames as libpcap capture files (the format pcap_dump
// writes), checking every write.
//
// Frames are collected in a buffer and written in whole records, at the
// latest once a second of the clock (and by Sync whenever the capture goes
// quiet), so that a crash loses at most the last second; when a write fails
// (a full disk, an I/O error) the file is cut back to its last complete
// record, so that what was written stays a valid capture, and the writer
// refuses every further frame with the reason. A ring file is started only
// between two frames and never replaces an existing file; the oldest file of
// the ring, earlier runs' files of the same name included, is removed once
// there are more than maxFiles. In a directory everyone may write, a save
// file of another user is neither followed nor replaced.
class CSaveFileWriter {
public:
    CSaveFileWriter();
    ~CSaveFileWriter();
    CSaveFileWriter(const CSaveFileWriter&) = delete;
    CSaveFileWriter& operator=(const CSaveFileWriter&) = delete;

    // Creates the first file: `path` itself (replacing an older file of that
    // name, as the capture tools do), or ring file 1 begun at `now`. With
    // `standardOutput` (and no ring) the capture goes to standard output
    // instead, `path` naming it in messages. False with the reason in
    // GetError(). Prepare, then Commit.
    bool Open(const std::string& path, const SaveFileFormat& format, const SaveFileRing& ring,
              std::int64_t now, bool standardOutput = false, const SaveFilePlace& place = {});
    // The part of Open that changes nothing the user has: a new file (or
    // ring file 1) is created and its file header written through, so that
    // a file system without room refuses it here; an existing file is only
    // opened for writing, its content left as it was, and no older ring file
    // is removed. False with the reason in GetError(), and then nothing is
    // left behind. Until Commit or Abandon, Write and Sync write nothing.
    bool Prepare(const std::string& path, const SaveFileFormat& format, const SaveFileRing& ring,
                 std::int64_t now, bool standardOutput = false, const SaveFilePlace& place = {});
    // The rest of Open, once the capture is sure to run: an existing file is
    // cut to nothing and the ring's files beyond maxFiles are removed. False
    // with the reason in GetError().
    bool Commit();
    // A prepared file that is not wanted after all (the capture did not
    // start): a file Prepare created is removed, an existing one is closed
    // as it was. Nothing when not prepared.
    void Abandon();
    // Appends one frame (header.caplen bytes of `data`), first starting the
    // next ring file when the frame would make this one too big or comes
    // maxSeconds after it began. False, now and for every later frame, once
    // a write has failed.
    bool Write(const pcap_pkthdr& header, const std::uint8_t* data);
    // Writes what is buffered, so that the file on disk holds every frame
    // given so far (the live worker calls it when the reads run dry).
    bool Sync();
    // Writes what is buffered and closes the file. False with the reason when
    // that fails or an earlier write had failed. Nothing when not open; a
    // file prepared and not committed is abandoned.
    bool Close();

    bool IsOpen() const { return fd >= 0; }
    bool Failed() const { return !error.empty(); }
    const std::string& GetError() const { return error; }
    // Frames known to be in the files (written out, not only buffered),
    // removed ring files included.
    std::uint64_t GetFramesWritten() const { return framesWritten; }
    // The files of the ring that are still kept, oldest first (earlier
    // runs' files first).
    const std::deque<std::string>& GetFiles() const { return files; }

private:
    bool OpenFile(const std::string& name, const std::string& nameInPlace, bool exclusive);
    // Removes the current file, created by this writer, when the name still
    // names it.
    void RemoveCreatedFile();
    // Removes the oldest files while the ring keeps more than maxFiles.
    bool PruneRing();
    bool WriteOut();
    // The name shown for a file named `nameInPlace` in the place's directory.
    std::string Shown(const std::string& nameInPlace) const;
    // The place's directory, or the working directory.
    int Directory() const;
    bool StartNextRingFile(std::int64_t second);
    bool CloseFile();
    bool Fail(const std::string& name, int errorNumber);
    bool WriteRecord(const pcap_pkthdr& header, const std::uint8_t* data);

    std::string path;
    SaveFilePlace place;
    SaveFileFormat format;
    SaveFileRing ring;
    bool toStandardOutput = false;
    int fd = -1;
    std::string currentName;
    std::string currentNameInPlace;
    bool created = false;    // the current file did not exist before this writer opened it
    bool prepared = false;   // Prepare has succeeded, Commit or Abandon is still to come
    bool cutPending = false; // an existing regular file, cut to nothing at Commit
    std::uint64_t fileNumber = 0;
    std::int64_t fileStarted = 0;   // second the current file began
    std::uint64_t fileBytes = 0;    // bytes of the current file, written or buffered
    std::uint64_t committed = 0;    // bytes of the current file known to be written, whole records
    std::vector<std::uint8_t> fileHeader;  // as libpcap writes it for this format
    std::vector<std::uint8_t> buffer;
    std::uint64_t framesWritten = 0;
    std::uint64_t bufferedFrames = 0;
    std::int64_t handedAtMs = 0;  // when the buffer was last handed to the system (monotonic clock)
    std::deque<std::string> files;
    std::deque<std::string> placeFiles;  // the same, as named in the place's directory
    std::string error;
};

}  // namespace pelzwick
