#include "output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>

#include <QCoreApplication>

#include "report_language.h"

namespace pelzwick::report {

namespace {

// What a name refers to: an existing file by device and inode, a file still
// to be created by its directory's device and inode and its own name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    // Empty for an existing file. A new file always has a name here, so it can never equal an
    // existing one, not even its own directory.
    std::string name;

    bool operator==(const FileIdentity&) const = default;
};

std::string Reason(int error) { return std::strerror(error); }

// Gives "." for out.csv, "/" for /out.csv and a/b for a/b/out.csv.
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
    // ENOENT alone may mean a file still to be created; any other error, such as a directory that
    // may not be searched, is final.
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
    // The root already ends in a slash: without this case /out.csv would come back as //out.csv.
    return (directory == "/" ? "" : directory) + "/" + BaseName(path);
}

// The mask can be read with umask only by setting it, so it is put back at once.
mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A directory anyone may write that only lets owners remove their names
// (/tmp): a name there may have been put by another user.
bool IsSharedStickyDirectory(const struct stat& directory) {
    return (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
}

// In such a directory a name of another user, neither ours nor the
// directory owner's, is not followed nor replaced: the kernel's rules for
// protected links and files say the same of links and of existing files.
bool BelongsToAnotherUser(const struct stat& directory, const struct stat& entry) {
    return IsSharedStickyDirectory(directory) && entry.st_uid != geteuid() && entry.st_uid != directory.st_uid;
}

std::string OtherUsersName() {
    return Bytes(QCoreApplication::translate(
        "pelzwick-report",
        "belongs to another user in a directory everyone may write; it is neither followed nor replaced"));
}

// The temporary files being written, for a signal that ends the process
// while outputs are written (Ctrl+C): its handler removes them first.
struct TemporarySlot {
    std::atomic<bool> used{false};
    int directory = -1;
    char name[NAME_MAX + 1] = {};
};
std::array<TemporarySlot, 8> temporarySlots;

extern "C" void RemoveTemporariesAndDie(int signal) {
    for (TemporarySlot& slot : temporarySlots) {
        if (slot.used.load(std::memory_order_acquire)) {
            unlinkat(slot.directory, slot.name, 0);
        }
    }
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void TrackTemporary(int directory, const std::string& name) {
    static const bool handled = [] {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            struct sigaction action {};
            // A signal the caller handles or ignores is left to it.
            if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_DFL) {
                std::signal(signal, RemoveTemporariesAndDie);
            }
        }
        return true;
    }();
    (void)handled;
    for (TemporarySlot& slot : temporarySlots) {
        if (!slot.used.load(std::memory_order_relaxed) && name.size() < sizeof slot.name) {
            slot.directory = directory;
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            slot.used.store(true, std::memory_order_release);
            return;
        }
    }
}

void ForgetTemporary(int directory, const std::string& name) {
    for (TemporarySlot& slot : temporarySlots) {
        if (slot.used.load(std::memory_order_relaxed) && slot.directory == directory && name == slot.name) {
            slot.used.store(false, std::memory_order_release);
            return;
        }
    }
}

