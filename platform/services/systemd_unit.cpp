#include "platform/services/systemd_unit.h"

#include <cerrno>

namespace vz::platform {

namespace {

const char* const Hex = "0123456789abcdef";

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

} // namespace

std::string doubledCharacter(std::string_view text, char special)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == special)
            out += special;
    }
    return out;
}

std::string sandboxSettingText(const SandboxSetting& setting)
{
    std::string out = setting.name + "=";
    for (std::size_t i = 0; i < setting.words.size(); ++i)
        out += (i > 0 ? " " : "") + setting.words[i];
    return out;
}

std::string quoteSystemdWord(std::string_view word, Dollar dollar)
{
    std::string out = "\"";
    for (char c : word) {
        auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '%') {
            out += "%%";
        } else if (c == '$' && dollar == Dollar::Escape) {
            out += "$$";
        } else if (isControl(u)) {
            out += "\\x";
            out += Hex[u >> 4];
            out += Hex[u & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

Result<std::string> systemdUnitText(const ServiceDefinition& service)
{
    VZ_TRY(validateServiceDefinition(service));
    if (!service.description.empty() && service.description.back() == '\\')
        return Error::fromErrno("service definition", EINVAL, "description ends with '\\'");

    std::string out = "[Unit]\n";
    // Specifiers are expanded in Description= too; nothing else is interpreted there.
    out += "Description=" + doubledCharacter(service.description, '%') + "\n";
    for (const auto& a : service.after)
        out += "After=" + a + ".service\n";
    out += "\n[Service]\nType=simple\n";
    out += "ExecStart=" + quoteSystemdWord(service.program, Dollar::Keep);
    for (const auto& a : service.arguments)
        out += " " + quoteSystemdWord(a, Dollar::Escape);
    out += "\n";
    // Environment= substitutes no variables, so '$' stays as it is.
    for (const auto& e : service.environment)
        out += "Environment=" + quoteSystemdWord(e, Dollar::Keep) + "\n";
    out += "Restart=on-failure\n";
    // The words are written bare: several of these settings (booleans, modes,
    // SystemCallFilter=) take no quotes, and a valid word holds nothing that systemd
    // would read as a quote, a separator, a specifier or a variable.
    for (const auto& setting : service.sandbox)
        out += sandboxSettingText(setting) + "\n";
    out += "\n[Install]\nWantedBy=multi-user.target\n";
    return out;
}

} // namespace vz::platform
