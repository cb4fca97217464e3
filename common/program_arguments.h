#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The one argument parser of the suite's command-line programs, with the rules people
// know from GNU programs: "--name=VALUE" or "--name VALUE", "-x VALUE" or "-xVALUE",
// short flags bundled ("-ri"), "--" ends the options and "-" is an operand. Options
// and operands may come in any order. An unknown option, a missing value or a value
// given to a flag is an error that names the program's --help.
namespace vz::arguments {

// Optional: only as "--name=VALUE" (GNU's rule), so "--name operand" stays an operand.
enum class Value { None, Required, Optional };

struct Option {
    int id = 0;                  // the program's own number for it
    std::string_view longName;   // without "--"; empty: none
    char shortName = 0;          // 0: none
    Value value = Value::None;
};

struct Given {
    int id = 0;
    std::string spelled;              // as typed, for messages: "--exclude", "-f"
    std::optional<std::string> value; // for options that take one
};

struct Parsed {
    std::vector<Given> options;       // in the order given
    std::vector<std::string> operands;
    // Operands from this index on came after "--": a "-" there is a file's name.
    std::size_t afterDashes = 0;

    bool has(int id) const;
    // The value of the last occurrence; nothing when the option was not given.
    std::optional<std::string> last(int id) const;
    // Every value given for the option, in order.
    std::vector<std::string> all(int id) const;
};

struct Outcome {
    std::optional<Parsed> parsed;
    std::string error; // when nothing was parsed: what is wrong, ending with the --help hint
};

// `arguments` without the program's name; `program` names it in the error's hint.
Outcome parse(const std::vector<std::string>& arguments, std::span<const Option> options, std::string_view program);

// The arguments of main() without the program's name.
std::vector<std::string> fromMain(int argc, char** argv);

} // namespace vz::arguments
