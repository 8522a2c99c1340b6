// SPDX-License-Identifier: MIT
// autocall: a command-line scripting host. Creates one automation object by its creation
// identifier and runs a script of statements on it, one after another, from the command line,
// a file or standard input.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Blank.h"
#include "platform/automation/Client.h"
#include "platform/automation/automation.h"
#include "platform/desktop/ConsoleInput.h"
#include "platform/desktop/EventPump.h"
#include "brelvon/Version.h"
#include "tools/autocall/Interrupts.h"
#include "tools/autocall/ScriptFile.h"
#include "tools/autocall/Statement.h"

namespace {

const char kHelp[] =
    R"(Usage: autocall [-e] [-f FILE] PROGID [STATEMENT...]

Creates one object of the registered class PROGID (e.g. BRELVON.Stage) and runs a script of
statements on it: the STATEMENTs on the command line, else the lines of FILE (-f), else the lines
of standard input (a pipe, a file or a terminal). Wherever they come from, they run alike: one
after another, each once the previous one has ended (a move included). The run ends after the
last statement.

Options:
  -e        end the run at the first statement that fails: a call that fails, a syntax error,
            or a result of True (a Stage method's way of saying it failed; the object's
            ErrorMsg is then printed on standard error); the exit status is then 1. A marked
            line that fails ends it once the statement it ran inside has returned.
  -f FILE   read the statements from FILE, one a line
  -h, --help  show this text and end
  --version   print the version and end

Statements:
  Name                 read a property, or call a method without arguments
  Name(arg, ...)       call a method with arguments in declaration order
  Name = value         write a property
  !Statement           a marked statement: see "While a call waits"
Arguments:
  True, False          Booleans
  12, -3               integers (32-bit)
  12.5, 1e3, -0.25     other numbers (always written with '.')
  "text"               text; "" inside stands for one quote
  (nothing)            an omitted optional argument: Move(, , False)
The values are converted to the member's declared types by the standard automation rules.
Blank lines and lines starting with '#' are ignored.

While a call waits (a move), standard input is still read, whatever it is:
  ESC            an ESC character counts as the Escape key at once: a running move stops and
                 asks on standard error whether to go on; the next line to arrive answers (an
                 empty line or "ok" goes on, anything else cancels).
  !Statement     a marked line runs as soon as it is read, inside the waiting call, the way a
                 click in a window does: !StopMove ends a running move. At most 8 statements
                 run one inside another; a marked line beyond that is refused (a failure).
  other lines    when standard input holds the script, they wait their turn (autocall reads
                 about 1000 lines ahead of the running statement, no more); when the statements
                 come from the command line or -f, they are not run: a notice says so.
A marked line that arrives while no call runs simply runs next. At a terminal a line, and the
ESC in it, is read once Enter is pressed.

Interruption: SIGINT (Ctrl-C), SIGTERM or SIGHUP first calls the object's StopMove, when it has
one (also inside a waiting call), so that an interrupted script doesn't leave the stage moving;
then it says so on standard error and autocall ends by that signal (the shell shows status
128+n). A second signal ends it at once.

Output: every statement that yields a value prints it on one line of standard output in its
default text form (Booleans as True/False). A failed call prints
  autocall: Name: description (0xCODE)
on standard error and the run goes on (without -e); a syntax error names the statement likewise.
The exit status is 0 only if no statement failed (1 otherwise, 2 for a usage error).
A closed output (standard output or error into a pipe whose reader has gone, as in
"autocall ... | head") ends the run: StopMove first, as for a signal, then exit status 3.

Example session against the simulator (from an interactive shell):
  $ stage-sim --ignore-stdin --link /tmp/stage --trace /tmp/sim.log &
  $ regsvr32 /s BRELVON.dll
  $ export COM1=/tmp/stage
  $ autocall BRELVON.Stage
  Connect(1)
  False
  RefreshPos
  False
  Xpos
  0
  Xspeed = 1000
  MoveDist(20000, 0)
  !StopMove                                 # typed while the move runs
  False
  True
  ErrorMsg
  MoveDist - Stage movement has been interrupted via StopMove function!
  Disconnect
  False
  ^D
)";

// The exit status of a run ended because an output was closed (e.g. the reader of a pipe left).
constexpr int kClosedOutputStatus = 3;

// Stops the stage when the object can, once it exists; whether it called StopMove.
std::function<bool()> stopTheStage;
// Set once the run is ending (a signal, a closed output): a report that can't be written then
// ends nothing more.
bool ending = false;

// A closed output (SIGPIPE is ignored, so a write fails instead) ends the run, but only once the
// stage is stopped: a script whose output nobody reads must not leave it moving.
void endForClosedOutput(const char* stream)
{
    const int error = errno;
    if (ending) return;
    ending = true;
    const bool stopped = stopTheStage && stopTheStage();
    std::fprintf(stderr, "autocall: %s is closed (%s)%s; the run ends\n", stream,
                 std::strerror(error), stopped ? ", StopMove called" : "");
    std::_Exit(kClosedOutputStatus);
}

std::string statusCode(AutStatus status)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(status));
    return buffer;
}

