// SPDX-License-Identifier: MIT
// The registration shared by the program's instances: the rules on a fake registry, then the
// program itself started and closed against registrations of its own, the user's and the
// machine's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/RegistrationLease.h"
#include "platform/automation/Client.h"
#include "platform/desktop/ProcessStart.h"
#include "tests/app/Creatable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace {

using apptest::creatable;

// ---- the rules, on a registry of one flag ----

struct Step {
    char what;  // '+' joins, 'r' registers as the tool does, '-' leaves, 'x' dies without leaving
    char instance;
};

struct LeaseCase {
    const char* name;
    bool registeredBefore;
    std::vector<Step> steps;
    int unregistrations;  // how many times the last one out unregistered
    bool registeredAfter;
};

void PrintTo(const LeaseCase& c, std::ostream* out) { *out << c.name; }

class LeaseRules : public ::testing::TestWithParam<LeaseCase> {};

TEST_P(LeaseRules, TheLastOneOutUnregistersOnlyWhatTheInstancesRegistered)
{
    const LeaseCase& c = GetParam();
    const TempFolder folder("lease");
    bool registered = c.registeredBefore;
    int unregistrations = 0;
    std::map<char, std::unique_ptr<app::RegistrationLease>> running;
    for (const Step& step : c.steps) {
        auto& lease = running[step.instance];
        switch (step.what) {
        case '+':
            lease = std::make_unique<app::RegistrationLease>(folder.path() + "/registry", "P.Q",
                                                             [&] { return registered; });
            EXPECT_TRUE(lease->held());
            break;
        case 'r': registered = true; break;
        case '-':
            lease->leave([&] {
                ++unregistrations;
                registered = false;
            });
            lease.reset();
            break;
        case 'x': lease.reset(); break;  // its locks go with it, as with a killed process
        }
    }
    EXPECT_EQ(unregistrations, c.unregistrations);
    EXPECT_EQ(registered, c.registeredAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, LeaseRules,
    ::testing::Values(
        LeaseCase{"Alone", false, {{'+', 'A'}, {'r', 'A'}, {'-', 'A'}}, 1, false},
        LeaseCase{"RegisteredBefore", true, {{'+', 'A'}, {'r', 'A'}, {'-', 'A'}}, 0, true},
        LeaseCase{"OldClosesAfterNewStarted",
                  false,
                  {{'+', 'A'}, {'r', 'A'}, {'+', 'B'}, {'-', 'A'}, {'r', 'B'}, {'-', 'B'}},
                  1,
                  false},
        LeaseCase{"NewJoinsWhileOldRegisters",
                  false,
                  {{'+', 'A'}, {'+', 'B'}, {'-', 'B'}, {'r', 'A'}, {'-', 'A'}},
                  1,
                  false},
        LeaseCase{"RegisteredBeforeTwoInstances",
                  true,
                  {{'+', 'A'}, {'+', 'B'}, {'-', 'A'}, {'-', 'B'}},
                  0,
                  true},
        LeaseCase{"OneAfterTheOther",
                  false,
                  {{'+', 'A'}, {'r', 'A'}, {'-', 'A'}, {'+', 'B'}, {'r', 'B'}, {'-', 'B'}},
                  2,
                  false},
        LeaseCase{"ADeadInstancesRegistrationIsStillTheInstances",
                  false,
                  {{'+', 'A'}, {'r', 'A'}, {'x', 'A'}, {'+', 'B'}, {'r', 'B'}, {'-', 'B'}},
                  1,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LeaseWithoutFolder, JudgesAlone)
{
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before);
        app::RegistrationLease lease("", "P.Q", [&] { return before; });
        EXPECT_FALSE(lease.held());
        int unregistrations = 0;
        lease.leave([&] { ++unregistrations; });
        lease.leave([&] { ++unregistrations; });  // once only
        EXPECT_EQ(unregistrations, before ? 0 : 1);
    }
}

// ---- the program itself ----

const std::string kBin = BRELVON_BIN_DIR;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether a registration tool of this test's registry still runs (orphaned ones included).
bool toolRunning()
{
    const std::string ours =
        std::string("AUTOMATION_REGISTRY=") + std::getenv("AUTOMATION_REGISTRY");
    DIR* proc = ::opendir("/proc");
    bool found = false;
    while (const dirent* e = proc != nullptr ? ::readdir(proc) : nullptr) {
        const std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string comm;
        std::getline(std::ifstream("/proc/" + pid + "/comm"), comm);
        if (comm != "regsvr32") continue;
        std::stringstream environment;
        environment << std::ifstream("/proc/" + pid + "/environ").rdbuf();
        std::string entry;
        while (std::getline(environment, entry, '\0')) found = found || entry == ours;
    }
    if (proc != nullptr) ::closedir(proc);
    return found;
}

// One running Test_BRELVON, closed by SIGTERM as the system's shutdown would.
class Program {
public:
    Program() : pid_(desktop::startProcess(kBin + "/Test_BRELVON", {})) {}
    ~Program() { close(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    void signalClose() { ::kill(pid_, SIGTERM); }
    // Through its start-up with an object: the library is loaded in it.
    bool hasObject() const
    {
        std::stringstream maps;
        maps << std::ifstream("/proc/" + std::to_string(pid_) + "/maps").rdbuf();
        return maps.str().find("/BRELVON.dll") != std::string::npos;
    }
    bool close()
    {
        if (pid_ < 0) return true;
        signalClose();
        const bool ended = desktop::waitForProcess(pid_, 20000);
        if (!ended) {
            ::kill(pid_, SIGKILL);
            desktop::waitForProcess(pid_, -1);
        }
        pid_ = -1;
        return ended;
    }

private:
    pid_t pid_;
};

// Started and through its start-up: its registration tool has ended.
std::unique_ptr<Program> startedProgram()
{
    auto program = std::make_unique<Program>();
    EXPECT_TRUE(waitFor([&] { return program->hasObject(); }));
    EXPECT_TRUE(waitFor([] { return !toolRunning(); }));
    return program;
}

ChildResult autocall(const std::string& statement)
{
    return runChild({kBin + "/autocall", "BRELVON.Stage", statement});
}

ChildResult regsvr32(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), kBin + "/regsvr32");
    arguments.push_back(kBin + "/BRELVON.dll");
    return runChild(arguments);
}

TEST(LeaseProgram, ARegistrationTheUserMadeOutlivesTheProgram)
{
    ASSERT_EQ(regsvr32({"/s"}).exitCode, 0);
    ASSERT_EQ(autocall("ErrorMsg").exitCode, 0);
    startedProgram()->close();
    EXPECT_FALSE(toolRunning());
    const ChildResult after = autocall("ErrorMsg");
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_THAT(after.err, ::testing::Not(::testing::HasSubstr("Class not registered")));
    ASSERT_EQ(regsvr32({"/s", "/u"}).exitCode, 0);
    EXPECT_FALSE(creatable());
}

TEST(LeaseProgram, ClosingTheOldWindowNeverUnregistersUnderANewOne)
{
    ASSERT_FALSE(creatable());
    auto old = startedProgram();
    for (int round = 0; round < 20; ++round) {
        // The old one closed after the new one has started, or while it starts: once the new
        // one has its object and no registration tool runs any more, the class is registered
        // for the new one's life.
        const bool whileStarting = round % 2 == 1;
        SCOPED_TRACE("round " + std::to_string(round) +
                     (whileStarting ? ", closed while the new one starts" : ""));
        auto next = std::make_unique<Program>();
        if (!whileStarting) {
            EXPECT_TRUE(waitFor([&] { return next->hasObject(); }, 5000));
        }
        EXPECT_TRUE(old->close());
        EXPECT_TRUE(waitFor([&] { return next->hasObject(); }, 5000));
        EXPECT_TRUE(waitFor([] { return !toolRunning(); }));
        EXPECT_TRUE(creatable());
        old = std::move(next);
    }
    // The last one out takes away what the instances registered.
    EXPECT_TRUE(old->close());
    EXPECT_FALSE(toolRunning());
    EXPECT_FALSE(creatable());
}

TEST(LeaseProgram, TheMachinesRegistrationStays)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the machine's registry must be root's";
    ASSERT_EQ(regsvr32({"/s", "--system"}).exitCode, 0);
    startedProgram()->close();
    // The program's own registration in the user's registry is gone, the machine's serves.
    char* value = nullptr;
    EXPECT_EQ(aut_registry_read_field_in(AUT_REGISTRY_USER, "progid/BRELVON.Stage", "clsid", &value,
                                         nullptr),
              AUT_E_CLASSNOTREG);
    aut_text_free(value);
    EXPECT_EQ(autocall("ErrorMsg").exitCode, 0);
    ASSERT_EQ(regsvr32({"/s", "/u", "--system"}).exitCode, 0);
    EXPECT_FALSE(creatable());
}

}  // namespace
