// SPDX-License-Identifier: MIT
// stage-sim's command line: whatever it accepts is a stage that can run (travel the right way
// round, the start inside it, positive speed scale, delays not negative), and a --noise text
// written with escapes reads back to exactly its bytes.
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "sim/CommandLine.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// Every byte that is not plain printable ASCII as \xHH, the backslash as \\.
std::string escaped(std::string_view bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

void checkRunnable(const stagesim::ModelOptions& m)
{
    for (const auto& t : {m.travelX, m.travelY}) {
        FUZZ_CHECK(std::isfinite(t.min) && std::isfinite(t.max) && t.min < t.max);
    }
    FUZZ_CHECK(m.startX >= m.travelX.min && m.startX <= m.travelX.max);
    FUZZ_CHECK(m.startY >= m.travelY.min && m.startY <= m.travelY.max);
    FUZZ_CHECK(std::isfinite(m.speedScale) && m.speedScale > 0);
    FUZZ_CHECK(std::isfinite(m.delayMs) && m.delayMs >= 0);
    FUZZ_CHECK(std::isfinite(m.splitGapMs) && m.splitGapMs >= 0);
    FUZZ_CHECK(m.silentAfter >= -1 && m.hangupAfter >= -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzzcheck::text(data, size);

    // The bytes as arguments, split at NUL as the kernel hands them over.
    std::vector<std::string> args(1);
    for (const char c : text) {
        if (c == '\0') {
            args.emplace_back();
        } else {
            args.back() += c;
        }
    }
    const auto parsed = stagesim::parseCommandLine(args);
    if (const auto* options = std::get_if<stagesim::SimOptions>(&parsed)) {
        checkRunnable(options->model);
    } else {
        const auto& why = std::get<std::string>(parsed);
        FUZZ_CHECK(!why.empty());
    }

    const auto noise = stagesim::parseCommandLine({"--noise=" + escaped(text)});
    FUZZ_CHECK(std::holds_alternative<stagesim::SimOptions>(noise));
    FUZZ_CHECK(std::get<stagesim::SimOptions>(noise).model.noise == text);
    return 0;
}
