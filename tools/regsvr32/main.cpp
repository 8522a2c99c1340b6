// SPDX-License-Identifier: MIT
// regsvr32 [/s] [/u] [--system] PATH: registers (or unregisters) an in-process automation
// server by calling its own DllRegisterServer (DllUnregisterServer). Options and PATH in any
// order.
// regsvr32 --version-info FILE: prints the library's version block without loading it.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brelvon/Version.h"
#include "platform/automation/automation.h"
#include "tools/regsvr32/ElfVersionBlock.h"

namespace {

// Parses the command line, then either prints a version block or takes a server library through a
// fixed series of steps: resolve the path, check the library, choose the registry scope, load it,
// look up the entry point and call it. The order matters, because loading already runs the
// library's initialisers and the entry point takes no arguments, so the scope has to be set
// beforehand. Each step that fails ends the program with kFailed, after a message unless /s was
// given. Usage errors are printed even with /s.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

void usage(std::FILE* out)
{
    std::fputs("usage: regsvr32 [/s] [/u] PATH\n"
               "       regsvr32 [/s] [/u] --system PATH\n"
               "       regsvr32 --version-info FILE\n"
               "       regsvr32 --help | --version\n"
               "  /s, -s     silent: no messages\n"
               "  /u, -u     unregister (calls DllUnregisterServer) instead of registering\n"
               "  --system   in the machine-wide registry (AUTOMATION_SYSTEM_REGISTRY, default\n"
               "             /var/lib/automation), the default when run as root without\n"
               "             AUTOMATION_REGISTRY; the user's registry otherwise\n"
               "  --         what follows is PATH, even if it looks like an option\n"
               "  --version-info FILE  print the library's version block without loading it\n"
               "  --help, /?  show this text and end\n"
               "  --version   print the version and end\n"
               "Loads the server library PATH and calls its DllRegisterServer entry point.\n"
               "A library that creation would refuse to load is not registered.\n"
               "Options and PATH may come in any order; an argument of '/' and one character\n"
               "is an option, so a file such as /x at the root is given as -- /x.\n"
               "Exits 0 on success, 1 when the library or its entry point fails, 2 for a\n"
               "usage error.\n",
               out);
}

// "-x..." or "/x": an option; the slash form is the one Windows users and installer scripts
// type. A longer argument that starts with '/' is an absolute path.
bool looksLikeOption(const char* arg)
{
    // "/s" is an option, while "/lib/x.so" is a path because its third character isn't the end. A
    // lone "-" or "/" also counts as a path, but anything longer that starts with "-" is an
    // option, known or not.
    return (arg[0] == '-' && arg[1] != '\0') || (arg[0] == '/' && arg[1] != '\0' && arg[2] == '\0');
}

bool isOption(const char* arg, char letter)
{
    // letter must be lower case: in ASCII the capital is 32 lower, so 's' (115) also matches 'S'
    // (83). looksLikeOption has made sure that arg[1] isn't the terminator, so arg[2] may be read.
    return looksLikeOption(arg) && (arg[1] == letter || arg[1] == letter - 32) && arg[2] == '\0';
}

// Returns the exit status, so that main can report the error and end in one statement.
int usageError(const std::string& what)
{
    std::fprintf(stderr, "regsvr32: %s\n", what.c_str());
    usage(stderr);
    return kUsage;
}

// A block that was found but has no entries prints nothing and still counts as success.
int versionInfo(const char* path)
{
    const regsvr32::VersionBlock block = regsvr32::readVersionBlock(path);
    if (!block.ok) {
        std::fprintf(stderr, "regsvr32: %s\n", block.error.c_str());
        return kFailed;
    }
    for (const auto& entry : block.entries) std::printf("%s\n", entry.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    bool silent = false;
    bool unregister = false;
    bool machine = false;
    const char* path = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // After "--" every argument is taken as PATH, so "-- /x" names the file /x.
        if (optionsEnded || !looksLikeOption(arg)) {
            if (path != nullptr)
                return usageError(std::string("more than one PATH: '") + path + "' and '" + arg +
                                  "'");
            path = arg;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "/?") == 0) {
            usage(stdout);
            return 0;
        } else if (std::strcmp(arg, "--version") == 0) {
            brelvon::printVersion("regsvr32");
            return 0;
        } else if (std::strcmp(arg, "--version-info") == 0) {
            // FILE must be the last argument: in "regsvr32 --version-info lib.so", i is 1 and argc
            // is 3. It is taken as it stands, even if it looks like an option.
            if (i + 2 != argc) {
                usage(stderr);
                return kUsage;
            }
            return versionInfo(argv[i + 1]);
        } else if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (isOption(arg, 's')) {
            silent = true;
        } else if (isOption(arg, 'u')) {
            unregister = true;
        } else if (std::strcmp(arg, "--system") == 0) {
            machine = true;
        } else {
            return usageError(std::string("unknown option '") + arg + "'");
        }
    }
    if (path == nullptr) return usageError("no PATH given");

