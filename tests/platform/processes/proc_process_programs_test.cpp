#include "platform/processes/proc_process_programs.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::platform {
namespace {

service::ProgramFile fileOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return { static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino) };
}

bool holds(const std::vector<service::ProgramFile>& files, const service::ProgramFile& file)
{
    return std::find(files.begin(), files.end(), file) != files.end();
}

// A process's program is its executable's file, whatever the process calls itself; a
// folder's programs are its own regular files, never what a link in it leads to.
TEST(ProcProcessPrograms, AProcessRunsItsExecutablesFileAndAFolderHoldsOnlyItsOwnFiles)
{
    const ProcProcessPrograms programs;
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(programs.programOf(::getpid()), fileOf(self));
    EXPECT_FALSE(programs.programOf(0));
    EXPECT_FALSE(programs.programOf(0x7FFFFFF0)) << "a process that is not there";

    const vz::test::TempDir folder;
    const std::string own = folder.write("QelAVSrv", "program");
    std::filesystem::copy_file("/bin/sh", folder.file("quillenbark.exe"));
    std::filesystem::create_symlink("/bin/cat", folder.file("linked"));
    folder.mkdir("sub");
    const std::vector<service::ProgramFile> files = programs.filesIn(folder.path() + "/");
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(holds(files, fileOf(own)));
    EXPECT_TRUE(holds(files, fileOf(folder.file("quillenbark.exe"))));
    EXPECT_FALSE(holds(files, fileOf("/bin/cat"))) << "a link in the folder made its target one of the folder's programs";
    EXPECT_FALSE(holds(files, fileOf("/bin/sh"))) << "a copy is another file";
    EXPECT_TRUE(programs.filesIn(folder.file("missing/")).empty());

    // Listed again after every change of the folder (the listing is kept while the
    // folder stands as it was): a program added is found, one replaced by a rename is
    // the new file.
    const std::string added = folder.write("vodazedad-scan", "another program");
    EXPECT_TRUE(holds(programs.filesIn(folder.path() + "/"), fileOf(added)));
    const service::ProgramFile replaced = fileOf(own);
    std::filesystem::rename(folder.write("QelAVSrv.new", "new program"), own);
    const std::vector<service::ProgramFile> after = programs.filesIn(folder.path() + "/");
    EXPECT_TRUE(holds(after, fileOf(own)));
    EXPECT_FALSE(holds(after, replaced)) << "a program replaced still counted as the folder's";
}

} // namespace
} // namespace vz::platform
