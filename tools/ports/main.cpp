// SPDX-License-Identifier: MIT
// brelvon-ports: the serial devices present, the port number that maps to each, and whether the
// user may open them; then every port mapping and its source, and any bad map file line.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brelvon/Version.h"
#include "platform/serial/PortMap.h"
#include "tools/ports/PortListing.h"

// Gathers what the report needs and leaves its wording to the ports functions. Without arguments,
// main reads the user's and the system's map file once, copies the environment, and passes the
// resulting mappings, the scanned devices and the current user to ports::listing. The same two
// files then go to ports::mapFileReport, whose error strings are printed to stderr and decide
// between exit status 0 and 1.
extern char** environ;

namespace {

void usage(std::FILE* out)
{
    std::fputs("usage: brelvon-ports [--help | --version]\n"
               "Lists the serial devices present (/dev/ttyS* with a UART behind them,\n"
               "/dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id/*), the COM<n> that maps to each,\n"
               "a USB adapter's vendor and product ids, manufacturer, product and serial number,\n"
               "its group and whether you may open it, with the command that gives access; then\n"
               "every COM<n> mapping and where it comes from: the environment variable COM<n>,\n"
               "the user's map file, the system's map file (see brelvon-ports(1)).\n"
               "Exits 0, or 1 when a map file has a bad line or is refused (it must belong to\n"
               "you or root, and nobody else may write it); 2 for a usage error.\n"
               "  -h, --help  show this text and end\n"
               "  --version   print the version and end\n",
               out);
}

// Keeps two group lists apart: the groups this process runs with, and those the account database
// gives the user now. They differ, for instance, when the user was added to a group after logging
// in.
ports::User currentUser()
{
    ports::User user;
    user.uid = ::getuid();
    const passwd* account = ::getpwuid(user.uid);
    user.name = account != nullptr ? account->pw_name : std::to_string(user.uid);
    // With size 0 getgroups only returns the count; an error, -1, leaves the list empty.
    const int count = ::getgroups(0, nullptr);
    user.sessionGroups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0) ::getgroups(count, user.sessionGroups.data());
    // POSIX leaves open whether getgroups includes the process's own group, so it is added here
    // and may appear twice.
    user.sessionGroups.push_back(::getgid());
    if (account != nullptr) {
        int listed = 64;
        user.accountGroups.resize(static_cast<std::size_t>(listed));
        if (::getgrouplist(account->pw_name, account->pw_gid, user.accountGroups.data(), &listed) <
            0) {
            // The failed call has put the needed number into listed: with 70 groups, 64 slots are
            // too few, listed becomes 70 and the second call has room for them.
            user.accountGroups.resize(static_cast<std::size_t>(listed));
            ::getgrouplist(account->pw_name, account->pw_gid, user.accountGroups.data(), &listed);
        }
        // Drops unused slots: 3 groups found leave 3 entries, not 64.
        user.accountGroups.resize(static_cast<std::size_t>(listed));
    }
    return user;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        brelvon::printVersion("brelvon-ports");
        return 0;
    }
    if (argc != 1) {
        usage(stderr);
        return 2;
    }

    const std::vector<serial::PortMapFile> files = {
        serial::readPortMap(serial::userPortMapPath()),
        serial::readPortMap(serial::systemPortMapPath())};
    std::vector<std::string> environment;
    // The array ends with a null pointer; each string is copied whole.
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);

    std::fputs(ports::listing(ports::scanDevices("/"), ports::explicitMappings(environment, files),
                              currentUser(), serial::userPortMapName(), "/")
                   .c_str(),
               stdout);

    std::vector<std::string> errors;
    std::printf("\n%s", ports::mapFileReport(files, errors).c_str());
    for (const auto& error : errors) std::fprintf(stderr, "brelvon-ports: %s\n", error.c_str());
    return errors.empty() ? 0 : 1;
}
