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

// The program's code in the length bytes from address on.
std::string disassemble(unsigned long address, unsigned long length)
{
    return inspect({OBJDUMP_PATH, "--disassemble", "--start-address=" + std::to_string(address),
        "--stop-address=" + std::to_string(address + length)});
}

bool contains(const std::string& text, const std::string& pattern)
{
    return std::regex_search(text, std::regex{pattern});
}

// What is checked is the program under test, against what this build's
// configuration asks for: run against another (HELLO_TEST_PROGRAM),
// configure the suite as that program was built.
class Elf : public testing::Test {};

// What needs the objects of this build itself.
class ElfOfTheBuild : public testing::Test {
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

// What a link gives is measured, not read from the flags: the probe, a
// main of its own linked as the program is, shows what the project's
// defaults (RELRO, immediate binding, a non-executable stack), the
// builder's link flags and this configuration's give, and the program must
// show the same. Configure holds the project's defaults alone to all three.
// The CET property is only as good as the weakest object linked in, the C
// library's start files among them, and the probe links those too.
struct LinkProperty {
    const char* name;
    const char* options;
    const char* pattern;
};

TEST(LinkDefaults, GiveAllTheyAreThereFor)
{
    EXPECT_STREQ(HELLO_LINK_DEFAULTS_LACK, "") << "configure's probe found the project's link defaults short";
}

TEST_F(Elf, IsLinkedAsItsProbe)
{
    const std::vector<LinkProperty> properties{{"a program interpreter", "-l", R"(\bINTERP\b)"},
        {"RELRO", "-l", R"(\bGNU_RELRO\b)"}, {"immediate binding", "-d", R"(\(FLAGS\)\s+.*\bBIND_NOW\b)"},
        {"a non-executable stack", "-l", R"(GNU_STACK(\s+0x[0-9a-f]+){5}\s+RW\s)"},
        {"the CET property", "-n", R"(x86 feature:.*\bIBT\b.*\bSHSTK\b)"}};
    for (const LinkProperty& property : properties) {
        const bool probe = contains(inspect({READELF_PATH, "-W", property.options}, LINK_PROBE_PATH), property.pattern);
        EXPECT_EQ(contains(readelf(property.options), property.pattern), probe)
            << (probe ? "the probe has " : "the probe has no ") << property.name << ", and the program not";
    }
}

// The reporting function keeps its message in an array on the stack, which
// -fstack-protector-strong guards with a canary read from %fs:0x28.
TEST_F(Elf, GuardsTheProgramsOwnStack)
{
    const std::string symbols = inspect({NM_PATH, "--defined-only"});
    std::smatch reporter;
    if (!std::regex_search(symbols, reporter, std::regex{R"(\S*report_write_error\S*)"}))
        GTEST_SKIP() << "the program is stripped, and this test finds its functions by their symbols";
    std::string code = inspect({OBJDUMP_PATH, "--disassemble=main"});
    code += inspect({OBJDUMP_PATH, "--disassemble=" + reporter.str()});
    EXPECT_EQ(contains(code, R"(%fs:0x28)"), HELLO_STACK_PROTECTED) << code;
}

// The probe, compiled with the program's flags, has a function that the
// strong level guards and the plain -fstack-protector does not: it calls
// __stack_chk_fail where its canary was overwritten.
TEST_F(ElfOfTheBuild, GuardsWhatOnlyTheStrongStackProtectorGuards)
{
    const std::string relocations = inspect({OBJDUMP_PATH, "--reloc"}, STACK_PROBE_PATH);
    EXPECT_EQ(contains(relocations, R"(\b__stack_chk_fail\b)"), HELLO_STACK_PROTECTED_STRONG) << relocations;
}

// Which copies of the probe, compiled with the program's flags, became
// checked calls: at level 1 and 2 the copy into a buffer of known size, at
// level 3 also the copy into one whose size is known only at run time.
TEST_F(ElfOfTheBuild, IsFortifiedAtTheLevelExpected)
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

// The C library calls main through a pointer, so with -fcf-protection it
// must begin with a landing pad. main is found as _start hands it to the C
// library, which needs no symbols.
TEST_F(Elf, MarksIndirectBranchTargets)
{
    std::smatch entry;
    const std::string header = readelf("-h");
    ASSERT_TRUE(std::regex_search(header, entry, std::regex{R"(Entry point address:\s+0x([0-9a-f]+))"})) << header;
    const std::string start_code = disassemble(std::stoul(entry[1], nullptr, 16), 64);
    std::smatch main;
    ASSERT_TRUE(std::regex_search(start_code, main, std::regex{R"(lea\s+-?0x[0-9a-f]+\(%rip\),%rdi\s+# ([0-9a-f]+))"}))
        << start_code;
    const std::string main_code = disassemble(std::stoul(main[1], nullptr, 16), 4);
    EXPECT_EQ(contains(main_code, R"(\bendbr64\b)"), HELLO_EXPECT_ENDBR64) << main_code;
}

// The C++ compiler driver links libm into every dynamically linked
// program, and hello uses none of it: --as-needed leaves it out, as any
// library it does not use, unless the builder's --no-as-needed keeps it
// in. The dynamically linked probe, which uses nothing, shows which.
TEST(DynamicElf, NeedsNoLibraryItsProbeDoesNot)
{
    const char* program = test::dynamic_program();
    if (program == nullptr)
        GTEST_SKIP() << test::no_dynamic_program;
    const std::string needed = R"(\(NEEDED\).*\[libm\.so)";
    const std::string dynamic = inspect({READELF_PATH, "-dW"}, program);
    EXPECT_EQ(contains(dynamic, needed), contains(inspect({READELF_PATH, "-dW"}, DYNAMIC_LINK_PROBE_PATH), needed))
        << dynamic;
}

TEST_F(Elf, IsLinkedAsBuilt)
{
    const bool loads_an_interpreter = contains(readelf("-l"), R"(\bINTERP\b)");
    EXPECT_EQ(loads_an_interpreter, !HELLO_STATIC_BUILD)
        << "configure the suite with the HELLO_STATIC that the program under test was built with";
}

} // namespace
