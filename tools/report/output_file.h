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
// may not be written, it is a link or a file of another user in a directory
// everyone may write (/tmp), or it is one of the inputs (standard input
// included) or another output (same device and inode, links resolved; for
// files still to be created the same directory and name). Returns the first
// refusal as a message that names the option, the file and the reason; empty
// when every output may be written. The directory of each output is held
// open from here on, and the outputs are written there (CheckedOutputPlace).
std::string CheckOutputTargets(const std::vector<OutputTarget>& outputs, const std::vector<std::string>& inputs);

// The place CheckOutputTargets found for `path`: its directory, held open
// for the whole run, and the final name in it (links resolved at the
// check). False for a name that was not checked.
bool CheckedOutputPlace(const std::string& path, int& directory, std::string& name);

// One output being written. Regular files (and names still to be created) are
// written to a temporary file in the same directory and renamed over the
// final name by Commit; anything else that exists (a device, a pipe) and "-"
// are written directly. The final name is never followed as a link: one put
// there after the check, or a name another user made in a directory everyone
// may write, is refused. A signal that ends the process meanwhile (Ctrl+C)
// removes the temporary file first.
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
    std::string path;       // the name as given
    int directory = -1;     // the directory the start check found, held open
    std::string finalName;  // the final name in it, links resolved at the check
    bool existed = false;   // the final name was there when opened
    std::string temporary;  // in `directory`; empty when written directly
    std::FILE* stream = nullptr;
    bool toStdout = false;
    bool readerGone = false;
};

// Standard output is a pipe whose reader has gone (a write would fail with EPIPE).
bool StandardOutputClosed();

// Writes `bytes` to `path` through a COutputFile.
bool WriteOutputBytes(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace pelzwick::report