void reportFailure(const std::string& name, const std::string& description)
{
    if (std::fprintf(stderr, "autocall: %s: %s\n", name.c_str(), description.c_str()) < 0 ||
        std::fflush(stderr) != 0)
        endForClosedOutput("standard error");
}

void reportFailure(const std::string& name, const std::string& description, AutStatus status)
{
    reportFailure(name, description + " (" + statusCode(status) + ")");
}

void printLine(const std::string& text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0)
        endForClosedOutput("standard output");
}

// Runs statements on one object, bounds how deep they run one inside another (a marked line
// inside a waiting call), and remembers whether any failed.
class Runner {
public:
    static constexpr int kMaxDepth = 8;

    Runner(AutDispatch* object, bool trueIsFailure) : object_(object), trueIsFailure_(trueIsFailure)
    {
    }

    // Runs one line of the script or a marked line; a mark changes nothing here.
    void run(const std::string& line)
    {
        const std::string_view text = autocall::withoutMark(line);
        if (autocall::isIgnorable(text)) return;
        if (depth_ >= kMaxDepth) {
            failed_ = true;
            reportFailure(std::string(text), "refused: " + std::to_string(kMaxDepth) +
                                                 " statements already run one inside another");
            return;
        }
        const autocall::ParseResult parsed = autocall::parseStatement(text);
        if (!parsed.ok) {
            failed_ = true;
            reportFailure(std::string(text), "syntax error: " + parsed.error);
            return;
        }
        ++depth_;
        execute(parsed.statement, Output::Print);
        --depth_;
    }

    bool hasMember(const char* name)
    {
        std::int32_t id = -1;
        return AUT_SUCCEEDED(object_->vtbl->GetIDsOfNames(object_, &name, 1, &id));
    }

    // Calls the object's StopMove, whatever the depth; its result is not printed, only a
    // failure or a True result (with ErrorMsg) on standard error.
    void stopStage()
    {
        autocall::Statement stop;
        stop.form = autocall::Statement::Form::Call;
        stop.name = "StopMove";
        execute(stop, Output::FailuresOnly);
    }

    bool failed() const { return failed_; }

private:
    enum class Output { Print, FailuresOnly };

    void execute(const autocall::Statement& statement, Output output)
    {
        AutVariant result;
        aut_variant_init(&result);
        if (invoke(statement, result)) {
            if (result.kind != AUT_KIND_EMPTY && output == Output::Print) {
                printLine(textOf(result));
            }
            const bool isTrue = result.kind == AUT_KIND_BOOL && result.u.boolean != AUT_FALSE;
            if (isTrue && (trueIsFailure_ || output == Output::FailuresOnly)) {
                failed_ = true;
                reportTrue(statement.name);
            }
        }
        aut_variant_clear(&result);
    }

    // A True result, the failure convention of Stage: says so, with the object's ErrorMsg.
    void reportTrue(const std::string& name)
    {
        std::string message = "returned True";
        autocall::Statement read;
        read.name = "ErrorMsg";
        AutVariant text;
        aut_variant_init(&text);
        if (hasMember("ErrorMsg") && invoke(read, text)) message += ": " + textOf(text);
        aut_variant_clear(&text);
        reportFailure(name, message);
    }

    // Calls the member; reports a failure and returns false, or leaves its value in `result`.
    bool invoke(const autocall::Statement& statement, AutVariant& result)
    {
        const char* names[] = {statement.name.c_str()};
        std::int32_t id = -1;
        AutStatus status = object_->vtbl->GetIDsOfNames(object_, names, 1, &id);
        if (AUT_FAILED(status)) {
            failed_ = true;
            reportFailure(statement.name, aut_status_text(status), status);
            return false;
        }

        std::vector<AutVariant> args;
        for (const auto& argument : statement.arguments) {
            args.push_back(autocall::toVariant(argument));
        }
        AutDispParams params{args.data(), static_cast<std::uint32_t>(args.size())};
        const std::uint16_t flags = statement.form == autocall::Statement::Form::Put
                                        ? AUT_DISPATCH_PROPERTYPUT
                                        : AUT_DISPATCH_METHOD | AUT_DISPATCH_PROPERTYGET;
        AutExcepInfo exception{};
        std::uint32_t argumentError = 0;
        status =
            object_->vtbl->Invoke(object_, id, flags, &params, &result, &exception, &argumentError);
        for (auto& v : args) aut_variant_clear(&v);

        if (AUT_FAILED(status)) {
            failed_ = true;
            std::string description;
            if (status == AUT_E_EXCEPTION && exception.description != nullptr) {
                description = exception.description;
            } else {
                description = aut_status_text(status);
                if (status == AUT_E_TYPEMISMATCH || status == AUT_E_OVERFLOW) {
                    description += ", argument " + std::to_string(argumentError + 1);
                }
            }
            aut_excepinfo_clear(&exception);
            aut_variant_clear(&result);
            reportFailure(statement.name, description, status);
            return false;
        }
        aut_excepinfo_clear(&exception);
        return true;
    }

