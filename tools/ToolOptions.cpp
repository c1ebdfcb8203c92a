/*
 * Turns a command's option table into getopt input, help text and error messages, and converts
 * option values strictly. ParseCommandLine joins the command's options with the common ones, lets
 * getopt_long walk argv, and stores what it finds by long name. Problems in the command line end
 * in a message and the usage status. The number and time parsers are separate: commands call them
 * later on the stored strings, and they write their result only on success.
 */
#include "tools/ToolOptions.h"

#include <getopt.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace vrixtool {

std::vector<OptionSpec> const kCommonOptions = {
    {"verbose", 'v', nullptr, "shows the libraries' debug output on standard error"},
    {"help", 'h', nullptr, "shows this help"},
};

namespace {

// Returns pointers into the two tables, so both must outlive the result. The command's own options
// come first, and a position in this list is what ParseCommandLine encodes in its long option
// codes.
std::vector<OptionSpec const *> AllOptions(CommandSpec const &command)
{
    std::vector<OptionSpec const *> all;
    for (OptionSpec const &o : command.options)
        all.push_back(&o);
    for (OptionSpec const &o : kCommonOptions)
        all.push_back(&o);
    return all;
}

// Gives "-v, --verbose" for an option with a letter, and "--device NAME" for one with a value and
// no letter.
std::string Spelling(OptionSpec const &o)
{
    std::string s;
    if (o.shortName)
        s = std::string("-") + o.shortName + ", ";
    s += std::string("--") + o.name;
    if (o.valueName)
        s += std::string(" ") + o.valueName;
    return s;
}

}  // namespace

void PrintCommandHelp(CommandSpec const &command, std::FILE *out)
{
    std::fprintf(out, "usage: vrix %s [OPTION...] %s\n  %s\n", command.name, command.operands, command.summary);
    for (OptionSpec const *o : AllOptions(command))
        std::fprintf(out, "  %-24s %s\n", Spelling(*o).c_str(), o->help);
}

int Refuse(ParsedArgs const &args, char const *format, ...)
{
    std::fprintf(stderr, "vrix %s: ", args.command ? args.command->name : "");
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fprintf(stderr, "\n");
    return kExitUsage;
}

int ParseCommandLine(CommandSpec const &command, int argc, char **argv, ParsedArgs &args)
{
    args = ParsedArgs();
    // Set before anything can fail, since Refuse takes the command's name from args.
    args.command = &command;
    std::vector<OptionSpec const *> const all = AllOptions(command);
    std::vector<option> longs;
    // Leading ':' makes a missing value its own answer; GNU getopt still takes options after operands.
    std::string shorts = ":";
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Codes start at 256, above any character, so one return value tells a long option (256 +
        // its index) from a short letter.
        longs.push_back({all[i]->name, all[i]->valueName ? required_argument : no_argument, nullptr,
                         static_cast<int>(256 + i)});
        if (all[i]->shortName) {
            // With only the common options this builds ":vh"; a letter that takes a value gets its
            // own ':' after it.
            shorts += all[i]->shortName;
            if (all[i]->valueName)
                shorts += ':';
        }
    }
    longs.push_back({nullptr, 0, nullptr, 0});
    // Silences getopt's own messages; the refusals below replace them.
    opterr = 0;
    optind = 0;  // a new scan from argv[1]
    int c;
    int longIndex = -1;
    while ((c = getopt_long(argc, argv, shorts.c_str(), longs.data(), &longIndex)) != -1) {
        OptionSpec const *o = nullptr;
        if (c >= 256) {
            o = all[static_cast<std::size_t>(c - 256)];
        } else if (c == '?' || c == ':') {
            char const *word = argv[optind - 1];
            std::string shown = optopt && optopt < 256 && std::strncmp(word, "--", 2) != 0
                                    ? std::string("-") + static_cast<char>(optopt)
                                    : std::string(word);
            // Cuts off an attached value, so "--bogus=5" is reported as "--bogus".
            std::size_t const eq = shown.find('=');
            if (eq != std::string::npos)
                shown.resize(eq);
            if (c == ':')
                return Refuse(args, "%s needs a value (see 'vrix %s --help')", shown.c_str(), command.name);
            return Refuse(args, "unknown option %s (see 'vrix %s --help')", shown.c_str(), command.name);
        } else {
            for (OptionSpec const *s : all)
                if (s->shortName == c)
                    o = s;
        }
        if (!o)
            return Refuse(args, "unknown option (see 'vrix %s --help')", command.name);
        // Help wins as soon as it is met: later words and the number of operands are not checked.
        if (std::strcmp(o->name, "help") == 0) {
            PrintCommandHelp(command, stdout);
            return kExitOk;
        }
        // A repeated option keeps its last value.
        args.values[o->name] = o->valueName ? optarg : "";
    }
    // GNU getopt has moved the operands behind the options by now, so everything from optind on is
    // an operand, in its original order.
    for (int i = optind; i < argc; ++i)
        args.operands.push_back(argv[i]);
    if (args.operands.size() < command.minOperands || args.operands.size() > command.maxOperands) {
        std::fprintf(stderr, "vrix %s: %s operands: %s (see 'vrix %s --help')\n", command.name,
                     args.operands.size() < command.minOperands ? "missing" : "too many", command.operands,
                     command.name);
        return kExitUsage;
    }
    return -1;
}

bool ParseNumber(std::string const &text, long low, long high, long &value)
{
    // strtol would skip leading blanks and accept a '+'; this check refuses both.
    if (text.empty() || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9')))
        return false;
    char *end = nullptr;
    errno = 0;
    long const v = std::strtol(text.c_str(), &end, 10);
    // *end catches trailing text and a lone "-", for which strtol consumes nothing; errno catches
    // a number too large for long.
    if (*end || errno != 0 || v < low || v > high)
        return false;
    value = v;
    return true;
}

bool ParseTime(std::string const &text, std::uint32_t &ms)
{
    // h:mm:ss[.f]; each field digits only, minutes and seconds below 60.
    std::uint64_t field[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        std::size_t const begin = at;
        // Nine digits at most keep the 64-bit total from overflowing. A tenth digit is left unread
        // and then fails as a wrong separator.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 9)
            field[k] = field[k] * 10 + static_cast<unsigned>(text[at++] - '0');
        if (at == begin)
            return false;
        if (k < 2 && (at >= text.size() || text[at++] != ':'))
            return false;
    }
    std::uint64_t fraction = 0;
    if (at < text.size()) {
        if (text[at++] != '.')
            return false;
        std::size_t const begin = at;
        // The first digit counts hundreds of milliseconds, so ".5" adds 500 and ".05" adds 50.
        std::uint64_t scale = 100;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 3) {
            fraction += scale * static_cast<unsigned>(text[at++] - '0');
            scale /= 10;
        }
        if (at == begin || at != text.size())
            return false;
    }
    if (field[1] >= 60 || field[2] >= 60)
        return false;
    // "0:01:30.5" gives (1 * 60 + 30) * 1000 + 500 = 90500.
    std::uint64_t const total = ((field[0] * 60 + field[1]) * 60 + field[2]) * 1000 + fraction;
    // The largest time accepted is 1193:02:47.294.
    if (total >= 0xFFFFFFFFu)  // the "no time" value and beyond
        return false;
    ms = static_cast<std::uint32_t>(total);
    return true;
}

}  // namespace vrixtool
