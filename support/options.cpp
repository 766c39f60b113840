// The shared option parser of the command lines.
#include "support/options.h"

#include <cctype>

#include "platform/registry.h"
#include "platform/settings.h"
#include "support/text_escape.h"

namespace hxcli {

// Registers the two built-in names so that parse finds them in its lookup. It answers both by name
// before it asks whether an option takes a value, so "--help=x" prints the usage as well.
Options::Options(std::string command, std::string usage) : command_(std::move(command)), usage_(std::move(usage)) {
    specs_["help"] = {};
    specs_["version"] = {};
}

Options &Options::flag(const std::string &name) {
    specs_[name] = Spec{false, false};
    return *this;
}

Options &Options::value(const std::string &name, bool repeatable) {
    specs_[name] = Spec{true, repeatable};
    return *this;
}

Options &Options::registry() { return value("registry"); }

// True for "-5", "-.5" and "-0x1F", which passes on its first digit; false for "-", "-." and "-x".
bool Options::looksNegativeNumber(const std::string &text) {
    if (text.size() < 2 || text[0] != '-') return false;
    // Digits, a hexadecimal form or a decimal point: anything a number parser might
    // take. The command itself decides whether the number is valid.
    char c = text[1];
    return std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && text.size() > 2);
}

std::optional<int> Options::parse(int argc, char **argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parse(args);
}

// nullopt means carry on; a number is the exit status to end with: 0 after help or version, 2
// after a usage error. Results of an earlier parse are dropped first.
std::optional<int> Options::parse(const std::vector<std::string> &args) {
    given_.clear();
    arguments_.clear();
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Tested before everything else, so that after "--" even "--help" is a plain argument.
        // Plain arguments and options may be mixed in any order.
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-" || looksNegativeNumber(a)) {
            arguments_.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "-h") {
            std::fputs(usage_.c_str(), stdout);
            return 0;
        }
        if (a.rfind("--", 0) != 0) return usageError("unknown option '" + a + "'");
        std::string name = a.substr(2);
        std::optional<std::string> inlineValue;
        // Splits at the first '=' only: "--set=a=b" gives the name "set" and the value "a=b".
        // "--set=" gives an empty value, which is not the same as none.
        if (auto eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        auto spec = specs_.find(name);
        if (spec == specs_.end()) return usageError("unknown option '--" + name + "'");
        if (name == "help") {
            std::fputs(usage_.c_str(), stdout);
            return 0;
        }
        if (name == "version") {
            // Only the first word of the command is printed: "tool send" gives "tool". Without a
            // space, find returns npos and substr keeps the whole text.
            std::string program = command_.substr(0, command_.find(' '));
            std::printf("%s %s\n", program.c_str(), HXWWAN_VERSION);
            return 0;
        }
        if (!spec->second.takesValue) {
            if (inlineValue) return usageError("option '--" + name + "' takes no value");
            // The empty string marks one occurrence: has() turns true, get() returns "", and
            // values() holds one entry for each time the flag was given.
            given_[name].push_back("");
            continue;
        }
        std::string v;
        if (inlineValue) {
            v = *inlineValue;
        } else {
            if (i + 1 >= args.size()) return usageError("option '--" + name + "' needs a value");
            // The next argument is taken whatever it looks like, a leading dash included, and the
            // index moves past it so it is not parsed again.
            v = args[++i];
        }
        auto &list = given_[name];
        // For a single-value option the last one wins: 1 and then 2 leaves just 2, while a
        // repeatable option keeps both in order.
        if (!spec->second.repeatable) list.clear();
        list.push_back(std::move(v));
    }
    return std::nullopt;
}

bool Options::has(const std::string &name) const { return given_.count(name) != 0; }

std::optional<std::string> Options::get(const std::string &name) const {
    auto it = given_.find(name);
    if (it == given_.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
}

std::vector<std::string> Options::values(const std::string &name) const {
    auto it = given_.find(name);
    return it == given_.end() ? std::vector<std::string>{} : it->second;
}

// The command line goes before the environment, which is asked only when the option is absent.
// With neither, no fixture is selected and the command carries on.
std::optional<int> Options::applyRegistry() const {
    std::optional<std::string> file = get("registry");
    if (file && file->empty()) return usageError("option '--registry' needs a file name");
    const bool fromEnvironment = !file;
    if (!file) file = hx::settings::registryFixture();
    if (!file) return std::nullopt;
    std::string error;
    // Read once: a pipe (`--registry <(cat f.json)`) has nothing left for a second read.
    // A fixture nobody named on the command line is easily forgotten in the
    // environment: the message says where it came from.
    if (!hx::registry::selectFixtureFile(*file, &error))
        return fail(fromEnvironment ? error + " (named by HXWWAN_REGISTRY)" : error, 2);
    return std::nullopt;
}

// The order matters: help, version and usage errors return before a fixture file is touched.
std::optional<int> Options::parseOptionsOnly(int argc, char **argv) {
    if (auto status = parse(argc, argv)) return status;
    if (!arguments_.empty()) return usageError("unexpected argument '" + arguments_.front() + "'");
    return applyRegistry();
}

int Options::usageError(const std::string &message) const {
    std::fprintf(stderr, "%s: %s (try '%s --help')\n", command_.c_str(), hx::escapeText(message).c_str(), command_.c_str());
    return 2;
}

int Options::fail(const std::string &message, int status) const {
    // What a message quotes (arguments, fixture text) may not act on the terminal.
    std::fprintf(stderr, "%s: %s\n", command_.c_str(), hx::escapeText(message).c_str());
    return status;
}

}  // namespace hxcli
