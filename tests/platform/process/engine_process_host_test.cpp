// The shared engine as the guard service runs it: started for the installation folder,
// told of new definitions, stopped; the engine handles of the machine use it meanwhile.
#include "platform/process/engine_process_host.h"
#include "tests/outside/savapi/engine_samples.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include "common/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <dlfcn.h>
#include <sys/stat.h>

namespace vz::platform {
namespace {

using namespace std::chrono_literals;
using namespace vz::test::engine;
using vz::engine::EnginePaths;
using vz::test::ScopedEnv;
using vz::test::TempDir;

bool moduleLoaded(const EnginePaths& paths)
{
    // RTLD_NOLOAD only reports a module already loaded in this process without loading it. The
    // handle it returns is closed again to drop the reference it took.
    void* module = ::dlopen(paths.module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module)
        ::dlclose(module);
    return module != nullptr;
}

class EngineProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Readable by everyone: the engine runs as nobody when started by root.
        ::chmod(m_install.path().c_str(), 0755);
        ::chmod(m_runtime.path().c_str(), 0755);
        // m_paths takes the paths that copyEngine returns for the files it copied into the
        // installation folder.
        m_paths = copyEngine(m_install);
        ASSERT_TRUE(files::copyFile(VZ_ENGINE_SERVER, m_install.file("vodazedad-engine"), files::Overwrite::Yes).ok());
        ::chmod(m_install.file("vodazedad-engine").c_str(), 0755);
        // Library, module and definitions are made readable for the user the engine runs as.
        for (const std::string& file : { m_paths.library, m_paths.module, m_paths.definitions })
            ::chmod(file.c_str(), 0755);
    }

    // New definitions, written as an update writes them: beside, then renamed over.
    void replaceDefinitions(const std::string& arguments)
    {
        const std::string next = m_install.file("ANTIVIR.VDF.new");
        // The caller's arguments go to the compiler, which writes beside the final name, so the
        // rename below swaps in the whole file at once.
        ASSERT_EQ(std::system((std::string(VZ_VDF_COMPILER) + " " + arguments + " --output " + next + " >/dev/null 2>&1").c_str()), 0);
        ::chmod(next.c_str(), 0644);
        // rename over the old definitions replaces the name in one step.
        ASSERT_EQ(::rename(next.c_str(), m_paths.definitions.c_str()), 0);
    }

    TempDir m_install;
    TempDir m_runtime;
    TempDir m_files;
    EnginePaths m_paths;
    // Declared after m_runtime, so it is constructed after the folder whose path it reads.
    ScopedEnv m_runtimeVariable { "VODAZEDAD_RUNTIME_DIR", m_runtime.path() };
};

TEST_F(EngineProcess, ServesTheHandlesOfTheMachineAndSwitchesToNewDefinitionsWhenTold)
{
    EngineProcessHost host(30s, 30s);
    // The installation folder is passed with a trailing slash here and without one in the next
    // test.
    auto started = host.start(m_install.path() + "/");
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_TRUE(host.running());

    const std::string infected = m_files.write("infected.com", standardTestFile());
    // After startEngine, moduleLoaded tells whether this process loaded the engine module itself
    // or the handle went to the shared engine.
    auto handle = startEngine(m_paths);
    ASSERT_TRUE(handle);
    EXPECT_EQ(vz::test::engine::test(*handle, infected, 8).resultFlags, vz::engine::ResultFlag::Virus);
    EXPECT_FALSE(moduleLoaded(m_paths)) << "the handle tested through the shared engine";
    const auto before = handle->info();

    // A definitions year of 2030 sets the reloaded definitions apart from the first ones.
    replaceDefinitions("--date 2030-03-04");
    auto reloaded = host.reload();
    EXPECT_TRUE(reloaded) << reloaded.error().text();
    auto after = startEngine(m_paths);
    ASSERT_TRUE(after);
    EXPECT_FALSE(moduleLoaded(m_paths)) << "a handle of the new definitions finds them served";
    EXPECT_EQ(after->info().definitionsYear, 2030);
    // The info taken before the reload differs in year from the reloaded one.
    EXPECT_NE(after->info().definitionsYear, before.definitionsYear);
    EXPECT_EQ(vz::test::engine::test(*handle, infected, 8).resultFlags, vz::engine::ResultFlag::Virus) << "the older handle goes on";

    // Definitions that do not load: the engine in use goes on serving.
    const std::string broken = m_files.write("broken.vdf", "not definitions");
    ::chmod(broken.c_str(), 0644);
    // Broken definitions are renamed over the real ones, as an update would do.
    ASSERT_EQ(::rename(broken.c_str(), m_paths.definitions.c_str()), 0);
    reloaded = host.reload();
    ASSERT_FALSE(reloaded);
    // The failed reload carries a nonzero error code.
    EXPECT_NE(reloaded.error().code, 0) << "the load's failure comes back";
    EXPECT_TRUE(host.running());
    EXPECT_EQ(vz::test::engine::test(*after, infected, 8).resultFlags, vz::engine::ResultFlag::Virus);
    EXPECT_FALSE(moduleLoaded(m_paths));

    host.stop();
    EXPECT_FALSE(host.running());
    // After stop there is nothing left to reload, so reload fails.
    EXPECT_FALSE(host.reload()) << "nothing runs to reload";
}

TEST_F(EngineProcess, AnEngineThatCannotServeIsAFailureAndLeavesNothingRunning)
{
    // The cases share the fixture, so each one spoils the installation further.
    struct Case {
        const char* what;
        std::function<void()> spoil; // in turn, each on top of the one before
        const char* why;
    };
    const Case cases[] = {
        { "broken definitions", [&] { m_install.write("ANTIVIR.VDF", "not definitions"); }, "kept 4" },
        { "no program", [&] { ::unlink(m_install.file("vodazedad-engine").c_str()); }, "No such file" },
    };
    for (const Case& c : cases) {
        // Each case gets a fresh runtime folder, so one case's leftovers cannot affect the next.
        TempDir runtime;
        ::chmod(runtime.path().c_str(), 0755);
        ScopedEnv variable("VODAZEDAD_RUNTIME_DIR", runtime.path());
        c.spoil();
        EngineProcessHost host(30s, 30s);
        auto started = host.start(m_install.path());
        ASSERT_FALSE(started) << c.what;
        // why is a fragment expected somewhere in the error text.
        EXPECT_NE(started.error().text().find(c.why), std::string::npos) << c.what << ": " << started.error().text();
        EXPECT_FALSE(host.running()) << c.what;
    }
}

} // namespace
} // namespace vz::platform
