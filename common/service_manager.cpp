/*
 * Checks service definitions and names before a service manager gets them, so every text bound for
 * a definition or unit file is one line and every name keeps to a narrow character set.
 * validateServiceDefinition walks the fields in a fixed order and stops at the first bad one. It
 * reports that field through invalid as EINVAL, with its name and at most 200 bytes of its value.
 * checkServiceName does the same for a bare name.
 */
#include "common/service_manager.h"

#include <cerrno>

namespace vz {

namespace {

constexpr std::size_t MaxNameLength = 128;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// One line of a definition file or unit file: no NUL, no line end of any kind.
bool isSingleLine(std::string_view text)
{
    // The explicit length 3 keeps the NUL in the set; a plain literal would end at it.
    return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

bool isValidEnvironmentEntry(std::string_view entry)
{
    auto eq = entry.find('=');
    // "=value" fails on eq == 0 and "PATH" on a missing '='. "1X=y" fails on its leading digit;
    // entry[0] is only read once the text is known to hold an '='.
    if (eq == 0 || eq == std::string_view::npos || isAsciiDigit(entry[0]))
        return false;
    for (char c : entry.substr(0, eq)) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '_')
            return false;
    }
    // The value after '=' may hold any byte but NUL, CR and LF.
    return isSingleLine(entry);
}

Error invalid(std::string field, std::string_view value)
{
    // The value in the message is at most 200 bytes.
    return Error::fromErrno("service definition", EINVAL, field + "=" + std::string(value.substr(0, 200)));
}

bool isSandboxWordCharacter(char c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || std::string_view("@_./:+-~").find(c) != std::string_view::npos;
}

} // namespace

bool isValidSandboxSetting(const SandboxSetting& setting)
{
    // The first byte must be 'A' to 'Z', so "protectSystem" fails while "ProtectSystem" passes; an
    // empty word list is refused too.
    if (setting.name.empty() || setting.name.size() > MaxNameLength || setting.name[0] < 'A' || setting.name[0] > 'Z'
        || setting.words.empty())
        return false;
    for (char c : setting.name) {
        if (!isAsciiLetter(c))
            return false;
    }
    for (const auto& word : setting.words) {
        // Each word is 1 to 4096 bytes of the allowed characters.
        if (word.empty() || word.size() > 4096)
            return false;
        for (char c : word) {
            if (!isSandboxWordCharacter(c))
                return false;
        }
    }
    return true;
}

bool isValidServiceName(std::string_view name)
{
    // Only a leading '-' is refused; a leading digit or '_' is not, so "2nd-svc" passes.
    if (name.empty() || name.size() > MaxNameLength || name[0] == '-')
        return false;
    for (char c : name) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '-' && c != '_')
            return false;
    }
    return true;
}

Result<void> checkServiceName(std::string_view name)
{
    if (!isValidServiceName(name))
        return Error::fromErrno("service name", EINVAL, std::string(name.substr(0, 200)));
    return Success {};
}

Result<void> validateServiceDefinition(const ServiceDefinition& service)
{
    if (!isValidServiceName(service.name))
        return invalid("name", service.name);
    if (!isSingleLine(service.displayName))
        return invalid("displayName", service.displayName);
    if (!isSingleLine(service.description))
        return invalid("description", service.description);
    // Only an absolute path passes: "" and "bin/x" fail.
    if (service.program.empty() || service.program[0] != '/' || !isSingleLine(service.program))
        return invalid("program", service.program);
    for (const auto& a : service.arguments) {
        if (!isSingleLine(a))
            return invalid("argument", a);
    }
    for (const auto& e : service.environment) {
        if (!isValidEnvironmentEntry(e))
            return invalid("environment", e);
    }
    for (const auto& a : service.after) {
        if (!isValidServiceName(a))
            return invalid("after", a);
    }
    for (const auto& setting : service.sandbox) {
        if (!isValidSandboxSetting(setting))
            return invalid("sandbox", setting.name);
    }
    return Success {};
}

} // namespace vz
