// Fuzz target: the shared option parser on any argument list (the input split at
// NUL bytes). It never crashes, gives nullopt, 0 or 2, keeps the positional
// arguments in order, and "--name=VALUE" parses as "--name VALUE" does.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/options.h"

namespace {

hxcli::Options declared() {
    hxcli::Options opts("hxwwan at", "usage: hxwwan at [--timeout S] COMMAND...\n");
    opts.flag("json").value("timeout").value("expect", true).registry();
    return opts;
}

struct Outcome {
    std::optional<int> status;
    std::vector<std::string> arguments, timeout, expect, registry;
    bool json = false;
    bool operator==(const Outcome &) const = default;
};

Outcome run(const std::vector<std::string> &args) {
    auto opts = declared();
    Outcome o;
    o.status = opts.parse(args);
    if (o.status) return o;
    o.arguments = opts.arguments();
    o.timeout = opts.values("timeout");
    o.expect = opts.values("expect");
    o.registry = opts.values("registry");
    o.json = opts.has("json");
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    const Outcome first = run(args);
    if (first.status && *first.status != 0 && *first.status != 2) std::abort();
    if (!(run(args) == first)) std::abort();  // no state carried between parses
    if (!first.status) {
        // Positional arguments are inputs, in their order.
        size_t from = 0;
        for (const auto &a : first.arguments) {
            while (from < args.size() && args[from] != a) ++from;
            if (from++ == args.size()) std::abort();
        }
        if (first.timeout.size() > 1 || first.registry.size() > 1) std::abort();  // not repeatable
    }
    // The joined form of a value option in option position means the same as the
    // split form.
    std::vector<std::string> split;
    bool ended = false, valueNext = false;
    for (const auto &a : args) {
        const bool optionPosition = !ended && !valueNext;
        valueNext = false;
        if (optionPosition && (a.rfind("--timeout=", 0) == 0 || a.rfind("--expect=", 0) == 0)) {
            const auto eq = a.find('=');
            split.push_back(a.substr(0, eq));
            split.push_back(a.substr(eq + 1));
            continue;
        }
        split.push_back(a);
        if (optionPosition && (a == "--timeout" || a == "--expect" || a == "--registry")) valueNext = true;
        if (optionPosition && a == "--") ended = true;
    }
    if (split != args && !(run(split) == first)) std::abort();
    return 0;
}
