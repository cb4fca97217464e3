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

int run(const char* program)
{
    int status = std::system(("'" + builtAppDir() + program + "' >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string linkTarget(const std::string& path)
{
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error)) ? fs::read_symlink(path, error).string() : std::string();
}

TEST(MailInterceptor, InstallsAndRemovesOnlyItsOwnLink)
{
    TempDir bin;
    ScopedEnv folder(environment::MailFilterDirVariable, bin.path());
    const std::string link = bin.file("vodazedad-mailscan");
    const std::string ours = builtAppDir() + "vodazedad-mailscan";

    EXPECT_EQ(run("installLSP"), 0);
    EXPECT_EQ(linkTarget(link), ours);
    EXPECT_EQ(run("installLSP"), 0) << "installed twice";
    EXPECT_EQ(run("uninstallLSP"), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(run("uninstallLSP"), 0) << "removed twice";

    // Someone else's command of that name stays what it is.
    bin.write("vodazedad-mailscan", "#!/bin/sh\n");
    EXPECT_EQ(run("installLSP"), 1);
    EXPECT_EQ(run("uninstallLSP"), 1);
    EXPECT_EQ(readAll(link), "#!/bin/sh\n");
    fs::remove(link);
    fs::create_symlink("/bin/true", link);
    EXPECT_EQ(run("uninstallLSP"), 1);
    EXPECT_EQ(linkTarget(link), "/bin/true");
}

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
    const std::string link = bin.file("vodazedad-mailscan");
    platform::DetachedLauncher launcher;
    RecordingUserInterface ui;
    MailProtection mail(launcher, ui, builtAppDir(), "Vantrelo Vodazedad");

    mail.ApplyMailProtection(2);
    EXPECT_TRUE(waitFor([&] { return !linkTarget(link).empty(); })) << "level 2 did not install the interceptor";
    mail.ApplyMailProtection(1);
    EXPECT_TRUE(waitFor([&] { return !fs::exists(fs::symlink_status(link)); })) << "level 1 did not remove it";
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Please restart your mail client for the changes to take effect.");
}

} // namespace
} // namespace vz::test
