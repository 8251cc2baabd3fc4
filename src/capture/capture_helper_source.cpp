/*
 * Runs a helper program as a child process over three pipes and turns the pcapng stream it writes
 * into frames for the pipeline. Open spawns the child and feeds the reader until the first
 * counters arrive; Dispatch then hands on batches through Take, which empties the reader before it
 * reads the pipe again. The first failure recorded is kept, but EndReason prefers the helper's own
 * message to it. A failed spawn, a failed start, the destructor and an ordinary stop all end in
 * Close, which closes the child's input, drains its output, reaps it and then closes the other
 * descriptors.
 */
#include "capture/capture_helper_source.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

namespace pelzwick {

namespace {

// What one read takes from the pipe: the pipe holds 1 MiB.
constexpr std::size_t kReadBytes = 1 << 20;
// How long the helper may take to open the device, and to end once asked.
constexpr int kOpenLimitMs = 10000;
// Bounds the draining in Close; a helper still running after that is killed.
constexpr auto kEndLimit = std::chrono::seconds(2);

std::string SystemReason(int error) { return std::generic_category().message(error); }

// Resetting to -1 makes a second call do nothing, so a number the system has since given to
// another file is not closed by mistake.
void CloseDescriptor(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

CCaptureHelperSource::~CCaptureHelperSource() { Close(nullptr, 0); }

// Keeps the first reason, since later ones may only follow from it.
void CCaptureHelperSource::Fail(std::string reason) {
    if (failure.empty()) {
        failure = std::move(reason);
    }
}

bool CCaptureHelperSource::Open(const std::string& helper, const std::string& device, const std::string& filter,
                                int snapshotLength, int bufferBytes, int stopEvent, std::string& error) {
    // The -1 values let the error path tell which pipes were made.
    std::array<int, 2> in{-1, -1};
    std::array<int, 2> out{-1, -1};
    std::array<int, 2> err{-1, -1};
    // O_CLOEXEC leaves the child only the three copies made by dup2. If it inherited in[1], it
    // would hold its own input open and never see the end that Close relies on.
    if (pipe2(in.data(), O_CLOEXEC) != 0 || pipe2(out.data(), O_CLOEXEC) != 0 || pipe2(err.data(), O_CLOEXEC) != 0) {
        // The reason is taken before the close calls, which may overwrite errno.
        error = device + ": " + SystemReason(errno);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return false;
    }
    std::vector<std::string> words{helper, "-i", device, "-s", std::to_string(snapshotLength),
                                   "-B", std::to_string(bufferBytes)};
    if (!filter.empty()) {
        words.insert(words.end(), {"-f", filter});
    }
    // These pointers lead into the strings of words, which must stay unchanged until the spawn;
    // the list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    char* noEnvironment[] = {nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The helper does not inherit this program's signal mask or handlers.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned = posix_spawn(&child, helper.c_str(), &actions, &attributes, argv.data(), noEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child's ends are closed here, because a write end left open in this process would keep
    // output from ever reporting its end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input = in[1];
    output = out[0];
    errors = err[0];
    // posix_spawn returns the error number itself. With child set back to -1, Close skips draining
    // and waiting and only closes the pipes.
    if (spawned != 0) {
        child = -1;
        error = helper + ": " + SystemReason(spawned);
        Close(nullptr, 0);
        return false;
    }
    // Reads must not block: FillFromPipe and ReadMessages read until nothing is there, and waiting
    // is left to poll.
    fcntl(output, F_SETFL, O_NONBLOCK);
    fcntl(errors, F_SETFL, O_NONBLOCK);

    // The interface block and the first counters, written together once the
    // device is open.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenLimitMs);
    // A break in the switch leaves only the switch: None goes on to the pipe read, a failure to
    // the check before it. A continue tests countersCame again, so the loop ends as soon as the
    // counters are in.
    while (!countersCame) {
        switch (reader.Next()) {
        case pcapng_stream::CReader::Item::Statistics:
            TakeCounters();
            continue;
        case pcapng_stream::CReader::Item::Interface:
            continue;
        case pcapng_stream::CReader::Item::Frame:
            Fail("capture helper: a frame before the first counters");
            break;
        case pcapng_stream::CReader::Item::Failed:
            Fail("capture helper: " + reader.Failure());
            break;
        case pcapng_stream::CReader::Item::None:
            break;
        }
        if (!failure.empty()) {
            break;
        }
        const Fill fill = FillFromPipe();
        if (fill == Fill::Ended) {
            break;
        }
        if (fill == Fill::Nothing) {
            // The time left is worked out anew each round, so wake-ups do not extend the limit:
            // after 3 s, poll gets at most 7000 ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                Fail(device + ": the capture helper did not open the device in time");
                break;
            }
            std::array<pollfd, 2> fds{pollfd{output, POLLIN, 0}, pollfd{stopEvent, POLLIN, 0}};
            // Without a stop event only the first entry is polled, and the second keeps its
            // revents of 0.
            poll(fds.data(), stopEvent >= 0 ? 2 : 1, static_cast<int>(left.count()));
            if (fds[1].revents != 0) {
                Fail(device + ": stopped before the device was open");
                break;
            }
        }
    }
    if (countersCame && failure.empty()) {
        return true;
    }
    // Close also collects the helper's last messages, so it has to come before EndReason looks
    // through them.
    Close(nullptr, 0);
    ReadMessages();
    error = EndReason();
    return false;
}

// Does at most one read. Zero bytes mean the end of the stream, an interrupted or empty read means
// nothing yet, and another error is recorded and treated as an end. Once ended is set, the pipe is
// not read again.
CCaptureHelperSource::Fill CCaptureHelperSource::FillFromPipe() {
    if (ended) {
        return Fill::Ended;
    }
    const std::span<std::uint8_t> room = reader.Room(kReadBytes);
    const ssize_t got = read(output, room.data(), room.size());
    if (got > 0) {
        reader.Fed(static_cast<std::size_t>(got));
        return Fill::Bytes;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return Fill::Nothing;
    }
    ended = true;
    if (got < 0) {
        Fail("capture helper: " + SystemReason(errno));
    }
    return Fill::Ended;
}

// Each block replaces the last, so one without a kernel count makes ReadStats return false until a
// later block has it.
void CCaptureHelperSource::TakeCounters() {
    const auto& statistics = reader.GetStatistics();
    countersCame = true;
    countersKnown = statistics.kernelDrops.has_value();
    kernelDrops = statistics.kernelDrops.value_or(0);
    interfaceDrops = statistics.interfaceDrops.value_or(0);
}

int CCaptureHelperSource::Dispatch(int count, CCapturePipeline& pipeline) { return Take(count, &pipeline); }

int CCaptureHelperSource::Take(int count, CCapturePipeline* pipeline) {
    int taken = 0;
    bool filled = false;
    while (taken < count) {
        switch (reader.Next()) {
        case pcapng_stream::CReader::Item::Frame: {
            if (pipeline != nullptr) {
                const auto& frame = reader.GetFrame();
                pcap_pkthdr header{};
                // A time of 12,250,000 microseconds becomes 12 seconds and 250,000 microseconds.
                header.ts.tv_sec = static_cast<time_t>(frame.timeMicroseconds / 1000000u);
                header.ts.tv_usec = static_cast<suseconds_t>(frame.timeMicroseconds % 1000000u);
                header.caplen = static_cast<bpf_u_int32>(frame.data.size());
                header.len = frame.wireLength;
                pipeline->Push(header, frame.data.data());
            }
            ++taken;
            continue;
        }
        case pcapng_stream::CReader::Item::Statistics:
            TakeCounters();
            continue;
        case pcapng_stream::CReader::Item::Interface:
            continue;
        case pcapng_stream::CReader::Item::Failed:
            Fail("capture helper: " + reader.Failure());
            return taken > 0 ? taken : -1;
        case pcapng_stream::CReader::Item::None:
            break;
        }
        // One read of the pipe per call: the worker looks at the clock and
        // its run flag in between.
        if (filled) {
            break;
        }
        filled = true;
        if (const Fill fill = FillFromPipe(); fill == Fill::Ended) {
            // Frames already handed on are reported first; ended stays set, so a later call that
            // finds no more frames returns -1.
            if (taken > 0) {
                return taken;
            }
            // The messages are read first so that EndReason can find the helper's own reason. Fail
            // then sets one even for a plain end, unless an earlier failure stands.
            ReadMessages();
            Fail(EndReason());
            return -1;
        } else if (fill == Fill::Nothing) {
            break;
        }
    }
    // Reading the messages along with the frames also keeps their pipe from filling up, which
    // would block the helper.
    ReadMessages();
    return taken;
}

bool CCaptureHelperSource::ReadStats(pcap_stat& stats) const {
    if (!countersKnown) {
        return false;
    }
    stats = pcap_stat{};
    // libpcap's counters are 32 bits; differences stay right across a wrap.
    stats.ps_drop = static_cast<u_int>(kernelDrops);
    stats.ps_ifdrop = static_cast<u_int>(interfaceDrops);
    return true;
}

// Splits the text into lines of word, tab and reason. An unfinished line waits in errorText for
// the next call, and a line without a tab becomes a word with an empty reason.
void CCaptureHelperSource::ReadMessages() {
    if (errors < 0) {
        return;
    }
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = read(errors, chunk.data(), chunk.size());
        if (got <= 0) {
            break;
        }
        errorText.append(chunk.data(), static_cast<std::size_t>(got));
    }
    std::size_t newline = 0;
    while ((newline = errorText.find('\n')) != std::string::npos) {
        const std::string line = errorText.substr(0, newline);
        errorText.erase(0, newline + 1);
        const std::size_t tab = line.find('\t');
        Message message{line.substr(0, tab), tab == std::string::npos ? std::string() : line.substr(tab + 1)};
        // Kept twice: TakeMessages empties messages, while EndReason still needs said later.
        messages.push_back(message);
        said.push_back(std::move(message));
    }
}

std::vector<CCaptureHelperSource::Message> CCaptureHelperSource::TakeMessages() {
    ReadMessages();
    return std::exchange(messages, {});
}

// The first message with one of these words wins and also sets endWord; other messages do not
// count as a reason.
std::string CCaptureHelperSource::EndReason() {
    for (const Message& message : said) {
        if (message.word == "open-failed" || message.word == "usage" || message.word == "filter-not-compiled" ||
            message.word == "filter-not-set") {
            endWord = message.word;
            return message.reason;
        }
    }
    if (!failure.empty()) {
        return failure;
    }
    return "the capture helper ended";
}

void CCaptureHelperSource::Close(CCapturePipeline* pipeline, std::uint64_t frameLimit) {
    CloseDescriptor(input);  // the helper stops at the end of its input
    if (child > 0) {
        // What is still on its way, until the helper's stream ends: frames
        // up to the limit, and the last counters.
        const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
        // A recorded failure skips the draining.
        while (output >= 0 && failure.empty() && std::chrono::steady_clock::now() < deadline) {
            CCapturePipeline* into = pipeline;
            int count = 1024;
            // With a limit of 5000 and 4500 pushed, the next batch is at most 500. At the limit,
            // frames are read but passed over, so that the last counters still arrive.
            if (pipeline != nullptr && frameLimit != 0) {
                const std::uint64_t pushed = pipeline->GetFramesPushed();
                if (pushed >= frameLimit) {
                    into = nullptr;
                } else {
                    count = static_cast<int>(std::min<std::uint64_t>(1024, frameLimit - pushed));
                }
            }
            const int taken = Take(count, into);
            if (taken < 0) {
                break;
            }
            if (taken == 0) {
                pollfd fd{output, POLLIN, 0};
                // The short wait lets the deadline be checked again.
                poll(&fd, 1, 50);
            }
        }
        int status = 0;
        // A result of 0 means the child still runs. The second, blocking wait after the kill reaps
        // it, so no zombie is left.
        if (waitpid(child, &status, WNOHANG) == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        child = -1;
    }
    if (pipeline != nullptr) {
        pipeline->Publish();
    }
    // Comes after the child is reaped, when all it wrote is in the pipe, and before errors is
    // closed.
    ReadMessages();
    CloseDescriptor(output);
    CloseDescriptor(errors);
}

}  // namespace pelzwick
