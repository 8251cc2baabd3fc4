// What the metrics tests share: a scrape of /metrics by curl, and a loopback
// port that is already taken.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace pelzwick::test {

// Standard output of a command of the test.
inline std::string RunCommand(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

// Every sample line of a scrape: "name{labels}" to its value.
inline std::map<std::string, double> ScrapeMetrics(unsigned port) {
    std::map<std::string, double> values;
    std::istringstream lines(RunCommand("curl -sf --max-time 10 http://127.0.0.1:" + std::to_string(port) + "/metrics"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("pelzwick_", 0) != 0) {
            continue;
        }
        const std::size_t space = line.rfind(' ');
        values[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return values;
}

// A listening socket on a free port of 127.0.0.1, so that the port is in use;
// -1 when none could be made. `port` gets its number.
inline int ListenOnLoopback(std::string& port) {
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (holder < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(holder, 1) != 0 ||
        getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(holder);
        return -1;
    }
    port = std::to_string(ntohs(address.sin_port));
    return holder;
}

}  // namespace pelzwick::test
