// The shipped tools end to end: regsvr32 registers BRELVON.dll into the test's own registry,
// autocall drives a Stage on stage-sim, and after unregistration creation fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kLibrary = binPath("BRELVON.dll");
const std::string kStopped =
    "MoveDist - Stage movement has been interrupted via StopMove function!";

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

ChildResult runTool(const std::string& program, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), program);
    return runChild(arguments);
}

// Reads until standard output holds at least `count` complete lines.
bool waitForLines(ChildProcess& child, std::size_t count)
{
    return child.readUntil([&] { return textLines(child.output()).size() >= count; }, 20000);
}

void registerLibrary()
{
    const ChildResult run = runTool(binPath("regsvr32"), {"/s", kLibrary});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(textLines(run.out).empty());  // silent
}

// Sends one statement and waits for the output lines it is to add.
void send(ChildProcess& autocall, const std::string& statement, std::size_t linesAfter)
{
    autocall.write(statement + "\n");
    ASSERT_TRUE(waitForLines(autocall, linesAfter))
        << statement << "\nout so far: " << ::testing::PrintToString(textLines(autocall.output()))
        << "\nerrors: " << autocall.errors();
}

TEST(Tools, VersionBlockIsReadFromTheFileWithoutLoadingIt)
{
    const ChildResult run = runTool(binPath("regsvr32"), {"--version-info", kLibrary});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(textLines(run.out), (Lines{
                             "FileVersion=1.0.0.0",
                             "ProductVersion=1.0.0.0",
                             "FileVersionText=1.00",
                             "ProductVersionText=1.00",
                             "Language=US English",
                             "CharacterSet=Unicode",
                             "Comments=DLL for direct communication with a  microscopic stage "
                             "controller type Zeiss/Kontron MCP4 via RS232",
                             "ProductName=BRELVON",
                             "InternalName=BRELVON",
                             "OriginalFilename=BRELVON.dll",
                             "OLESelfRegister=",
                         }));
}

