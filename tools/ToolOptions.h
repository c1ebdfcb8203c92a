#pragma once
// The vrix tool's command line: every command declares its operands and options once, in a table
// that the parser, the help text and the error lines all read.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vrixtool {

// Exit statuses: 2 for a command line the tool refuses, 128 + the signal for a cancelled command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct OptionSpec
{
    char const *name;       // long name, without "--"
    char shortName;         // 0 when it has none
    char const *valueName;  // the value's name in the help ("TIME"); null for a switch
    char const *help;
};

struct ParsedArgs;

struct CommandSpec
{
    char const *name;
    char const *operands;  // as the help shows them: "SRC DEST [STREAM]"
    unsigned minOperands, maxOperands;
    char const *summary;
    std::vector<OptionSpec> options;
    int (*run)(ParsedArgs const &);
};

struct ParsedArgs
{
    CommandSpec const *command = nullptr;
    std::vector<std::string> operands;
    std::map<std::string, std::string> values;  // by long name; "" for a switch

    bool Has(char const *name) const { return values.count(name) != 0; }
    std::string const &Value(char const *name) const { return values.at(name); }
};

// The options every command takes besides its own.
extern std::vector<OptionSpec> const kCommonOptions;

// Parses argv (argv[0] is the command's name). Returns -1 when args is ready to run; otherwise
// the exit status: 0 after --help, 2 after a line on standard error saying what was refused.
int ParseCommandLine(CommandSpec const &command, int argc, char **argv, ParsedArgs &args);

void PrintCommandHelp(CommandSpec const &command, std::FILE *out);

// "vrix COMMAND: " and the text, on standard error; returns kExitUsage.
int Refuse(ParsedArgs const &args, char const *format, ...) __attribute__((format(printf, 2, 3)));

// Values, each strict: the whole text or nothing.
// TIME is h:mm:ss with an optional fraction of up to three digits ("0:01:30.5"), below 0xFFFFFFFF ms.
bool ParseTime(std::string const &text, std::uint32_t &ms);
bool ParseNumber(std::string const &text, long low, long high, long &value);

}  // namespace vrixtool
