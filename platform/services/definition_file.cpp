/*
 * Turns a service definition into "key=value" lines and reads such lines back. Writing puts format
 * first, then the single-valued keys, then one line per argument, environment entry and after
 * name. Reading requires format=1 before any other key. It lets argument, environment and after
 * repeat, appending them in order, and takes every other key at most once. Every failure is an
 * EBADMSG Error naming the file and the line.
 */
#include "platform/services/definition_file.h"

#include <cerrno>
#include <set>

namespace vz::platform {

namespace {

constexpr std::string_view FormatVersion = "1";

// Values are written as they are, with no escaping, so a value holding a line end would read back
// as two lines.
void line(std::string& out, std::string_view key, std::string_view value)
{
    out.append(key).append("=").append(value).append("\n");
}

Error garbled(std::string_view name, std::size_t lineNumber, std::string what)
{
    return Error::fromErrno("service definition", EBADMSG,
        std::string(name) + ".service line " + std::to_string(lineNumber) + ": " + what);
}

} // namespace

std::string formatDefinitionFile(const ServiceDefinition& service)
{
    std::string out = "# A service of Vodazedad, written by its service manager.\n";
    line(out, "format", FormatVersion);
    line(out, "name", service.name);
    line(out, "displayName", service.displayName);
    line(out, "description", service.description);
    line(out, "program", service.program);
    line(out, "startAtBoot", service.startAtBoot ? "1" : "0");
    for (const auto& a : service.arguments)
        line(out, "argument", a);
    for (const auto& e : service.environment)
        line(out, "environment", e);
    for (const auto& a : service.after)
        line(out, "after", a);
    return out;
}

Result<ServiceDefinition> parseDefinitionFile(std::string_view text, std::string_view expectedName)
{
    if (text.find('\0') != std::string_view::npos)
        return garbled(expectedName, 0, "holds a NUL");
    // Since the text ends with a line end, every find('\n') below succeeds and end is never npos.
    if (text.empty() || text.back() != '\n')
        return garbled(expectedName, 0, "does not end with a line end (cut short?)");

    ServiceDefinition service;
    std::set<std::string, std::less<>> seen;
    std::size_t lineNumber = 0;
    bool formatSeen = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // For "format=1\nname=a\n" the first round finds end 8, takes "format=1" and moves start
        // to 9.
        std::string_view current = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // Skipped lines still count, so the numbers in errors match the file's lines.
        if (current.empty() || current[0] == '#')
            continue;
        // Only the first '=' splits the line, so "environment=A=b" gives the key environment and
        // the value "A=b".
        auto eq = current.find('=');
        if (eq == std::string_view::npos)
            return garbled(expectedName, lineNumber, "no '='");
        std::string_view key = current.substr(0, eq);
        std::string value(current.substr(eq + 1));
        // Putting format into seen makes a second format line fail later as a repeated key.
        if (!formatSeen) {
            if (key != "format" || value != FormatVersion)
                return garbled(expectedName, lineNumber, "format=1 expected first");
            formatSeen = true;
            seen.emplace(key);
            continue;
        }
        if (key == "argument") {
            service.arguments.push_back(std::move(value));
            continue;
        }
        if (key == "environment") {
            service.environment.push_back(std::move(value));
            continue;
        }
        if (key == "after") {
            service.after.push_back(std::move(value));
            continue;
        }
        // Every key other than the three list keys goes into seen, known or not, so a repeat is
        // refused before its value is looked at.
        if (!seen.emplace(key).second)
            return garbled(expectedName, lineNumber, "repeated key");
        // startAtBoot takes only "0" or "1"; any other value is refused like an unknown key.
        if (key == "name")
            service.name = std::move(value);
        else if (key == "displayName")
            service.displayName = std::move(value);
        else if (key == "description")
            service.description = std::move(value);
        else if (key == "program")
            service.program = std::move(value);
        else if (key == "startAtBoot" && (value == "0" || value == "1"))
            service.startAtBoot = value == "1";
        else
            return garbled(expectedName, lineNumber, "unknown key or value");
    }
    // displayName, description and startAtBoot may be left out and keep what a default
    // ServiceDefinition holds. The errors here carry the number of the last line.
    for (std::string_view key : { "format", "name", "program" }) {
        if (seen.find(key) == seen.end())
            return garbled(expectedName, lineNumber, std::string(key) + " missing");
    }
    // A definition read under one name must name that same service, so a file copied under another
    // name is refused.
    if (service.name != expectedName)
        return garbled(expectedName, lineNumber, "names another service");
    // The validator's detail becomes the message, so every rejection keeps the single code
    // EBADMSG.
    if (auto valid = validateServiceDefinition(service); !valid)
        return garbled(expectedName, lineNumber, valid.error().detail);
    return service;
}

} // namespace vz::platform
