// SPDX-License-Identifier: MIT
#include "sim/CommandLine.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace stagesim {

namespace {

// Bounds that keep a piece size a size and a wait a time the host can sleep: beyond them a
// double no longer converts to either.
constexpr double kMaxPiece = 1e6;
// Limits both --delay and the gap of --split; their messages and the help spell the number out, so
// a change here has to be made there too.
constexpr double kMaxMs = 86400000;  // a day

// Accepts text only if the whole of it is a finite number: "12.5" passes, while "", "12x" and " 5"
// do not. from_chars ignores the locale, so the decimal mark is always a point.
std::optional<double> toNumber(const std::string& text)
{
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars also reads "inf" and "nan", which the isfinite test removes. Callers can
    // therefore compare the values without thinking of NaN.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return {};
    return value;
}

// Whole numbers only: "3.0" fails because reading stops at the point, and a number too large for
// long fails through ec.
std::optional<long> toCount(const std::string& text)
{
    long value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < 0) return {};
    return value;
}

// "A<sep>B" with two numbers.
std::optional<std::pair<double, double>> toPair(const std::string& text, char separator)
{
    // Splits at the first separator. In "1,2,3" the second half is "2,3", which toNumber refuses,
    // so extra fields are an error.
    const auto at = text.find(separator);
    if (at == std::string::npos) return {};
    const auto a = toNumber(text.substr(0, at));
    const auto b = toNumber(text.substr(at + 1));
    if (!a || !b) return {};
    return std::make_pair(*a, *b);
}

// Backslash escapes for --noise: \r \n \t \\ and \xHH.
std::optional<std::string> unescape(const std::string& text)
{
    // An unknown or incomplete escape makes the whole text invalid; nothing is passed through half
    // converted.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the character after the backslash; a lone backslash at the end has none.
        if (++i == text.size()) return {};
        switch (text[i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            // Both digits must exist, at i + 1 and i + 2. For \x41 the size is 4 and i is 1, so 3
            // < 4 passes; \x4 has size 3 and is refused.
            if (i + 2 >= text.size()) return {};
            unsigned value = 0;
            const auto* begin = text.data() + i + 1;
            const auto [ptr, ec] = std::from_chars(begin, begin + 2, value, 16);
            // The ptr test demands two digits: \x4g would otherwise be read as 4.
            if (ec != std::errc() || ptr != begin + 2) return {};
            out += static_cast<char>(value);
            // Moves to the second digit; the loop's own ++i then goes past it.
            i += 2;
            break;
        }
        default: return {};
        }
    }
    return out;
}

}  // namespace

// Returns either the filled options or the text of the first error. Options are applied from left
// to right, so a later one overrides an earlier one. --help and --version only set a flag: the
// remaining arguments are still checked, and an error among them wins.
std::variant<SimOptions, std::string> parseCommandLine(const std::vector<std::string>& args)
{
    SimOptions options;
    auto& model = options.model;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Only names that begin with "--" are split, and only at the first '=': --link=a=b has the
        // value a=b.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        bool valueUsed = false;
        // Fetches the option's value: the part after '=' if there is one, otherwise the next
        // argument, which it consumes by advancing the loop's i. Each branch must call it once at
        // most. The next argument is taken even if it starts with a dash, which lets --start -5,0
        // work.
        auto value = [&]() -> std::optional<std::string> {
            valueUsed = true;
            if (inlineValue) return inlineValue;
            if (i + 1 < args.size()) return args[++i];
            return {};
        };
        // Refers to name after the '=' part was cut off, so messages show the bare option.
        auto fail = [&](const std::string& why) { return name + ": " + why; };

        if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--version") {
            options.version = true;
        } else if (name == "--trace" || name == "--link") {
            const auto v = value();
            // Catches both a missing value and an empty one, as in --trace=.
            if (!v || v->empty()) return fail("needs a file path");
            (name == "--trace" ? options.tracePath : options.linkPath) = *v;
        } else if (name == "--travel" || name == "--travel-x" || name == "--travel-y") {
            const auto v = value();
            const auto range = v ? toPair(*v, ',') : std::nullopt;
            // Equal ends are refused too: 5,5 leaves no travel.
            if (!range || !(range->first < range->second))
                return fail("needs MIN,MAX with MIN below MAX");
            const Travel travel{range->first, range->second};
            // The plain --travel passes both tests and sets both axes; the other two names each
            // skip the axis they don't concern.
            if (name != "--travel-y") model.travelX = travel;
            if (name != "--travel-x") model.travelY = travel;
        } else if (name == "--start") {
            // Not compared with the travel here, since a --travel may still follow; that is done
            // after the loop.
            const auto v = value();
            const auto start = v ? toPair(*v, ',') : std::nullopt;
            if (!start) return fail("needs X,Y");
            model.startX = start->first;
            model.startY = start->second;
        } else if (name == "--speed-scale") {
            const auto v = value();
            const auto scale = v ? toNumber(*v) : std::nullopt;
            if (!scale || *scale <= 0) return fail("needs a number above 0");
            model.speedScale = *scale;
        } else if (name == "--delay") {
            const auto v = value();
            const auto delay = v ? toNumber(*v) : std::nullopt;
            // 0 is allowed, and so are fractions such as 0.5.
            if (!delay || *delay < 0 || *delay > kMaxMs)
                return fail("needs milliseconds, 0 to 86400000");
            model.delayMs = *delay;
        } else if (name == "--split") {
            const auto v = value();
            const auto split = v ? toPair(*v, ':') : std::nullopt;
            // The range and whole-number tests come before the cast to size_t below. 20:5 passes;
            // 0:5 and 2.5:5 are refused. The gap may be a fraction.
            if (!split || split->first < 1 || split->first > kMaxPiece ||
                split->first != std::floor(split->first) || split->second < 0 ||
                split->second > kMaxMs)
                return fail("needs N:MS, N characters a piece (1 to 1000000), MS between pieces "
                            "(0 to 86400000)");
            model.splitSize = static_cast<std::size_t>(split->first);
            model.splitGapMs = split->second;
        } else if (name == "--silent-after" || name == "--hangup-after") {
            const auto v = value();
            // The same value rule serves both options; the conditional below picks the field that
            // receives it. 0 is a valid count.
            const auto count = v ? toCount(*v) : std::nullopt;
            if (!count) return fail("needs a count of commands, 0 or more");
            (name == "--silent-after" ? model.silentAfter : model.hangupAfter) = *count;
        } else if (name == "--noise") {
            const auto v = value();
            const auto text = v ? unescape(*v) : std::nullopt;
            if (!text) return fail("needs a text (escapes: \\r \\n \\t \\\\ \\xHH)");
            model.noise = *text;
        } else if (name == "--silent") {
            model.silent = true;
        } else if (name == "--lower-case") {
            model.lowerCase = true;
        } else if (name == "--never-arrive") {
            model.neverArrive = true;
        } else if (name == "--wire-time") {
            model.wireTime = true;
        } else if (name == "--ignore-stdin") {
            options.ignoreStdin = true;
        } else {
            // value() wasn't called on this path, so args[i] is still the option itself, shown in
            // full with any "=value" part.
            return "unknown option: " + args[i];
        }
        // Catches a value given to a switch, such as --silent=1. The switch is already set by
        // then, but the error is returned in place of the options.
        if (inlineValue && !valueUsed) return fail("takes no value");
    }
    // Checked once all options are in, so --start and --travel may come in either order. Both ends
    // of the travel count as inside. The default start is checked as well: with the default 0,0,
    // --travel 10,20 needs a --start of its own.
    if (model.startX < model.travelX.min || model.startX > model.travelX.max)
        return std::string("--start: X lies outside its travel");
    if (model.startY < model.travelY.min || model.startY > model.travelY.max)
        return std::string("--start: Y lies outside its travel");
    return options;
}

