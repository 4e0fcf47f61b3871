// Preloaded into a run of the dynamically linked hello: the first malloc
// made while errno holds ENOSPC, as after a write to a full device, fails as
// if memory had run out. So the next allocation after the failed write, the
// exception's, finds no memory.

#include <cerrno>
#include <cstddef>

// glibc's own allocator, which this one hands every other request to.
extern "C" void* __libc_malloc(std::size_t size); // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

extern "C" void* malloc(std::size_t size) // NOLINT(cert-dcl58-cpp)
{
    static bool failed = false;
    if (!failed && errno == ENOSPC) {
        failed = true;
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