TEST(Tools, AutocallDrivesTheStageOnTheSimulatorAndAStopMoveLineEndsAWaitedMove)
{
    registerLibrary();
    SimProcess sim({"--start", "1250,-300"});
    sim.mapTo(3);

    ChildProcess autocall({binPath("autocall"), "BRELVON.Stage"});
    send(autocall, "# a comment, then a blank line", 0);
    send(autocall, "", 0);
    send(autocall, "Connect(3)", 1);
    send(autocall, "RefreshPos", 2);
    send(autocall, "Xpos", 3);
    send(autocall, "Ypos", 4);
    send(autocall, "Xspeed = 1000", 4);
    send(autocall, "xspeed", 5);
    // A long move (20 s at this speed): the StopMove line runs inside its wait.
    autocall.write("MoveDist(20000, 0)\n");
    ASSERT_TRUE(sim.waitForLine('<', "6,5,20000,0,1000,5000,.\r", 20000)) << autocall.errors();
    send(autocall, "StopMove", 7);
    send(autocall, "ErrorMsg", 8);
    send(autocall, "Disconnect", 9);
    autocall.closeInput();
    EXPECT_EQ(autocall.wait(), 0) << autocall.errors();
    EXPECT_EQ(autocall.errors(), "");

    const Lines lines = textLines(autocall.output());
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "False");  // Connect
    EXPECT_EQ(lines[1], "False");  // RefreshPos
    EXPECT_EQ(lines[2], "1250");
    EXPECT_EQ(lines[3], "-300");
    EXPECT_EQ(lines[4], "1000");
    EXPECT_EQ(lines[5], "False");  // StopMove, nested inside the move's wait, returns first
    EXPECT_EQ(lines[6], "True");   // then the move, interrupted
    EXPECT_EQ(lines[7], kStopped + " ");  // and the joined text of its closing RefreshPos
    EXPECT_EQ(lines[8], "False");  // Disconnect

    // Unregistered, the class can no longer be created.
    const ChildResult unregister = runTool(binPath("regsvr32"), {"/u", "/s", kLibrary});
    ASSERT_EQ(unregister.exitCode, 0) << unregister.err;
    const ChildResult refused = runTool(binPath("autocall"), {"BRELVON.Stage", "Xpos"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(textLines(refused.out).empty());
    EXPECT_EQ(refused.err.rfind("autocall: BRELVON.Stage: ", 0), 0u) << refused.err;
    EXPECT_NE(lower(refused.err).find("class not registered"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("(0x80040154)"), std::string::npos) << refused.err;
}

TEST(Tools, AnEscCharacterOnStandardInputInterruptsAMoveAndTheAnswerIsReadFromIt)
{
    registerLibrary();
    SimProcess sim;
    sim.mapTo(2);
    ChildProcess autocall({binPath("autocall"), "BRELVON.Stage"});
    send(autocall, "Connect(2)", 1);
    send(autocall, "Xspeed = 1000", 1);
    autocall.write("MoveDist(20000, 0)\n");
    ASSERT_TRUE(sim.waitForLine('<', "6,5,20000,0,1000,5000,.\r", 20000)) << autocall.errors();
    autocall.write("\x1b");
    // The Escape handling stops the stage, then asks; the answer is the next line.
    const auto asked = [&] { return autocall.errors().find("[OK/cancel]") != std::string::npos; };
    ASSERT_TRUE(autocall.readUntil(asked, 20000)) << autocall.errors();
    EXPECT_TRUE(sim.waitForLine('<', "6,0,.\r", 20000));
    send(autocall, "cancel", 2);
    send(autocall, "ErrorMsg", 3);
    autocall.closeInput();
    EXPECT_EQ(autocall.wait(), 0) << autocall.errors();
    EXPECT_EQ(textLines(autocall.output()),
              (Lines{"False", "True",
                     "MoveDist -Stage movement has been interrupted by the user! "}));
    EXPECT_NE(autocall.errors().find("You pressed [ESC] the stage movement has been "
                                        "interrupted!"),
              std::string::npos)
        << autocall.errors();
}

TEST(Tools, AutocallReportsEachFailedStatementAndGoesOn)
{
    registerLibrary();
    const ChildResult run = runTool(binPath("autocall"),
                                {"BRELVON.Stage", "Xspeed = 40000", "Xspeed", "Jump",
                                 "Move(True", "SetCurPosAs(\"abc\", 1)", "Move(1, 2, 3, 4, 5)",
                                 "RefreshPos", "ErrorMsg = \"say \"\"hi\"\"\"", "ErrorMsg"});
    EXPECT_EQ(run.exitCode, 1);
    // The failed write changed nothing.
    EXPECT_EQ(textLines(run.out), (Lines{"5000", "say \"hi\""}));

    struct Expected {
        const char* start;
        const char* end;
    };
    const Expected expected[] = {
        {"autocall: Xspeed: ", "(0x8002000A)"},
        {"autocall: Jump: ", "(0x80020006)"},
        {"autocall: Move(True: syntax error", ""},
        {"autocall: SetCurPosAs: ", "(0x80020005)"},
        {"autocall: Move: ", "(0x8002000E)"},
        {"autocall: RefreshPos: ", "(0x80020009)"},  // the port's failure, not a result
    };
    const Lines errors = textLines(run.err);
    ASSERT_EQ(errors.size(), std::size(expected)) << run.err;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i].rfind(expected[i].start, 0), 0u) << errors[i];
        const std::string end = expected[i].end;
        EXPECT_TRUE(errors[i].size() >= end.size() &&
                    errors[i].compare(errors[i].size() - end.size(), end.size(), end) == 0)
            << errors[i];
    }
    const ChildResult unregister = runTool(binPath("regsvr32"), {"/u", "/s", kLibrary});
    EXPECT_EQ(unregister.exitCode, 0) << unregister.err;
}

TEST(Tools, AutocallExplainsItselfAndRefusesAMissingIdentifier)
{
    const ChildResult help = runTool(binPath("autocall"), {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* part : {"Name = value", "Move(, , False)", "stage-sim", "StopMove", "ESC"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    const ChildResult usage = runTool(binPath("autocall"), {});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("Usage"), std::string::npos);
}

}  // namespace
