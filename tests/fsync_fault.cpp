// Preloaded into cf-count by its tests: fsync fails, without syncing, with
// the errno that CF_FSYNC_FAULT names, "file:N" for a regular file or
// "folder:N" for a folder; any other call is the system's.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int fsync(int fd) {
    const char *fault = std::getenv("CF_FSYNC_FAULT");
    struct stat info {};
    if (fault != nullptr && fstat(fd, &info) == 0) {
        const char *kind = S_ISDIR(info.st_mode) ? "folder:" : "file:";
        const std::size_t length = std::strlen(kind);
        if (std::strncmp(fault, kind, length) == 0) {
            errno = static_cast<int>(std::strtol(fault + length, nullptr, 10));
            return -1;
        }
    }
    using Fsync = int (*)(int);
    static const auto system_fsync = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    return system_fsync(fd);
}
