// installLSP and uninstallLSP: the mail interceptor's installer and remover, which the
// windowed program runs whenever the protection level is handled (installLSP for
// Maximum Protection, uninstallLSP for the others).
//
// Linux mail has no socket layer to hook into; mail is handed to the scan by the mail
// filter that delivers it (procmail, maildrop, fetchmail's delivery agent, a mail
// client's filter action) calling the command "vodazedad-mailscan FILE". The installer
// puts that command on the machine's search path as a link to the installation's
// vodazedad-mailscan; the remover takes the link away again, so filters that call it
// only when it is there stop scanning. Nothing that is not
// our own link is ever replaced or removed.
#include "common/environment.h"
#include "common/files.h"
#include "common/paths.h"
#include "vodazedad/shell/mail_protection.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef VZ_INSTALLS
#error "VZ_INSTALLS decides which of the two programs this is"
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* ProgramName = VZ_INSTALLS ? vz::MailInterceptorInstaller : vz::MailInterceptorRemover;
constexpr const char* FilterCommand = "vodazedad-mailscan";

int complain(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", ProgramName, text.c_str());
    return 1;
}

// Whether `link` is a symbolic link to exactly `target`.
bool isOurLink(const fs::path& link, const fs::path& target)
{
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(link, error)))
        return false;
    return fs::read_symlink(link, error) == target && !error;
}

} // namespace

int main(int argc, char**)
{
    if (argc > 1) {
        std::fprintf(stdout,
            "Usage: %s\n%s the mail filter command %s (a link to the installation's program) %s the folder\n"
            "$%s (default %s).\n",
            ProgramName, VZ_INSTALLS ? "Puts" : "Takes", FilterCommand, VZ_INSTALLS ? "into" : "out of",
            vz::environment::MailFilterDirVariable, vz::environment::DefaultMailFilterDir);
        return 0;
    }
    std::string folder = vz::environment::variable(vz::environment::MailFilterDirVariable);
    if (folder.empty())
        folder = vz::environment::DefaultMailFilterDir;
    const fs::path link = fs::path(folder) / FilterCommand;
    const fs::path target = fs::path(vz::files::ownProgramFolder()) / FilterCommand;

    std::error_code error;
    if (VZ_INSTALLS) {
        if (isOurLink(link, target))
            return 0;
        if (fs::exists(fs::symlink_status(link, error)))
            return complain(link.string() + " exists and is not ours; it is left alone");
        fs::create_symlink(target, link, error);
        if (error)
            return complain("cannot make " + link.string() + ": " + error.message());
        std::printf("%s: %s -> %s\n", ProgramName, link.c_str(), target.c_str());
        return 0;
    }
    if (!fs::exists(fs::symlink_status(link, error)))
        return 0;
    if (!isOurLink(link, target))
        return complain(link.string() + " is not our link; it is left alone");
    if (!fs::remove(link, error) || error)
        return complain("cannot remove " + link.string() + ": " + error.message());
    std::printf("%s: removed %s\n", ProgramName, link.c_str());
    return 0;
}
