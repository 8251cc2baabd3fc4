#include "output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <QCoreApplication>

#include "report_language.h"

namespace pelzwick::report {

namespace {

// What a name refers to: an existing file by device and inode, a file still
// to be created by its directory's device and inode and its own name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;

    bool operator==(const FileIdentity&) const = default;
};

std::string Reason(int error) { return std::strerror(error); }

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name with every link resolved; a name still to be created keeps its
// own last component under the resolved directory. Empty when the directory
// cannot be resolved (errno set).
std::string ResolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) {
        return resolved;
    }
    if (errno != ENOENT) {
        return {};
    }
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0) {
        errno = ENOENT;  // a link to nothing: the name would replace the link
        return {};
    }
    if (realpath(DirectoryOf(path).c_str(), resolved) == nullptr) {
        return {};
    }
    std::string directory = resolved;
    return (directory == "/" ? "" : directory) + "/" + BaseName(path);
}

// Creates and removes a file in `directory`: what access() cannot tell (a
// file system that refuses new files, a full inode table) shows here.
bool CanCreateIn(const std::string& directory, std::string& reason) {
    if (access(directory.c_str(), W_OK | X_OK) != 0) {
        reason =
            Bytes(QCoreApplication::translate("pelzwick-report", "cannot write its directory: %1")
                      .arg(Arg(Reason(errno))));
        return false;
    }
    std::string probe = directory + "/.pelzwick-report-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        reason = Bytes(QCoreApplication::translate("pelzwick-report",
                                                   "cannot create a file in its directory: %1")
                           .arg(Arg(Reason(errno))));
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

// Checks that `path` may be written and says what it is; the reason when not.
std::optional<FileIdentity> Identify(const std::string& path, std::string& reason) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            reason = Bytes(QCoreApplication::translate("pelzwick-report", "is a directory"));
            return std::nullopt;
        }
        if (access(path.c_str(), W_OK) != 0) {
            reason = Reason(errno);
            return std::nullopt;
        }
        if (S_ISREG(info.st_mode)) {
            // Replaced by a rename in its directory.
            const std::string resolved = ResolvedPath(path);
            if (resolved.empty()) {
                reason = Reason(errno);
                return std::nullopt;
            }
            if (!CanCreateIn(DirectoryOf(resolved), reason)) {
                return std::nullopt;
            }
        }
        return FileIdentity{info.st_dev, info.st_ino, {}};
    }
    if (errno != ENOENT) {
        reason = Reason(errno);
        return std::nullopt;
    }
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0) {
        reason =
            Bytes(QCoreApplication::translate("pelzwick-report", "is a link to a missing file"));
        return std::nullopt;
    }
    const std::string resolved = ResolvedPath(path);
    if (resolved.empty()) {
        reason = errno == ENOENT
                     ? Bytes(QCoreApplication::translate("pelzwick-report", "no such directory"))
                     : Reason(errno);
        return std::nullopt;
    }
    const std::string directory = DirectoryOf(resolved);
    struct stat parent {};
    if (stat(directory.c_str(), &parent) != 0) {
        reason = Reason(errno);
        return std::nullopt;
    }
    if (!CanCreateIn(directory, reason)) {
        return std::nullopt;
    }
    return FileIdentity{parent.st_dev, parent.st_ino, BaseName(resolved)};
}

mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

