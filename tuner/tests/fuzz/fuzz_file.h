// Files of the fuzz targets kept in memory (a path the loaders can open),
// so that an input costs no disk writes.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

class MemFile {
public:
    explicit MemFile(const char *name) : fd_(memfd_create(name, 0))
    {
        if (fd_ < 0)
            abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    const std::string &path() const { return path_; }
    void set(const uint8_t *data, size_t size)
    {
        if (ftruncate(fd_, 0) != 0 || (size > 0 && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)))
            abort();
    }

private:
    int fd_;
    std::string path_;
};
