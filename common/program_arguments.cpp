/*
 * Splits a program's arguments, without its name, into options matched against a table and into
 * operands. Each option keeps its id, its spelling as typed and its value, in the order given, and
 * Parsed's helpers answer by id. parse stops at the first error and returns only a message ending
 * in the --help hint.
 */
#include "common/program_arguments.h"

#include <algorithm>

namespace vz::arguments {

namespace {

std::string hint(std::string_view program)
{
    return " (see '" + std::string(program) + " --help')";
}

// An option with an empty long name never matches, so "--=x" fails as unknown option "--".
const Option* byLong(std::span<const Option> options, std::string_view name)
{
    auto it = std::find_if(options.begin(), options.end(), [&](const Option& o) { return !o.longName.empty() && o.longName == name; });
    return it == options.end() ? nullptr : &*it;
}

const Option* byShort(std::span<const Option> options, char name)
{
    auto it = std::find_if(options.begin(), options.end(), [&](const Option& o) { return o.shortName != 0 && o.shortName == name; });
    return it == options.end() ? nullptr : &*it;
}

} // namespace

bool Parsed::has(int id) const
{
    return std::any_of(options.begin(), options.end(), [&](const Given& g) { return g.id == id; });
}

std::optional<std::string> Parsed::last(int id) const
{
    // The search runs from the end so that a later occurrence overrides an earlier one. An
    // occurrence given without a value yields an empty string, not nothing.
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->id == id)
            return it->value ? it->value : std::optional<std::string>(std::string());
    return std::nullopt;
}

std::vector<std::string> Parsed::all(int id) const
{
    std::vector<std::string> out;
    // Occurrences without a value are skipped, so the result can be shorter than the number of
    // times the option was given.
    for (const auto& g : options)
        if (g.id == id && g.value)
            out.push_back(*g.value);
    return out;
}

Outcome parse(const std::vector<std::string>& args, std::span<const Option> options, std::string_view program)
{
    Parsed parsed;
    bool dashes = false;
    auto fail = [&](const std::string& what) { return Outcome { std::nullopt, what + hint(program) }; };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            dashes = true;
            // Everything after "--" becomes an operand, even when it starts with a dash.
            parsed.afterDashes = parsed.operands.size();
            parsed.operands.insert(parsed.operands.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        // An empty argument is also an operand.
        if (a.size() < 2 || a[0] != '-') {
            parsed.operands.push_back(a); // "-" too: standard input, for programs that take it
            continue;
        }
        if (a[1] == '-') {
            const std::size_t equals = a.find('=');
            // The name ends at the first '=', so "--exclude=a=b" gives the name "exclude" and the
            // value "a=b".
            const std::string name = a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const Option* o = byLong(options, name);
            const std::string spelled = "--" + name;
            if (o == nullptr)
                return fail("unknown option " + spelled);
            Given g { o->id, spelled, std::nullopt };
            if (o->value == Value::None) {
                if (equals != std::string::npos)
                    return fail(spelled + " takes no value");
            } else if (equals != std::string::npos) {
                g.value = a.substr(equals + 1);
            } else if (o->value == Value::Optional) {
                // given without a value
            } else if (i + 1 < args.size()) {
                g.value = args[++i];
            } else {
                return fail(spelled + " needs a value");
            }
            parsed.options.push_back(std::move(g));
            continue;
        }
        // Short options, bundled: "-ri", "-fLIST", "-f LIST".
        for (std::size_t k = 1; k < a.size(); ++k) {
            const Option* o = byShort(options, a[k]);
            const std::string spelled = std::string("-") + a[k];
            if (o == nullptr)
                return fail("unknown option " + spelled);
            Given g { o->id, spelled, std::nullopt };
            // An option that takes a value ends the bundle, and the rest of the argument is its
            // value: "-rfLIST" gives -r as a flag and -f with "LIST". If nothing is left, a
            // Required value is taken from the next argument.
            if (o->value != Value::None) {
                if (k + 1 < a.size())
                    g.value = a.substr(k + 1);
                else if (o->value == Value::Optional)
                    ; // given without a value
                else if (i + 1 < args.size())
                    g.value = args[++i];
                else
                    return fail(spelled + " needs a value");
                parsed.options.push_back(std::move(g));
                break;
            }
            parsed.options.push_back(std::move(g));
        }
    }
    // Without "--", afterDashes equals the operand count, so no operand counts as coming after it.
    if (!dashes)
        parsed.afterDashes = parsed.operands.size();
    return Outcome { std::move(parsed), {} };
}

std::vector<std::string> fromMain(int argc, char** argv)
{
    // Index 0 holds the program's name and is left out.
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i)
        out.emplace_back(argv[i]);
    return out;
}

} // namespace vz::arguments