bool StandardOutputClosed() {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

std::string CheckOutputTargets(const std::vector<OutputTarget>& outputs, const std::vector<std::string>& inputs) {
    std::vector<FileIdentity> inputIds;
    for (const std::string& input : inputs) {
        struct stat info {};
        // Standard input redirected from a file is that file.
        if (input == "-" ? fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)
                         : !input.empty() && stat(input.c_str(), &info) == 0) {
            inputIds.push_back(FileIdentity{info.st_dev, info.st_ino, {}});
        }
    }
    std::vector<std::pair<const OutputTarget*, FileIdentity>> seen;
    bool stdoutTaken = false;
    const OutputTarget* stdoutOwner = nullptr;
    for (const OutputTarget& output : outputs) {
        if (output.path.empty()) {
            continue;
        }
        const std::string named = output.option + " " + output.path + ": ";
        if (output.path == "-" && output.allowStdout) {
            if (stdoutTaken) {
                return named +
                       Bytes(QCoreApplication::translate("pelzwick-report",
                                                         "standard output is already taken by %1")
                                 .arg(Arg(stdoutOwner->option)));
            }
            stdoutTaken = true;
            stdoutOwner = &output;
            continue;
        }
        std::string reason;
        const std::optional<FileIdentity> id = Identify(output.path, reason);
        if (!id) {
            return named + reason;
        }
        for (const FileIdentity& input : inputIds) {
            if (*id == input) {
                return named +
                       Bytes(QCoreApplication::translate(
                           "pelzwick-report", "is the input capture; it is not overwritten"));
            }
        }
        for (const auto& [other, otherId] : seen) {
            if (*id == otherId) {
                return named + Bytes(QCoreApplication::translate("pelzwick-report",
                                                                 "is also named by %1 %2")
                                         .arg(Arg(other->option), Arg(other->path)));
            }
        }
        seen.emplace_back(&output, *id);
    }
    return {};
}

COutputFile::~COutputFile() { Abandon(); }

bool COutputFile::Open(const std::string& name, std::string& error) {
    Abandon();
    readerGone = false;
    if (name == "-") {
        toStdout = true;
        stream = stdout;
        path = Bytes(QCoreApplication::translate("pelzwick-report", "standard output"));
        return true;
    }
    toStdout = false;
    path = ResolvedPath(name);
    if (path.empty()) {
        error = name + ": " + Reason(errno);
        return false;
    }
    struct stat info {};
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a pipe cannot be replaced: write it as it is.
        stream = std::fopen(path.c_str(), "w");
        if (stream == nullptr) {
            error = name + ": " + Reason(errno);
            return false;
        }
        return true;
    }
    std::string pattern = DirectoryOf(path) + "/." + BaseName(path) + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = name + ": " + Reason(errno);
        return false;
    }
    temporary = pattern;
    const mode_t mode = exists ? (info.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (fchmod(fd, mode) != 0 || (stream = fdopen(fd, "w")) == nullptr) {
        error = name + ": " + Reason(errno);
        close(fd);
        unlink(temporary.c_str());
        temporary.clear();
        return false;
    }
    return true;
}

bool COutputFile::Commit(std::string& error) {
    if (stream == nullptr) {
        error =
            Bytes(QCoreApplication::translate("pelzwick-report", "%1: not open").arg(Arg(path)));
        return false;
    }
    std::FILE* file = stream;
    stream = nullptr;
    const bool writeFailed = std::fflush(file) != 0 || std::ferror(file) != 0;
    const int writeError = errno;
    if (toStdout) {
        if (writeFailed && StandardOutputClosed()) {
            readerGone = true;  // the reader left: nothing more to say
            return true;
        }
        if (writeFailed) {
            error = path + ": " + Reason(writeError);
            return false;
        }
        return true;
    }
    bool ok = !writeFailed;
    int failure = writeError;
    if (ok && !temporary.empty() && fsync(fileno(file)) != 0) {
        ok = false;
        failure = errno;
    }
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && !temporary.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        error = path + ": " + Reason(failure);
        if (!temporary.empty()) {
            unlink(temporary.c_str());
        }
    }
    temporary.clear();
    return ok;
}

void COutputFile::Abandon() {
    if (stream != nullptr && !toStdout) {
        std::fclose(stream);
    }
    stream = nullptr;
    if (!temporary.empty()) {
        unlink(temporary.c_str());
        temporary.clear();
    }
}

bool WriteOutputBytes(const std::string& path, const std::string& bytes, std::string& error) {
    COutputFile file;
    if (!file.Open(path, error)) {
        return false;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file.Stream());
    return file.Commit(error);
}

}  // namespace pelzwick::report
