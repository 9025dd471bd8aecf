/*
 * Tests TDynLib, a loader of shared libraries by absolute path, and the path helpers beside it.
 * The first test asks dladdr where the maths library behind std::cos was loaded from. It checks
 * that the bare file name is refused with an error text, then loads by full path, resolves and
 * calls cos, and sees every symbol vanish after Unload. The other tests check that a missing file
 * is named in the error and leaves the working directory unchanged, and that ExecutableFolder and
 * AbsolutePath give absolute paths.
 */
#include "DynLib.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>

TEST(DynLib, LoadsBySystemPathAndFindsSymbols)
{
    // The maths library is loaded already; ask the system where it lives.
    Dl_info where{};
    double (*cosine)(double) = std::cos;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(cosine), &where), 0);
    std::string path = where.dli_fname;
    ASSERT_EQ(path[0], '/');

    TDynLib lib;
    std::string error;
    // rfind('/') + 1 keeps only the file name, so this Load gets a relative path that the system
    // could still resolve.
    EXPECT_FALSE(lib.Load(path.substr(path.rfind('/') + 1), &error));  // relative names are refused
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(lib.IsLoaded());

    ASSERT_TRUE(lib.Load(path, &error)) << error;
    EXPECT_EQ(lib.Path(), path);
    auto f = lib.Function<double (*)(double)>("cos");
    ASSERT_NE(f, nullptr);
    EXPECT_DOUBLE_EQ(f(0.0), 1.0);
    EXPECT_EQ(lib.Symbol("no_such_symbol_here"), nullptr);
    lib.Unload();
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_EQ(lib.Symbol("cos"), nullptr);
}

TEST(DynLib, MissingFileFailsWithReasonAndKeepsFolder)
{
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    TDynLib lib;
    std::string error;
    EXPECT_FALSE(lib.Load("/nonexistent/folder/plugin.so", &error));
    EXPECT_NE(error.find("plugin.so"), std::string::npos);
    EXPECT_EQ(lib.Symbol("GetLibInfo"), nullptr);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

TEST(DynLib, ExecutableFolderAndRelativePaths)
{
    std::string folder = ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder[0], '/');
    EXPECT_EQ(access((folder + "/platform_sync_tests").c_str(), X_OK), 0);
    EXPECT_EQ(AbsolutePath("/a/b.so", "/x"), "/a/b.so");
    EXPECT_EQ(AbsolutePath("b.so", "/x"), "/x/b.so");
    EXPECT_EQ(AbsolutePath("b.so", "/x/"), "/x/b.so");
}
