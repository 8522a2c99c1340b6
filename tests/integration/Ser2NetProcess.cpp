// SPDX-License-Identifier: MIT
#include "tests/integration/Ser2NetProcess.h"

#include "tests/support/ChildProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace {

constexpr const char* kSer2Net = "/usr/sbin/ser2net";
constexpr int kAttempts = 5;  // a free port may be taken by someone else before ser2net binds it
// Shared by all attempts rather than granted to each: with 5 attempts, each waits at most 10 / 5 =
// 2 s.
constexpr auto kListenTimeout = std::chrono::seconds(10);

// Whether something listens on 127.0.0.1:port (the kernel's table, so no connection is made).
bool listening(std::uint16_t port)
{
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        // 0A is the listening state. Connections that merely use the same local port have other
        // states and don't count.
        if (address == local && state == "0A") return true;
    }
    return false;
}

}  // namespace

std::uint16_t Ser2NetProcess::unusedPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        throw std::runtime_error(std::string("Ser2NetProcess: socket: ") + std::strerror(errno));
    }
    // The zeroed port asks the kernel to choose a free one at bind; getsockname then reads back
    // which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(s);
        throw std::runtime_error(std::string("Ser2NetProcess: bind: ") + std::strerror(errno));
    }
    ::close(s);
    // The socket is already closed, so the number is free but not reserved, and a later call may
    // return it again.
    return ntohs(address.sin_port);
}

Ser2NetProcess::Ser2NetProcess(const std::string& device)
{
    if (::access(kSer2Net, X_OK) != 0) {
        throw std::runtime_error(std::string("Ser2NetProcess: ") + kSer2Net +
                                 " is missing: run scripts/install-deps.sh");
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "brelvon-ser2net-XXXXXX").string();
    // mkdtemp replaces the X's in place, so afterwards pattern holds the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("Ser2NetProcess: mkdtemp: ") + std::strerror(errno));
    }
    folder_ = pattern;
    const std::string config = folder_ + "/ser2net.yaml";

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        rfc2217Port_ = unusedPort();
        rawPort_ = unusedPort();
        // Two equal numbers could not both be bound; the draw costs one of the attempts.
        if (rawPort_ == rfc2217Port_) continue;
        // Loopback only, no mDNS announcement, no UUCP lock files: nothing leaves this machine.
        std::ofstream out(config);
        out << "%YAML 1.1\n---\n";
        for (const auto& [name, accepter, port] :
             {std::tuple{"rfc2217", "telnet(rfc2217),tcp", rfc2217Port_},
              std::tuple{"raw", "tcp", rawPort_}}) {
            out << "connection: &" << name << "\n"
                << "  accepter: " << accepter << ",127.0.0.1," << port << "\n"
                << "  connector: serialdev," << device << ",38400n81,local\n"
                << "  options:\n    mdns: false\n";
        }
        // Flushes the configuration to disk before the server starts and reads it.
        out.close();
        ChildOptions options;
        options.captureErrors = false;
        // -n keeps the server in the foreground; if it detached, child_ would no longer be the
        // process that serves the ports.
        child_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{kSer2Net, "-n", "-u", "-c", config}, options);
        const auto deadline = std::chrono::steady_clock::now() + kListenTimeout / kAttempts;
        // Ends early when the server has exited, so a failed bind moves on to fresh ports without
        // using up the 2 s.
        while (std::chrono::steady_clock::now() < deadline && !child_->reap()) {
            if (listening(rfc2217Port_) && listening(rawPort_)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        child_.reset();  // kills and reaps it
    }
    // A constructor that throws never gets its destructor run, so the folder is removed here.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw std::runtime_error("Ser2NetProcess: ser2net did not listen on 127.0.0.1");
}

Ser2NetProcess::~Ser2NetProcess()
{
    // The server goes first, so it no longer runs when its configuration is deleted.
    child_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string Ser2NetProcess::rfc2217Mapping() const
{
    return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port_);
}

std::string Ser2NetProcess::rawMapping() const
{
    return "tcp://127.0.0.1:" + std::to_string(rawPort_);
}

void Ser2NetProcess::kill()
{
    // child_ is set whenever construction succeeded, and stays set here for the destructor to
    // release.
    child_->signal(SIGKILL);
    child_->reap(true);
}
