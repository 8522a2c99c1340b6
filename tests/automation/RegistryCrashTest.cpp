// SPDX-License-Identifier: MIT
// A writer killed at each step of a commit in turn: readers see the registry as it was or as
// the commit leaves it, never a mix, and the next writer clears what the dead one left.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/Registry.h"
#include "tests/automation/TempFolder.h"

using automation::detail::Registry;
using automation::detail::RegistryFields;

namespace {

// Every key the cases touch, with its one field "v" or nothing.
using State = std::map<std::string, std::optional<std::string>>;

const std::vector<std::string> kKeys = {"progid/P", "clsid/{1}", "clsid/{2}", "typelib/{L}",
                                        "interface/{I}"};

State observe()
{
    State state;
    for (const std::string& key : kKeys) {
        std::string value;
        std::string message;
        const AutStatus status = Registry::readField(key, "v", value, message);
        if (status == AUT_S_OK)
            state[key] = value;
        else if (status == AUT_E_CLASSNOTREG)
            state[key] = std::nullopt;
        else
            state[key] = "refused: " + message;
    }
    return state;
}

std::string show(const State& state)
{
    std::string text;
    for (const auto& [key, value] : state) text += key + "=" + value.value_or("-") + " ";
    return text;
}

void writeState(const State& state)
{
    for (const auto& [key, value] : state) {
        if (!value) continue;
        std::string message;
        ASSERT_EQ(Registry::write(key, {{"v", *value}}, message), AUT_S_OK) << message;
    }
}

State complete(State partial)
{
    for (const std::string& key : kKeys) partial.try_emplace(key, std::nullopt);
    return partial;
}

// Applies after to the registry in one transaction.
AutStatus commit(const State& changes)
{
    Registry::Transaction transaction;
    std::string message;
    AutStatus status = transaction.begin(message);
    for (const auto& [key, value] : changes) {
        if (AUT_FAILED(status)) break;
        status = value ? transaction.write(key, {{"v", *value}}, message)
                       : transaction.remove(key, message);
    }
    if (AUT_SUCCEEDED(status)) status = transaction.commit(message);
    return status;
}

int gKillAt = -1;
void killAtStep(int step)
{
    if (step == gKillAt) ::kill(::getpid(), SIGKILL);
}

// The names under root that are not a section or an entry (the lock file aside).
std::vector<std::string> litter(const std::string& root)
{
    std::vector<std::string> found;
    if (!std::filesystem::exists(root)) return found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (name.front() == '.' && e.path() != std::filesystem::path(root) / ".lock")
            found.push_back(e.path().lexically_relative(root).string());
    }
    return found;
}

struct CrashCase {
    const char* name;
    State before;
    State changes;
};

TEST(RegistryCrash, AWriterKilledAtAnyStepLeavesTheOldStateOrTheNewAndNoLitter)
{
    const std::vector<CrashCase> cases = {
        {"a class replaced by another",
         {{"progid/P", "{1}"}, {"clsid/{1}", "/a"}, {"typelib/{L}", "old"}},
         {{"progid/P", "{2}"},
          {"clsid/{2}", "/b"},
          {"clsid/{1}", std::nullopt},
          {"typelib/{L}", std::nullopt},
          {"interface/{I}", "new"}}},
        {"the first registration into an empty registry",
         {},
         {{"progid/P", "{1}"}, {"clsid/{1}", "/a"}, {"typelib/{L}", "lib"}}},
        {"a class unregistered",
         {{"progid/P", "{1}"}, {"clsid/{1}", "/a"}, {"interface/{I}", "i"}},
         {{"progid/P", std::nullopt},
          {"clsid/{1}", std::nullopt},
          {"interface/{I}", std::nullopt}}},
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.name);
        const State before = complete(c.before);
        State after = before;
        for (const auto& [key, value] : c.changes) after[key] = value;

        bool finished = false;
        int step = 0;
        for (; step < 200 && !finished; ++step) {
            SCOPED_TRACE("killed at step " + std::to_string(step));
            ScopedRegistry registry;
            writeState(before);
            ASSERT_EQ(observe(), before);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                gKillAt = step;
                Registry::setCommitStepHook(&killAtStep);
                ::_exit(AUT_SUCCEEDED(commit(c.changes)) ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            finished = WIFEXITED(status);
            if (finished) {
                ASSERT_EQ(WEXITSTATUS(status), 0);
            } else {
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            }

            // What a reader sees while nobody has cleaned up yet.
            const State seen = observe();
            EXPECT_TRUE(seen == before || seen == after) << show(seen);
            if (finished) {
                EXPECT_EQ(seen, after) << show(seen);
            }

            // The next writer settles it the same way and clears the rest.
            Registry::Transaction next;
            std::string message;
            ASSERT_EQ(next.begin(message), AUT_S_OK) << message;
            next.rollback();
            EXPECT_EQ(observe(), seen) << show(observe());
            EXPECT_THAT(litter(registry.root()), ::testing::IsEmpty());
        }
        EXPECT_TRUE(finished) << "the commit took more than " << step << " steps";
        EXPECT_GT(step, 1);  // the hook did stop the writer
    }
}

}  // namespace
