// The option parser every hxwwan subcommand (and hxinfo) shares: the common manners
// of the command lines in one place.
//
// Manners: options may stand anywhere after the subcommand until "--", which ends
// them; "--name VALUE" and "--name=VALUE" are the same; "--help"/"-h" prints the
// usage on stdout and "--version" prints "PROGRAM X.Y.Z", both exit 0; an argument
// that looks like a negative number ("-1", "-0x1f", "-2.5") or is a lone "-" is an
// argument, not an option. Bad usage prints exactly one line on stderr,
// "COMMAND: FAULT (try 'COMMAND --help')", and the caller exits 2.
//
// Typical use inside a subcommand:
//
//     hxcli::Options opts("hxwwan report", "usage: hxwwan report [--json] ...\n");
//     opts.flag("json").registry();
//     if (auto status = opts.parse(argc, argv)) return *status;   // help, version, bad usage
//     if (auto status = opts.applyRegistry()) return *status;     // bad fixture: 2
//     if (opts.arguments().size() != 0) return opts.usageError("unexpected argument");
//     bool json = opts.has("json");
//
// Threads: none; one parser per command line.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hxcli {

class Options {
public:
    // `command` names the command in messages ("hxwwan at", "hxinfo"); `usage` is the
    // whole --help text (ends with a newline, holds an example). The program name for
    // --version is the first word of `command`.
    Options(std::string command, std::string usage);

    // Declarations, before parse(). Names are given without the leading "--".
    Options &flag(const std::string &name);                                 // --json
    Options &value(const std::string &name, bool repeatable = false);       // --timeout S
    Options &registry();  // --registry FILE (a value option with the fixture rules)

    // Parses the arguments after the subcommand: argv[0] is the subcommand (or the
    // program) and is skipped. nullopt: go on. A status: return it from the command
    // now (0 after --help or --version, 2 after a one-line usage error on stderr).
    // A value option given twice without being repeatable keeps the last value.
    std::optional<int> parse(int argc, char **argv);
    std::optional<int> parse(const std::vector<std::string> &args);  // args without argv[0]

    bool has(const std::string &name) const;
    // The last value given, or nullopt when the option was not given.
    std::optional<std::string> get(const std::string &name) const;
    // Every value given, in order (empty when not given).
    std::vector<std::string> values(const std::string &name) const;
    // The positional arguments, in order (everything after "--" included).
    const std::vector<std::string> &arguments() const { return arguments_; }

    // The registry fixture to use: --registry, else HXWWAN_REGISTRY. When there is
    // one, it is read once, checked and selected (hx::registry::selectFixtureFile); a bad one
    // prints "COMMAND: <the fault naming the file>" on stderr and gives 2. nullopt:
    // go on (a fixture was selected, or the live registry stays).
    std::optional<int> applyRegistry() const;
    // For a command of options only that reads the registry: parse(), then bad usage
    // ("unexpected argument 'ARG'") for the first positional argument, then
    // applyRegistry(). nullopt: go on; a status: return it.
    std::optional<int> parseOptionsOnly(int argc, char **argv);

    // Prints "COMMAND: MESSAGE (try 'COMMAND --help')" on stderr; returns 2.
    int usageError(const std::string &message) const;
    // Prints "COMMAND: MESSAGE" on stderr; returns `status` (1 by default).
    int fail(const std::string &message, int status = 1) const;

    const std::string &command() const { return command_; }
    const std::string &usage() const { return usage_; }

    // True for "-1", "-42", "-0x1f", "-2.5": text that a command reads as a number.
    static bool looksNegativeNumber(const std::string &text);

private:
    struct Spec {
        bool takesValue = false;
        bool repeatable = false;
    };
    std::string command_;
    std::string usage_;
    std::map<std::string, Spec> specs_;
    std::map<std::string, std::vector<std::string>> given_;
    std::vector<std::string> arguments_;
};

}  // namespace hxcli