// Where the checks found an output: the directory, held open from the start
// check on, so that what is written later lands there whatever is renamed
// meanwhile, and the final name in it (links resolved at the check).
struct CheckedPlace {
    int directory = -1;
    std::string name;
    // A device or a pipe, written directly under the name given: which one.
    bool direct = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// The places of the outputs checked by CheckOutputTargets, by the name the
// command line gave; kept for the whole run.
std::map<std::string, CheckedPlace>& CheckedPlaces() {
    static std::map<std::string, CheckedPlace> places;
    return places;
}

// Opens the directory of `resolved` (a name with its links resolved) and
// keeps it as the place of `given`; -1 with errno set when it cannot be opened.
int KeepPlace(const std::string& given, const std::string& resolved) {
    const int directory = open(DirectoryOf(resolved).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return -1;
    }
    CheckedPlace& place = CheckedPlaces()[given];
    if (place.directory >= 0) {
        close(place.directory);
    }
    place = CheckedPlace{directory, BaseName(resolved)};
    return directory;
}

void KeepDirect(const std::string& given, const struct stat& info) {
    CheckedPlace& place = CheckedPlaces()[given];
    if (place.directory >= 0) {
        close(place.directory);
    }
    place = CheckedPlace{-1, given, true, info.st_dev, info.st_ino};
}

// A name of the link in a shared sticky directory that belongs to another
// user: the link itself is refused before it is resolved.
bool IsOtherUsersLink(const std::string& path) {
    struct stat link {};
    struct stat parent {};
    return lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && stat(DirectoryOf(path).c_str(), &parent) == 0 &&
           BelongsToAnotherUser(parent, link);
}

// Creates and removes a file in `directory`: what access() cannot tell (a
// file system that refuses new files, a full inode table) shows here.
bool CanCreateIn(const std::string& directory, std::string& reason) {
    // Adding a name to a directory takes both write and search permission.
    if (access(directory.c_str(), W_OK | X_OK) != 0) {
        reason =
            Bytes(QCoreApplication::translate("pelzwick-report", "cannot write its directory: %1")
                      .arg(Arg(Reason(errno))));
        return false;
    }
    std::string probe = directory + "/.pelzwick-report-XXXXXX";
    // mkstemp writes the name it chose over the X's, so the string must be writable and afterwards
    // holds the name to unlink.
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
    if (IsOtherUsersLink(path)) {
        reason = OtherUsersName();
        return std::nullopt;
    }
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            reason = Bytes(QCoreApplication::translate("pelzwick-report", "is a directory"));
            return std::nullopt;
        }
        if (access(path.c_str(), W_OK) != 0) {
            reason = Reason(errno);
            return std::nullopt;
        }
        if (!S_ISREG(info.st_mode)) {
            // A device or a pipe is written as it is, when it is still this
            // one, and not when another user put it in a shared directory.
            struct stat parent {};
            if (stat(DirectoryOf(path).c_str(), &parent) == 0 && BelongsToAnotherUser(parent, info)) {
                reason = OtherUsersName();
                return std::nullopt;
            }
            KeepDirect(path, info);
            return FileIdentity{info.st_dev, info.st_ino, {}};
        }
        const std::string resolved = ResolvedPath(path);
        if (resolved.empty()) {
            reason = Reason(errno);
            return std::nullopt;
        }
        struct stat parent {};
        if (stat(DirectoryOf(resolved).c_str(), &parent) != 0) {
            reason = Reason(errno);
            return std::nullopt;
        }
        if (BelongsToAnotherUser(parent, info)) {
            reason = OtherUsersName();
            return std::nullopt;
        }
        // Replaced by a rename in its directory.
        if (!CanCreateIn(DirectoryOf(resolved), reason)) {
            return std::nullopt;
        }
        if (KeepPlace(path, resolved) < 0) {
            reason = Reason(errno);
            return std::nullopt;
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
    if (KeepPlace(path, resolved) < 0) {
        reason = Reason(errno);
        return std::nullopt;
    }
    return FileIdentity{parent.st_dev, parent.st_ino, BaseName(resolved)};
}

}  // namespace

bool CheckedOutputPlace(const std::string& path, int& directory, std::string& name) {
    const auto found = CheckedPlaces().find(path);
    if (found == CheckedPlaces().end() || found->second.direct) {
        return false;
    }
    directory = found->second.directory;
    name = found->second.name;
    return true;
}

