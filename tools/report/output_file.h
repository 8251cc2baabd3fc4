#pragma once

// The files pelzwick-report writes: checked before the run starts, written
// under a temporary name beside the final one and renamed into place only
// when complete, so that a failed run never leaves half a file under the
// final name nor replaces an older complete one.

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace pelzwick::report {

// Where one output goes, as the command line named it. "-" is standard output
// where the option allows it.
struct OutputTarget {
    std::string option;  // the option that named it, e.g. "--samples"
    std::string path;
    bool allowStdout = false;
};

// Refuses, before any work, an output that cannot be written: its directory
// is missing or not writable, it names an existing directory or a file that
// may not be written, or it is one of the inputs or another output (same
// device and inode, links resolved; for files still to be created the same
// directory and name). Returns the first refusal as a message that names the
// option, the file and the reason; empty when every output may be written.
std::string CheckOutputTargets(const std::vector<OutputTarget>& outputs, const std::vector<std::string>& inputs);

// One output being written. Regular files (and names still to be created) are
// written to a temporary file in the same directory and renamed over the
// final name by Commit; anything else that exists (a device, a pipe) and "-"
// are written directly.
class COutputFile {
public:
    COutputFile() = default;
    ~COutputFile();  // an uncommitted temporary file is removed
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Opens for writing; false with the reason in `error` ("PATH: reason").
    bool Open(const std::string& path, std::string& error);
    std::FILE* Stream() const { return stream; }
    // Flushes, syncs and closes, then renames into place. False with the
    // reason when any write failed; the final name is then left as it was.
    bool Commit(std::string& error);
    // Closes and removes the temporary file without touching the final name.
    void Abandon();
    // True after a write to standard output failed because the reader went away.
    bool ReaderGone() const { return readerGone; }

private:
    std::string path;       // the final name, links resolved
    std::string temporary;  // empty when written directly
    std::FILE* stream = nullptr;
    bool toStdout = false;
    bool readerGone = false;
};

// Standard output is a pipe whose reader has gone (a write would fail with EPIPE).
bool StandardOutputClosed();

// Writes `bytes` to `path` through a COutputFile.
bool WriteOutputBytes(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace pelzwick::report
