// SPDX-License-Identifier: MIT
// stage-sim's command parser and controller model on any bytes, arriving in pieces over time,
// with or without lower case, split replies, a never-arriving stage and wire time. Whatever
// comes in, every reply is one the simulator documents, the output keeps its order in time,
// the position stays finite, and the library's own cutter reads every position reply.
#include <cmath>
#include <string>
#include <variant>

#include "dll/ControllerProtocol.h"
#include "sim/ControllerModel.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

constexpr unsigned char kPieceEnd = 0xff;  // ends one piece of input; the next byte is a pause

bool isStatus(std::string_view s)
{
    if (s == "S000" || s == "S01" || s == "S02" || s == "S03" || s == "S05") return true;
    return s.size() == 4 && s.substr(0, 2) == "S1" && (s[2] == '0' || s[2] == '1') &&
           (s[3] == '0' || s[3] == '1') && s != "S100";
}

void checkReply(std::string reply, bool lowerCase)
{
    for (const char c : reply) {
        if (lowerCase) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    }
    if (lowerCase) {
        for (char& c : reply) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
    }
    if (reply == "ACK" || reply == "E01" || reply == "E02" || isStatus(reply)) return;

    // "X: <x> PY <y> <status>"
    FUZZ_CHECK(reply.compare(0, 3, "X: ") == 0);
    const auto pieces = protocol::cutPositionReply(reply);
    FUZZ_CHECK(std::holds_alternative<protocol::PositionTexts>(pieces));
    const auto& texts = std::get<protocol::PositionTexts>(pieces);
    double x = 0;
    double y = 0;
    FUZZ_CHECK(protocol::readNumber(texts.x, x) && std::isfinite(x));
    FUZZ_CHECK(protocol::readNumber(texts.y, y) && std::isfinite(y));
    FUZZ_CHECK(isStatus(reply.substr(reply.rfind(' ') + 1)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    stagesim::ModelOptions options;
    const unsigned flags = data[0];
    options.lowerCase = (flags & 1) != 0;
    options.neverArrive = (flags & 2) != 0;
    options.wireTime = (flags & 4) != 0;
    options.splitSize = (flags >> 3) & 3;  // 0: whole replies
    options.splitGapMs = 1;
    options.speedScale = (flags & 0x20) != 0 ? 1000 : 1;
    stagesim::ControllerModel model(options);

    std::string output;
    double now = 0;
    double lastDue = 0;
    std::size_t lines = 0;
    const auto take = [&](const std::vector<stagesim::Output>& due) {
        for (const auto& o : due) {
            FUZZ_CHECK(o.atMs >= lastDue && o.atMs <= now);
            lastDue = o.atMs;
            output += o.text;
        }
    };
    std::size_t at = 1;
    while (at < size) {
        std::size_t end = at;
        while (end < size && data[end] != kPieceEnd) ++end;
        const auto result = model.receive(fuzzcheck::text(data + at, end - at), now);
        lines += result.lines.size();
        take(result.due);
        FUZZ_CHECK(std::isfinite(model.x()) && std::isfinite(model.y()));
        if (end + 1 < size) now += data[end + 1] * 7.0;  // a pause of up to 1.8 s
        take(model.advance(now));
        at = end + 2;
    }
    now += 1e7;  // long enough for any queued reply and any motion to end
    take(model.advance(now));
    FUZZ_CHECK(std::isfinite(model.x()) && std::isfinite(model.y()));

    // Replies, each ending in CR, at most one per line received.
    std::size_t replies = 0;
    std::size_t begin = 0;
    for (std::size_t cr; (cr = output.find('\r', begin)) != std::string::npos; begin = cr + 1) {
        checkReply(output.substr(begin, cr - begin), options.lowerCase);
        ++replies;
    }
    FUZZ_CHECK(begin == output.size());
    FUZZ_CHECK(replies <= lines);
    return 0;
}
