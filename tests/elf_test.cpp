// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// The built program carries the hardening its build asks for.

#include "child.hpp"

#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

// What a binutils tool prints about the program, or another file.
std::string inspect(std::vector<std::string> command, const char* file = HELLO_PATH)
{
    const std::string path = test::temp_path("inspect.txt");
    const test::Fd out = test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    command.emplace_back(file);
    const test::Outcome outcome = test::run_program({.out = out.get()}, {std::move(command)});
    EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
    return test::read_file(path);
}

std::string readelf(const std::string& options)
{
    return inspect({READELF_PATH, "-W", options});
}

bool contains(const std::string& text, const std::string& pattern)
{
    return std::regex_search(text, std::regex{pattern});
}

// What is checked is how this build made the program.
class Elf : public testing::Test {
protected:
    void SetUp() override
    {
        if (!test::testing_the_build)
            GTEST_SKIP() << test::not_the_build;
    }
};

TEST_F(Elf, IsPositionIndependent)
{
    EXPECT_TRUE(contains(readelf("-h"), R"(Type:\s+DYN)"));
    EXPECT_TRUE(contains(readelf("-d"), R"(FLAGS_1\)\s+Flags:.*\bPIE\b)"));
}

TEST_F(Elf, HasFullRelro)
{
    EXPECT_TRUE(contains(readelf("-l"), R"(\bGNU_RELRO\b)"));
    EXPECT_TRUE(contains(readelf("-d"), R"(\(FLAGS\)\s+.*\bBIND_NOW\b)"));
}

TEST_F(Elf, HasNonExecutableStack)
{
    EXPECT_TRUE(contains(readelf("-l"), R"(GNU_STACK(\s+0x[0-9a-f]+){5}\s+RW\s)"));
}

// Which copies of the probe, compiled with the program's flags, became
// checked calls: at level 1 and 2 the copy into a buffer of known size, at
// level 3 also the copy into one whose size is known only at run time.
TEST_F(Elf, IsFortifiedAtTheLevelExpected)
{
    const std::string disassembly = inspect({OBJDUMP_PATH, "--disassemble", "--reloc"}, FORTIFY_PROBE_PATH);
    const auto checked = [&disassembly](const std::string& function) {
        const std::regex body{"<" + function + R"(>:\n([^\n]+\n)*)"};
        std::smatch match;
        return std::regex_search(disassembly, match, body) && match.str().find("__memcpy_chk") != std::string::npos;
    };
    EXPECT_EQ(checked("probe_copy_into_fixed"), HELLO_FORTIFY_LEVEL >= 1);
    EXPECT_EQ(checked("probe_copy_into_allocated"), HELLO_FORTIFY_LEVEL >= 3);
}

TEST_F(Elf, MarksIndirectBranchTargets)
{
    if (!HELLO_BRANCH_PROTECTED)
        GTEST_SKIP() << "no -fcf-protection, neither the project's (the compiler refuses it) nor the builder's";
    // The C library calls main through a pointer, so it must begin with a
    // landing pad.
    EXPECT_TRUE(contains(
        inspect({OBJDUMP_PATH, "--disassemble=main"}), R"(<main>:\s+[0-9a-f]+:\s+(?:[0-9a-f]{2} )+\s*endbr64)"));
}

// The property is only as good as the weakest object linked in, the C
// library's start files among them; configure found out what this
// toolchain allows.
TEST_F(Elf, CarriesTheCetPropertyWhereTheToolchainAllows)
{
    const bool marked = contains(readelf("-n"), R"(x86 feature:.*\bIBT\b.*\bSHSTK\b)");
    EXPECT_EQ(marked, HELLO_CET_MARKABLE);
}

TEST_F(Elf, IsLinkedAsBuilt)
{
    const bool loads_an_interpreter = contains(readelf("-l"), R"(\bINTERP\b)");
    EXPECT_EQ(loads_an_interpreter, !HELLO_STATIC_BUILD);
}

} // namespace
