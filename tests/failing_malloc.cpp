// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// Preloaded into a run of the dynamically linked hello: the first allocation
// made while errno holds ENOSPC, as after a write to a full device, fails as
// if memory had run out, and with FAILING_MALLOC=every so does every one
// after it. The first is the exception's own: libstdc++ takes it with malloc,
// libc++abi with aligned_alloc, and both fall back to a pool of their own
// when it fails. The next is for the error's message.

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// glibc's own allocator, which every other request goes to.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cert-dcl58-cpp)
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);

namespace {

bool fail_this_one()
{
    static bool failing = false;
    if (failing) {
        const char* which = std::getenv("FAILING_MALLOC");
        return which != nullptr && std::strcmp(which, "every") == 0;
    }
    failing = errno == ENOSPC;
    return failing;
}

} // namespace

extern "C" void* malloc(std::size_t size)
{
    if (fail_this_one()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    if (fail_this_one()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_memalign(alignment, size);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cert-dcl58-cpp)
