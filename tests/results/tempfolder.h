// A fresh temporary folder that becomes the working directory for one test.
#pragma once
#include "core/messages.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

// Gives each test an empty working directory, so relative paths such as "results.dat" never meet
// files of another test. A derived SetUp or TearDown must call the one here.
class TempFolder : public ::testing::Test {
protected:
    std::string dir, old;
    void SetUp() override
    {
        char here[4096];
        old = getcwd(here, sizeof here) ? here : ".";
        // mkdtemp fills in the X characters in place, so dir is copied only afterwards.
        std::string tmpl = platform_tempfolder() + "/zelvar_results_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        displaymode = 2;
    }
    void TearDown() override
    {
        // The folder is removed only once the process has left it.
        if (chdir(old.c_str()) != 0)
            return;
        platform_removetree(dir.c_str());
    }
    static void write(const std::string& path, const std::string& text)
    {
        size_t slash = path.rfind('/');
        if (slash != std::string::npos)
            platform_makefolder(path.substr(0, slash).c_str());
        ASSERT_TRUE(platform_replacefile(path.c_str(), text.data(), text.size()));
    }
    static std::string read(const std::string& path)
    {
        std::string s;
        platform_readwhole(path.c_str(), s);
        return s;
    }
};