    const char* entryName = unregister ? AUT_ENTRY_UNREGISTERSERVER : AUT_ENTRY_REGISTERSERVER;
    // The canonical absolute path: the server finds its own file through dladdr() and
    // registers exactly that.
    char canonical[PATH_MAX];
    if (::realpath(path, canonical) == nullptr) {
        if (!silent) std::fprintf(stderr, "regsvr32: %s: %s\n", path, std::strerror(errno));
        return kFailed;
    }
    struct stat status {};
    // realpath also resolves directories and devices, which are turned away here before anything
    // tries to load them.
    if (::stat(canonical, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (!silent) std::fprintf(stderr, "regsvr32: %s: not a regular file\n", canonical);
        return kFailed;
    }
    // What creation would refuse to load is never registered: the runtime's own reason.
    if (!unregister) {
        char* reason = nullptr;
        if (AUT_FAILED(aut_library_check(canonical, &reason))) {
            if (!silent) std::fprintf(stderr, "regsvr32: %s\n", reason);
            // The text belongs to the caller and is released with or without /s.
            aut_text_free(reason);
            return kFailed;
        }
    }
    // Without --system the runtime picks the scope. This must come before dlopen, so that it also
    // holds for registry writes made while the library loads.
    aut_registry_set_write_scope(machine ? AUT_REGISTRY_MACHINE : aut_registry_default_scope());
    // RTLD_NOW makes a missing function symbol fail here, where dlerror can name it, instead of
    // halfway through the registration. RTLD_LOCAL keeps the library's symbols from being used to
    // resolve those of libraries loaded later.
    void* library = ::dlopen(canonical, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // Fetched once into a variable, because dlerror clears its state and a second call would
        // return null.
        const char* error = ::dlerror();
        if (!silent)
            std::fprintf(stderr, "regsvr32: %s can't be loaded: %s\n", canonical,
                         error != nullptr ? error : "unknown error");
        return kFailed;
    }
    auto entry = reinterpret_cast<AutDllRegisterServerFn>(::dlsym(library, entryName));
    if (entry == nullptr) {
        if (!silent)
            std::fprintf(stderr, "regsvr32: %s was loaded, but the entry point %s was not found.\n",
                         canonical, entryName);
        return kFailed;
    }
    const AutStatus result = entry();
    if (AUT_FAILED(result)) {
        // The server's last registry call, when that failed, says which entry and why.
        char* reason = aut_registry_error_text();
        if (!silent) {
            // The message ends in ": " and the reason if the registry has one, otherwise in a full
            // stop.
            std::fprintf(stderr, "regsvr32: %s in %s failed with code 0x%08X (%s)%s%s\n", entryName,
                         canonical, static_cast<unsigned>(result), aut_status_text(result),
                         reason != nullptr ? ": " : ".", reason != nullptr ? reason : "");
        }
        if (reason != nullptr) aut_text_free(reason);
        return kFailed;
    }
    if (!silent) std::printf("%s in %s succeeded.\n", entryName, canonical);
    // Written out before exit runs the library's destructors, so that a crash there can't lose the
    // success message.
    std::fflush(stdout);
    // The library stays loaded: its objects' teardown at exit is its own business.
    return 0;
}
