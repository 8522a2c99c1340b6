// SPDX-License-Identifier: MIT
// Starts Debian's ser2net as a child process serving one device on the loopback address, twice:
// as Telnet with RFC 2217 and as raw TCP. For integration tests and the benchmark.
// Usable without GoogleTest: failures are reported as std::runtime_error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ChildProcess;

class Ser2NetProcess {
public:
    // Serves `device` (set to 38400 baud, no parity, 8 data bits, 1 stop bit on each connection)
    // on two free ports of 127.0.0.1, and waits up to 10 s until both listen. Throws when ser2net
    // is missing, ends or doesn't listen.
    explicit Ser2NetProcess(const std::string& device);
    ~Ser2NetProcess();  // kills the server and removes its configuration

    Ser2NetProcess(const Ser2NetProcess&) = delete;
    Ser2NetProcess& operator=(const Ser2NetProcess&) = delete;

    std::uint16_t rfc2217Port() const { return rfc2217Port_; }
    std::uint16_t rawPort() const { return rawPort_; }
    // "rfc2217://127.0.0.1:<port>" and "tcp://127.0.0.1:<port>".
    std::string rfc2217Mapping() const;
    std::string rawMapping() const;

    // Ends the server at once, as a crash or a pulled network cable would; its connections close.
    void kill();

    // A port on 127.0.0.1 that nothing listens on (for a refused connection).
    static std::uint16_t unusedPort();

private:
    std::unique_ptr<ChildProcess> child_;
    std::string folder_;
    std::uint16_t rfc2217Port_ = 0;
    std::uint16_t rawPort_ = 0;
};
