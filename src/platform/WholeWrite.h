#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>

namespace vt {

// Hands data to write until all of it is taken: write(data, size) returns what ::write or
// ::send return. Partial and interrupted calls are retried. False when a call fails or takes
// nothing; errno is then the failing call's.
template <typename WriteFn> bool WriteWhole(const char* data, size_t size, WriteFn write)
{
    while (size > 0) {
        const ssize_t written = write(data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

} // namespace vt