std::string helpText()
{
    // In a raw string the escapes appear as typed, and the text ends at the first closing
    // parenthesis directly followed by a quote, so the help itself must not contain that pair. The
    // defaults and limits quoted in it are plain text and have to be kept in step with the parser
    // by hand.
    return R"(Usage: stage-sim [OPTION]...
Simulates an MCP4 stage controller on a pseudo-terminal. Prints the terminal's device path
on the first line of standard output, then serves it until killed (SIGTERM, SIGINT, SIGHUP)
or until standard input closes. A client may close and reopen the device any number of times.

Options:
  --link PATH          also make PATH a symbolic link to the device (removed at exit; an
                       existing symbolic link is replaced, any other file is left alone)
  --trace FILE         record every line received ("<") and sent (">") with the milliseconds
                       since start, e.g. "1234.567 < 6,2,.\r"; "!" lines note events
  --travel MIN,MAX     travel of both axes (default -50000,50000)
  --travel-x MIN,MAX   travel of X only;  --travel-y MIN,MAX  of Y only
  --start X,Y          start position (default 0,0)
  --speed-scale F      units a second per unit of commanded speed (default 1)
  --ignore-stdin       keep running when standard input closes (for background jobs)
  -h, --help           show this text and end
  --version            print the version and end
Faults:
  --silent             never reply
  --silent-after N     reply to the first N commands only
  --delay MS           every reply leaves MS milliseconds late
  --split N:MS         send replies in pieces of N characters, MS milliseconds apart
  --lower-case         replies in lower case
  --noise TEXT         send TEXT in front of every reply (escapes \r \n \t \\ \xHH)
  --hangup-after N     once the replies to N commands are read (at most 2 s after they
                       were sent), close the terminal and exit: the client sees a hang-up
  --never-arrive       moves halt 1 unit short of their target and report "moving" until stopped
  --wire-time          take the time of 9600 baud, 10 bits a character, in both directions

Commands (fields end in ",.", the line in CR, LF or CR LF):
  6,0,.                stop both axes now          reply ACK
  6,1,.                status                      reply <status>
  6,2,.                position                    reply X: <x> PY <y> <status>
  6,3,x,y,.            take x,y as the current position       reply ACK
  6,4,vx,vy,.          jog at signed speeds, 0 = axis still;
                       runs until stopped or at a switch      reply ACK
  6,5,dx,dy,sx,sy,.    move by dx,dy at speeds sx,sy           no reply
  6,6,x,y,sx,sy,.      move to x,y at speeds sx,sy             no reply
  Speeds are whole numbers from -32768 to 32768; a move takes their size only.
  Anything else: E01 (malformed line) or E02 (unknown command code).
Every reply ends in CR. Numbers are plain decimals with '.', up to 15 significant digits
without trailing zeros (12.5, -300, 0).

Status:
  S000   at rest, the last motion ended normally
  S01    at rest, X ran into its home switch (negative end)
  S02    at rest, Y ran into its home switch
  S03    at rest, both axes ran into their home switches
  S05    at rest, an axis ran into its far switch (positive end); wins over S01, S02
  S1xy   moving: x, y are 1 for an axis that still moves, else 0 (S110, S101, S111).
         While anything moves no reply holds "S0", also when one axis already rests
         at its switch.
A switch code stays until the next jog or move; a move whose target lies inside the travel
(its ends included) ends normally; one beyond it stops at the switch.
)";
}

}  // namespace stagesim
