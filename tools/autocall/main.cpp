// autocall: a command-line scripting host. Creates one automation object by its creation
// identifier and runs statements on it, from the command line or line by line from standard
// input.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/automation/Client.h"
#include "platform/automation/automation.h"
#include "platform/desktop/ConsoleInput.h"
#include "platform/desktop/EventPump.h"
#include "tools/autocall/Statement.h"

namespace {

const char kHelp[] =
    R"(Usage: autocall PROGID [STATEMENT...]

Creates one object of the registered class PROGID (e.g. BRELVON.Stage) and runs each STATEMENT
on it in order. Without statements on the command line, statements are read from standard input,
one a line, and each runs as soon as its line arrives - also while an earlier call is still
waiting (a move): it then runs nested inside that wait, the way a click in a window does. So a
StopMove line ends a running move. The run ends when the input ends and no call is running.

Statements:
  Name                 read a property, or call a method without arguments
  Name(arg, ...)       call a method with arguments in declaration order
  Name = value         write a property
Arguments:
  True, False          Booleans
  12, -3               integers (32-bit)
  12.5, 1e3, -0.25     other numbers (always written with '.')
  "text"               text; "" inside stands for one quote
  (nothing)            an omitted optional argument: Move(, , False)
The values are converted to the member's declared types by the standard automation rules.
Blank lines and lines starting with '#' are ignored.

Output: every statement that yields a value prints it on one line of standard output in its
default text form (Booleans as True/False). A failed call prints
  autocall: Name: description (0xCODE)
on standard error and the run goes on; a syntax error names the statement likewise. The exit
status is 0 only if no call failed (1 otherwise, 2 for a usage error).

Escape: an ESC character on standard input counts as the Escape key (a running move then asks
whether to go on: the question appears on standard error, answer with an empty line or "ok" to
go on, anything else cancels).

Example session against the simulator:
  $ stage-sim --trace /tmp/sim.log &        # prints its device, e.g. /dev/pts/5
  $ regsvr32 /s BRELVON.dll
  $ export COM1=/dev/pts/5
  $ autocall BRELVON.Stage
  Connect(1)
  False
  RefreshPos
  False
  Xpos
  0
  Xspeed = 1000
  MoveDist(20000, 0)
  StopMove                                  # typed while the move runs
  False
  True
  ErrorMsg
  MoveDist - Stage movement has been interrupted via StopMove function!
  Disconnect
  False
  ^D
)";

std::string statusCode(AutStatus status)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(status));
    return buffer;
}

void reportFailure(const std::string& name, const std::string& description)
{
    std::fprintf(stderr, "autocall: %s: %s\n", name.c_str(), description.c_str());
    std::fflush(stderr);
}

void reportFailure(const std::string& name, const std::string& description, AutStatus status)
{
    reportFailure(name, description + " (" + statusCode(status) + ")");
}

void printLine(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Runs statements on one object and remembers whether any failed.
class Runner {
public:
    explicit Runner(AutDispatch* object) : object_(object) {}

    void run(const std::string& line)
    {
        if (autocall::isIgnorable(line)) return;
        const autocall::ParseResult parsed = autocall::parseStatement(line);
        if (!parsed.ok) {
            failed_ = true;
            reportFailure(std::string(autocall::trim(line)), "syntax error: " + parsed.error);
            return;
        }
        execute(parsed.statement);
    }

    bool failed() const { return failed_; }

private:
    void execute(const autocall::Statement& statement)
    {
        const char* names[] = {statement.name.c_str()};
        std::int32_t id = -1;
        AutStatus status = object_->vtbl->GetIDsOfNames(object_, names, 1, &id);
        if (AUT_FAILED(status)) {
            failed_ = true;
            reportFailure(statement.name, aut_status_text(status), status);
            return;
        }

        std::vector<AutVariant> args;
        for (const auto& argument : statement.arguments) {
            args.push_back(autocall::toVariant(argument));
        }
        AutDispParams params{args.data(), static_cast<std::uint32_t>(args.size())};
        const std::uint16_t flags = statement.form == autocall::Statement::Form::Put
                                        ? AUT_DISPATCH_PROPERTYPUT
                                        : AUT_DISPATCH_METHOD | AUT_DISPATCH_PROPERTYGET;
        AutVariant result;
        aut_variant_init(&result);
        AutExcepInfo exception{};
        std::uint32_t argumentError = 0;
        status = object_->vtbl->Invoke(object_, id, flags, &params, &result, &exception,
                                       &argumentError);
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
            return;
        }
        aut_excepinfo_clear(&exception);
        if (result.kind != AUT_KIND_EMPTY) {
            AutVariant text;
            aut_variant_init(&text);
            if (AUT_SUCCEEDED(aut_variant_change_type_flags(&text, &result, AUT_VARIANT_ALPHABOOL,
                                                            AUT_KIND_TEXT))) {
                printLine(std::string(automation::textView(text.u.text)));
            } else {
                printLine("(a value without a text form)");
            }
            aut_variant_clear(&text);
        }
        aut_variant_clear(&result);
    }

    AutDispatch* object_;
    bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc < 2 || argv[1][0] == '-') {
        std::fputs("Usage: autocall PROGID [STATEMENT...]   (autocall --help tells more)\n",
                   stderr);
        return 2;
    }
    const std::string progid = argv[1];

    // The object's waits and the console reader run on this thread's event loop.
    desktop::EventPump::ensureApplication();

    int exitCode = 0;
    {
        automation::Object object;
        try {
            object = automation::Object::create(progid);
        } catch (const automation::Error& e) {
            reportFailure(progid, e.what(), e.status());
            return 1;
        }

        Runner runner(object.dispatch());
        desktop::ConsoleInput& input = desktop::ConsoleInput::instance();
        bool inputEnded = false;
        input.setEndHandler([&inputEnded] { inputEnded = true; });

        if (argc > 2) {
            // Standard input is watched only for ESC (and the answers to a question).
            input.setLineHandler([](const std::string&) {});
            input.start();
            for (int i = 2; i < argc; ++i) runner.run(argv[i]);
        } else {
            input.setLineHandler([&runner](const std::string& line) { runner.run(line); });
            input.start();
            // The end is reported only once no statement is running any more.
            while (!inputEnded) desktop::EventPump::waitForMore();
        }
        input.setLineHandler({});
        input.setEndHandler({});
        exitCode = runner.failed() ? 1 : 0;
    }
    return exitCode;
}
