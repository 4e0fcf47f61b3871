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

// What a binutils tool prints about the program.
std::string inspect(std::vector<std::string> command)
{
    const std::string path = test::temp_path("inspect.txt");
    const test::Fd out = test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    command.emplace_back(HELLO_PATH);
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

TEST(Elf, IsPositionIndependent)
{
    EXPECT_TRUE(contains(readelf("-h"), R"(Type:\s+DYN)"));
    EXPECT_TRUE(contains(readelf("-d"), R"(FLAGS_1\)\s+Flags:.*\bPIE\b)"));
}

TEST(Elf, HasFullRelro)
{
    EXPECT_TRUE(contains(readelf("-l"), R"(\bGNU_RELRO\b)"));
    EXPECT_TRUE(contains(readelf("-d"), R"(\(FLAGS\)\s+.*\bBIND_NOW\b)"));
}

TEST(Elf, HasNonExecutableStack)
{
    EXPECT_TRUE(contains(readelf("-l"), R"(GNU_STACK(\s+0x[0-9a-f]+){5}\s+RW\s)"));
}

// The tests are compiled with the program's flags, so the level in effect
// here is the program's: the level configure found, in a configuration that
// optimises, and none otherwise. Under GCC the binary shows it too: the
// diagnostic's fprintf becomes its checking variant. glibc has no checking
// fprintf for C++ under Clang, so there the level is all the evidence.
TEST(Elf, IsFortifiedWhenOptimised)
{
#ifdef __USE_FORTIFY_LEVEL
    const int level = __USE_FORTIFY_LEVEL;
#else
    const int level = 0;
#endif
    EXPECT_EQ(level, HELLO_FORTIFY_LEVEL);
    if (HELLO_FORTIFY_LEVEL == 0)
        GTEST_SKIP() << "_FORTIFY_SOURCE needs an optimised build";
#ifdef __va_arg_pack
    EXPECT_TRUE(contains(readelf("-s"), R"(\b__fprintf_chk\b)"));
#endif
}

TEST(Elf, MarksIndirectBranchTargets)
{
    if (!HELLO_BRANCH_PROTECTED)
        GTEST_SKIP() << "the compiler does not take -fcf-protection=full";
    // The C library calls main through a pointer, so it must begin with a
    // landing pad.
    EXPECT_TRUE(contains(
        inspect({OBJDUMP_PATH, "--disassemble=main"}), R"(<main>:\s+[0-9a-f]+:\s+(?:[0-9a-f]{2} )+\s*endbr64)"));
}

// The property is only as good as the weakest object linked in, the C
// library's start files among them; configure found out what this
// toolchain allows.
TEST(Elf, CarriesTheCetPropertyWhereTheToolchainAllows)
{
    const bool marked = contains(readelf("-n"), R"(x86 feature:.*\bIBT\b.*\bSHSTK\b)");
    EXPECT_EQ(marked, HELLO_CET_MARKABLE);
}

TEST(Elf, IsLinkedAsBuilt)
{
    const bool loads_an_interpreter = contains(readelf("-l"), R"(\bINTERP\b)");
    EXPECT_EQ(loads_an_interpreter, !HELLO_STATIC_BUILD);
}

} // namespace
