// SPDX-License-Identifier: MIT
// stage-client: a small C++ program that drives a stage through the automation runtime.
//
//   stage-client [PORT [DX DY]]
//
// Creates BRELVON.Stage by its identifier, connects to COM<PORT> (default 1), reads the
// position, moves by DX, DY (default 100, -50; the controller's own units) and waits for the
// move to end, then reads the position again and disconnects. The library must be registered
// first: brelvon-regsvr32 /usr/lib/brelvon/BRELVON.dll
#include <automation/Client.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using automation::Object;
using automation::Variant;

// Every Stage operation returns True when it failed; the reason is then in ErrorMsg.
void check(Object& stage, const Variant& failed, const char* operation)
{
    if (!failed.toBool()) return;
    std::fprintf(stderr, "stage-client: %s failed: %s\n", operation,
                 stage.get("ErrorMsg").toText().c_str());
    std::exit(1);
}

void printPosition(Object& stage)
{
    check(stage, stage.call("RefreshPos"), "RefreshPos");
    std::printf("position %s, %s\n", stage.get("Xpos").toText().c_str(),
                stage.get("Ypos").toText().c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 1 && argc != 2 && argc != 4) {
        std::fputs("usage: stage-client [PORT [DX DY]]\n", stderr);
        return 2;
    }
    const auto port = static_cast<std::int16_t>(argc > 1 ? std::atoi(argv[1]) : 1);
    const double dx = argc > 2 ? std::strtod(argv[2], nullptr) : 100;
    const double dy = argc > 3 ? std::strtod(argv[3], nullptr) : -50;
    try {
        Object stage = Object::create("BRELVON.Stage");
        check(stage, stage.call("Connect", {Variant::int16(port), Variant::text("9600,o,7,1")}),
              "Connect");
        printPosition(stage);
        // Waits inside the call until the controller reports the end of the move.
        check(
            stage,
            stage.call("MoveDist", {Variant::real(dx), Variant::real(dy), Variant::boolean(true)}),
            "MoveDist");
        printPosition(stage);
        check(stage, stage.call("Disconnect"), "Disconnect");
    } catch (const automation::Error& error) {
        // A failed creation or call: class not registered, a raised failure, ...
        std::fprintf(stderr, "stage-client: %s\n", error.what());
        return 1;
    }
    return 0;
}
