// installLSP and uninstallLSP of the build's installation folder, run by hand and
// through the protection level's handling.
#include "common/environment.h"
#include "platform/launcher/detached_launcher.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"
#include "vodazedad/shell/mail_protection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <thread>

namespace vz::test {
namespace {

namespace fs = std::filesystem;

// Runs a program of the build's installation folder through the shell, quoted in single quotes and
// with all output discarded, and answers its exit code, or -1 when the shell did not end normally,
// such as on a signal.
int run(const char* program)
{
    int status = std::system(("'" + builtAppDir() + program + "' >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Answers where a symbolic link points, or an empty string when the path is no link or does not
// exist; the error_code overloads keep a missing path from throwing.
std::string linkTarget(const std::string& path)
{
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error)) ? fs::read_symlink(path, error).string() : std::string();
}

TEST(MailInterceptor, InstallsAndRemovesOnlyItsOwnFilterScript)
{
    TempDir bin;
    // The filter script is written into the folder this variable names, so the test's own
    // temporary folder is the one inspected and cleaned up.
    ScopedEnv folder(environment::MailFilterDirVariable, bin.path());
    const std::string filter = bin.file("vodazedad-mailfilter");
    const std::string ours = builtAppDir() + "vodazedad-mailscan";

    EXPECT_EQ(run("installLSP"), 0);
    // A script that runs the installation's program with the interceptor's protocol.
    EXPECT_NE(readAll(filter).find("exec '" + ours + "' --delete-clean -- \"$@\"\n"), std::string::npos) << readAll(filter);
    // Only the owner's execute bit is checked; the other permission bits may be anything.
    EXPECT_EQ(fs::status(filter).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(run("installLSP"), 0) << "installed twice";
    EXPECT_EQ(run("uninstallLSP"), 0);
    // symlink_status makes a dangling link still count as present, so this passes only when
    // nothing of that name is left.
    EXPECT_FALSE(fs::exists(fs::symlink_status(filter)));
    EXPECT_EQ(run("uninstallLSP"), 0) << "removed twice";

    // Someone else's command of that name stays what it is, a script or a link.
    bin.write("vodazedad-mailfilter", "#!/bin/sh\n");
    // A file of that name whose content is not the installed script makes both commands exit 1 and
    // leaves it byte for byte.
    EXPECT_EQ(run("installLSP"), 1);
    EXPECT_EQ(run("uninstallLSP"), 1);
    EXPECT_EQ(readAll(filter), "#!/bin/sh\n");
    fs::remove(filter);
    // A foreign link must be neither followed nor removed by uninstallLSP.
    fs::create_symlink("/bin/true", filter);
    EXPECT_EQ(run("uninstallLSP"), 1);
    EXPECT_EQ(linkTarget(filter), "/bin/true");
    fs::remove(filter);

    // The link of earlier versions is taken away; a link of that name that is not ours stays.
    const std::string oldLink = bin.file("vodazedad-mailscan");
    // A link named like the scanner and pointing at the built scanner counts as ours, so
    // installLSP takes it away.
    fs::create_symlink(ours, oldLink);
    EXPECT_EQ(run("installLSP"), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(oldLink)));
    // The same name pointing elsewhere is not ours: uninstallLSP still succeeds but leaves the
    // link.
    fs::create_symlink("/bin/true", oldLink);
    EXPECT_EQ(run("uninstallLSP"), 0);
    EXPECT_EQ(linkTarget(oldLink), "/bin/true");
}

TEST(MailInterceptor, TheFilterDeletesACleanMessageAndTheCommandAloneDoesNot)
{
    TempDir bin, mail;
    ScopedEnv folder(environment::MailFilterDirVariable, bin.path());
    // Keeps the scanner's run folder inside the test's temporary folder.
    ScopedEnv runtime(environment::RuntimeDirVariable, mail.file("run"));
    ASSERT_EQ(run("installLSP"), 0);
    const std::string message = "Subject: hi\r\n\r\nhello\r\n";
    const std::string typed = mail.write("typed.eml", message);
    const std::string filtered = mail.write("filtered.eml", message);
    auto status = [](const std::string& command) {
        int s = std::system((command + " >/dev/null 2>&1").c_str());
        return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    };
    // Run directly, without the filter's --delete-clean, the scanner exits 0 and leaves a clean
    // message untouched.
    EXPECT_EQ(status("'" + builtAppDir() + "vodazedad-mailscan' '" + typed + "'"), 0);
    EXPECT_EQ(readAll(typed), message) << "a clean message was touched";
    EXPECT_EQ(status("'" + bin.file("vodazedad-mailfilter") + "' '" + filtered + "'"), 0);
    EXPECT_FALSE(fs::exists(filtered)) << "the filter kept a clean message";
}

// Polls up to 250 times, 20 ms apart: about 5 s at most (250 × 20 ms), plus the time `done` itself
// takes.
bool waitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 250; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(MailInterceptor, FollowsTheProtectionLevel)
{
    TempDir bin;
    ScopedEnv folder(environment::MailFilterDirVariable, bin.path());
    const std::string filter = bin.file("vodazedad-mailfilter");
    platform::DetachedLauncher launcher;
    RecordingUserInterface ui;
    MailProtection mail(launcher, ui, builtAppDir(), "Vantrelo Vodazedad");

    // The level change runs through the detached launcher and lands later, hence the polling
    // below.
    mail.ApplyMailProtection(2);
    EXPECT_TRUE(waitFor([&] { return fs::exists(filter); })) << "level 2 did not install the interceptor";
    mail.ApplyMailProtection(1);
    EXPECT_TRUE(waitFor([&] { return !fs::exists(fs::symlink_status(filter)); })) << "level 1 did not remove it";
    // Across both changes exactly one note was recorded.
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Please restart your mail client for the changes to take effect.");
}

} // namespace
} // namespace vz::test