    static std::string textOf(const AutVariant& value)
    {
        AutVariant text;
        aut_variant_init(&text);
        std::string result = "(a value without a text form)";
        if (AUT_SUCCEEDED(aut_variant_change_type_flags(&text, &value, AUT_VARIANT_ALPHABOOL,
                                                        AUT_KIND_TEXT))) {
            result = std::string(automation::textView(text.u.text));
        }
        aut_variant_clear(&text);
        return result;
    }

    AutDispatch* object_;
    bool trueIsFailure_;
    bool failed_ = false;
    int depth_ = 0;
};

// Beside a script from the command line or -f, standard input is the operator's: only its
// marked lines run; any other statement is refused with a notice (not a failure of the script).
void runOperatorLine(Runner& runner, const std::string& line)
{
    if (autocall::isMarked(line)) {
        runner.run(line);
    } else if (!autocall::isIgnorable(line)) {
        const std::string text(platform::trimmed(line));
        reportFailure(text,
                      "not run: only a marked line (!" + text + ") runs from standard input here");
    }
}

struct Options {
    bool stopOnFailure = false;  // -e
    std::string scriptFile;      // -f FILE
    std::string progid;
    std::vector<std::string> statements;
};

int usageError(const std::string& problem)
{
    std::fprintf(stderr,
                 "autocall: %s\nUsage: autocall [-e] [-f FILE] PROGID [STATEMENT...]   "
                 "(autocall --help tells more)\n",
                 problem.c_str());
    return 2;
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    }
    return "a signal";
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that has gone then shows as a failed write, handled above; SIGPIPE would end the
    // process mid-move without a stop.
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    int next = 1;
    for (; next < argc && argv[next][0] == '-'; ++next) {
        const std::string option = argv[next];
        if (option == "--help" || option == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (option == "--version") {
            brelvon::printVersion("autocall");
            return 0;
        }
        if (option == "-e") {
            options.stopOnFailure = true;
        } else if (option == "-f") {
            if (++next == argc) return usageError("option -f needs a file name");
            options.scriptFile = argv[next];
        } else if (option == "--") {
            ++next;
            break;
        } else {
            return usageError("unknown option " + option);
        }
    }
    if (next == argc) return usageError("no PROGID given");
    options.progid = argv[next++];
    options.statements.assign(argv + next, argv + argc);
    if (!options.scriptFile.empty() && !options.statements.empty()) {
        return usageError("statements come either from -f FILE or from the command line");
    }

    std::unique_ptr<autocall::ScriptFile> scriptFile;
    if (!options.scriptFile.empty()) {
        try {
            scriptFile = std::make_unique<autocall::ScriptFile>(options.scriptFile);
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "autocall: %s\n", e.what());
            return 2;
        }
        if (scriptFile->isStandardInput()) scriptFile.reset();  // then read as such
    }

    // The object's waits, the console reader and the signals run on this thread's event loop.
    desktop::EventPump::ensureApplication();

    automation::Object object;
    try {
        object = automation::Object::create(options.progid);
    } catch (const automation::Error& e) {
        reportFailure(options.progid, e.what(), e.status());
        return 1;
    }

    Runner runner(object.dispatch(), options.stopOnFailure);
    stopTheStage = [&runner] {
        if (!runner.hasMember("StopMove")) return false;
        runner.stopStage();
        return true;
    };
    // The stage first, the notice after: the notice may have nowhere to go.
    autocall::Interrupts::install([](int signal) {
        ending = true;
        const bool stopped = stopTheStage();
        std::fprintf(stderr, "autocall: interrupted (%s)%s\n", signalName(signal),
                     stopped ? ", StopMove called" : "");
        std::fflush(stderr);
    });

    // Standard input is always watched: for ESC, marked lines and the answers to a question,
    // and, when the script comes from nowhere else, for the script itself.
    desktop::ConsoleInput& input = desktop::ConsoleInput::instance();
    const bool scriptOnInput = options.statements.empty() && !scriptFile;
    if (scriptOnInput) {
        input.setImmediateLines([](const std::string& line) { return autocall::isMarked(line); },
                                [&runner](const std::string& line) { runner.run(line); });
    } else {
        input.setImmediateLines(
            [](const std::string&) { return true; },
            [&runner](const std::string& line) { runOperatorLine(runner, line); });
    }
    input.start();

    std::size_t argument = 0;
    const auto nextStatement = [&](std::string& line) {
        if (scriptOnInput) return input.nextLine(line);
        if (scriptFile) return scriptFile->nextLine(line);
        if (argument == options.statements.size()) return false;
        line = options.statements[argument++];
        return true;
    };
    bool unreadable = false;
    try {
        std::string line;
        while (nextStatement(line)) {
            runner.run(line);
            autocall::Interrupts::handlePending();
            if (options.stopOnFailure && runner.failed()) break;
        }
    } catch (const std::runtime_error& e) {
        reportFailure("-f", e.what());  // the script file can't be read on
        unreadable = true;
    }
    autocall::Interrupts::handlePending();
    input.setImmediateLines({}, {});
    return runner.failed() || unreadable ? 1 : 0;
}