bool StandardOutputClosed() {
    // The zero timeout makes this a query that never waits. POLLERR is reported without being
    // asked for, and on the writing end of a pipe it means that no reader is left.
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
    const auto fail = [&](int reason) {
        error = name + ": " + Reason(reason);
        return false;
    };
    if (const auto found = CheckedPlaces().find(name); found != CheckedPlaces().end() && found->second.direct) {
        // The device or pipe the check found, and no other.
        const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        struct stat info {};
        if (fd < 0 || fstat(fd, &info) != 0) {
            const int reason = errno;
            if (fd >= 0) {
                close(fd);
            }
            return fail(reason);
        }
        if (S_ISREG(info.st_mode) || info.st_dev != found->second.device || info.st_ino != found->second.inode) {
            close(fd);
            error = name + ": " +
                    Bytes(QCoreApplication::translate("pelzwick-report",
                                                      "is another file than at the start check; it is not written"));
            return false;
        }
        path = name;
        if ((stream = fdopen(fd, "w")) == nullptr) {
            const int reason = errno;
            close(fd);
            return fail(reason);
        }
        return true;
    }
    // The directory the start check found, held since; an output that was
    // not checked is looked up now.
    if (!CheckedOutputPlace(name, directory, finalName)) {
        const std::string resolved = ResolvedPath(name);
        if (resolved.empty() || KeepPlace(name, resolved) < 0 || !CheckedOutputPlace(name, directory, finalName)) {
            return fail(errno);
        }
    }
    path = name;
    struct stat parent {};
    if (fstat(directory, &parent) != 0) {
        return fail(errno);
    }
    // The final name is never followed: a link put there since the check
    // is refused, as is a name another user made in a shared directory.
    struct stat info {};
    existed = fstatat(directory, finalName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!existed && errno != ENOENT) {
        return fail(errno);
    }
    if (existed && BelongsToAnotherUser(parent, info)) {
        error = name + ": " + OtherUsersName();
        return false;
    }
    if (existed && S_ISLNK(info.st_mode)) {
        return fail(ELOOP);
    }
    if (existed && !S_ISREG(info.st_mode)) {
        // A device or a pipe cannot be replaced: write it as it is.
        const int fd = openat(directory, finalName.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            return fail(errno);
        }
        if ((stream = fdopen(fd, "w")) == nullptr) {
            const int reason = errno;
            close(fd);
            return fail(reason);
        }
        return true;
    }
    const mode_t mode = existed ? (info.st_mode & 07777) : (0666 & ~CurrentUmask());
    std::random_device entropy;
    std::mt19937_64 pick(entropy());
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%06llx", static_cast<unsigned long long>(pick() & 0xffffff));
        temporary = "." + finalName + "." + suffix;
        // Tracked before it exists, so that a signal right after it is made
        // takes it away too; an existing name (not ours) is forgotten at once.
        TrackTemporary(directory, temporary);
        fd = openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int reason = errno;
            ForgetTemporary(directory, temporary);
            errno = reason;
            if (reason != EEXIST) {
                break;
            }
        }
    }
    if (fd < 0) {
        const int reason = errno;
        temporary.clear();
        return fail(reason);
    }
    if (fchmod(fd, mode) != 0 || (stream = fdopen(fd, "w")) == nullptr) {
        const int reason = errno;
        close(fd);
        unlinkat(directory, temporary.c_str(), 0);
        ForgetTemporary(directory, temporary);
        temporary.clear();
        return fail(reason);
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
    if (ok && !temporary.empty()) {
        // A name that was not there is only ever created, never replaced;
        // a file that was there is replaced only while it is still no link
        // and no other user's.
        struct stat parent {};
        struct stat info {};
        if (!existed) {
            if (renameat2(directory, temporary.c_str(), directory, finalName.c_str(), RENAME_NOREPLACE) != 0) {
                ok = false;
                failure = errno;
            }
        } else if (fstat(directory, &parent) != 0 ||
                   fstatat(directory, finalName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            failure = errno;
        } else if (S_ISLNK(info.st_mode)) {
            ok = false;
            failure = ELOOP;
        } else if (BelongsToAnotherUser(parent, info)) {
            error = path + ": " + OtherUsersName();
            unlinkat(directory, temporary.c_str(), 0);
            ForgetTemporary(directory, temporary);
            temporary.clear();
            return false;
        } else if (renameat(directory, temporary.c_str(), directory, finalName.c_str()) != 0) {
            ok = false;
            failure = errno;
        }
    }
    if (!ok) {
        error = path + ": " + Reason(failure);
        if (!temporary.empty()) {
            unlinkat(directory, temporary.c_str(), 0);
        }
    }
    if (!temporary.empty()) {
        ForgetTemporary(directory, temporary);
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
        unlinkat(directory, temporary.c_str(), 0);
        ForgetTemporary(directory, temporary);
        temporary.clear();
    }
}

bool WriteOutputBytes(const std::string& path, const std::string& bytes, std::string& error) {
    COutputFile file;
    if (!file.Open(path, error)) {
        return false;
    }
    // The result goes unchecked because a short write sets the stream's error flag, which Commit
    // reads.
    std::fwrite(bytes.data(), 1, bytes.size(), file.Stream());
    return file.Commit(error);
}

}  // namespace pelzwick::report
