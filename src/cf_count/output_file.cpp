// The -o file's temporary file, made where its target lies and renamed over
// it at the end; the cases that are written in place instead.
#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace cf_count {

namespace {

// As the system resolves them.
constexpr int kMaxLinks = 40;

// The temporary file's name in its folder; the six X are made unique.
constexpr const char *kTemporaryName = ".cf-count-XXXXXX";

// What `name` leads to once its symbolic links are followed, in
// `*resolved`: a name that is no link, or the first one that does not
// exist. Returns 0 or an errno.
int follow_links(const std::string &name, std::string *resolved) {
    std::string path = name;
    std::vector<char> target(PATH_MAX);
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 && errno != ENOENT) {
            return errno;
        }
        if (!S_ISLNK(info.st_mode)) {
            *resolved = path;
            return 0;
        }
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            return errno;
        }
        if (static_cast<std::size_t>(length) == target.size()) {
            return ENAMETOOLONG;
        }
        const std::string next(target.data(), static_cast<std::size_t>(length));
        // A relative link is read from the folder that holds it.
        const std::size_t slash = path.rfind('/');
        if (next[0] == '/' || slash == std::string::npos) {
            path = next;
        } else {
            path.resize(slash + 1);
            path += next;
        }
    }
    return ELOOP;
}

// ---- The temporary file against signals ----

// The signals whose default action ends the process and that a user or the
// system sends while a long count runs (SIGXFSZ past `ulimit -f`).
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2};
constexpr std::size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// What the handler removes: set only while those signals are blocked, read
// only by the handler.
char doomed_path[PATH_MAX];
volatile sig_atomic_t doomed = 0;
struct sigaction previous_actions[kSignalCount];

// Removes the temporary file, then lets the signal end the process as it
// would have, so that the exit status is the signal's.
void remove_temporary_and_end(int signal_number) {
    if (doomed != 0) {
        (void)unlink(doomed_path);
    }
    (void)signal(signal_number, SIG_DFL);
    (void)raise(signal_number);  // delivered once the handler returns
}

sigset_t ending_signals() {
    sigset_t set;
    (void)sigemptyset(&set);
    for (const int signal_number : kEndingSignals) {
        (void)sigaddset(&set, signal_number);
    }
    return set;
}

// Holds the ending signals back for its lifetime, on this thread; the
// program's other threads run only while no temporary file is made or put
// in place.
class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t set = ending_signals();
        (void)pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsHeld() { (void)pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t saved_{};
};

// With the signals held: has them remove `path` before they end the
// process. A signal ignored (as nohup leaves SIGHUP) stays ignored.
void remove_on_signals(const std::string &path) {
    if (path.size() >= sizeof doomed_path) {
        return;  // longer than any name that the system opens
    }
    std::memcpy(doomed_path, path.c_str(), path.size() + 1);
    doomed = 1;
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    action.sa_mask = ending_signals();
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (sigaction(kEndingSignals[i], nullptr, &previous_actions[i]) == 0 &&
            previous_actions[i].sa_handler != SIG_IGN) {
            (void)sigaction(kEndingSignals[i], &action, nullptr);
        }
    }
}

// With the signals held, once the temporary file is gone or renamed.
void keep_on_signals() {
    if (doomed == 0) {
        return;
    }
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        (void)sigaction(kEndingSignals[i], &previous_actions[i], nullptr);
    }
    doomed = 0;
}

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether renaming over `file` (whose folder is `folder`) needs a privilege
// that the process may lack: in a sticky folder, only the owner of the file
// or of the folder may replace it.
bool sticky_folder_refuses(const struct stat &folder, const struct stat &file) {
    const uid_t me = geteuid();
    return (folder.st_mode & S_ISVTX) != 0 && me != 0 && file.st_uid != me && folder.st_uid != me;
}

// Whether the regular file open as `fd` and `info` must be written in
// place: the name to rename to is not that file (a link through /proc to a
// file since removed, say), it is the program's own standard output or
// error (whose later writers would be cut off by a rename), or a sticky
// folder forbids the rename.
bool written_in_place(int fd, const struct stat &info, const std::string &resolved) {
    struct stat named {};
    if (stat(resolved.c_str(), &named) != 0 || !same_file(named, info)) {
        return true;
    }
    for (const int standard_fd : {STDOUT_FILENO, STDERR_FILENO}) {
        // With standard output closed, the file's own descriptor may be 1.
        struct stat standard {};
        if (standard_fd != fd && fstat(standard_fd, &standard) == 0 && same_file(standard, info)) {
            return true;
        }
    }
    const std::size_t slash = resolved.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : resolved.substr(0, slash + 1);
    struct stat folder_info {};
    return stat(folder.c_str(), &folder_info) == 0 && sticky_folder_refuses(folder_info, info);
}

// Whether a failed fsync only says that the file system does not sync such
// a file: nothing was lost.
bool sync_unsupported(int error) { return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP; }

// Makes the rename into the folder of `target` last; returns 0 or an
// errno. A folder that we may write to but not open is left as it is.
int sync_folder(const std::string &target) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno == EACCES || errno == EPERM ? 0 : errno;
    }
    int error = fsync(fd) == 0 || sync_unsupported(errno) ? 0 : errno;
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

// The mode of a new file, as open() would give it with 0666.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    (void)umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        (void)close(fd_);
    }
    if (!temporary_.empty()) {
        const SignalsHeld held;
        (void)unlink(temporary_.c_str());
        keep_on_signals();
    }
}

int OutputFile::open(const char *name) {
    // Without O_CREAT or O_TRUNC: the file, which may be an input, stays as
    // it is; the open checks that it may be written at all.
    const int fd = ::open(name, O_WRONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) {
        return errno;
    }
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) != 0) {
        const int error = errno;
        (void)close(fd);
        return error;
    }
    if (fd >= 0 && !S_ISREG(info.st_mode)) {
        fd_ = fd;
        return 0;
    }
    std::string resolved;
    int error = follow_links(name, &resolved);
    if (error == 0 && fd >= 0 && written_in_place(fd, info, resolved)) {
        fd_ = fd;
        in_place_ = true;
        return 0;
    }
    if (error == 0) {
        error = make_temporary(resolved, fd >= 0 ? &info : nullptr);
    }
    if (error != 0 && fd >= 0 && (error == EACCES || error == EPERM)) {
        // A folder that takes no new file while the file may be written.
        fd_ = fd;
        in_place_ = true;
        return 0;
    }
    if (fd >= 0) {
        (void)close(fd);
    }
    return error;
}

int OutputFile::make_temporary(const std::string &target, const struct stat *old) {
    const std::size_t slash = target.rfind('/');
    std::string temporary = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    temporary += kTemporaryName;
    // No signal comes between the making of the file and the handlers
    // that remove it.
    const SignalsHeld held;
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    remove_on_signals(temporary);
    if (old != nullptr && fchown(fd, old->st_uid, old->st_gid) != 0) {
        // Best effort, as editors do: a file of another owner becomes ours,
        // and its group stays where we belong to it.
        (void)fchown(fd, static_cast<uid_t>(-1), old->st_gid);
    }
    if (fchmod(fd, old != nullptr ? old->st_mode & 07777 : new_file_mode()) != 0) {
        const int error = errno;
        (void)close(fd);
        (void)unlink(temporary.c_str());
        keep_on_signals();
        return error;
    }
    fd_ = fd;
    temporary_ = temporary;
    target_ = target;
    return 0;
}

int OutputFile::start_writing(int *error) const {
    if (in_place_ && ftruncate(fd_, 0) != 0) {
        *error = errno;
        return -1;
    }
    return fd_;
}

int OutputFile::finish(int write_error) {
    int error = write_error;
    // A replaced file must survive a power loss as the old file or the new
    // one, never an empty one: its bytes reach the disk before the rename,
    // and the rename before success is reported.
    if (error == 0 && !temporary_.empty() && fsync(fd_) != 0 && !sync_unsupported(errno)) {
        error = errno;
    }
    if (close(fd_) != 0 && error == 0) {
        error = errno;
    }
    fd_ = -1;
    if (!temporary_.empty()) {
        const SignalsHeld held;
        if (error == 0 && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            error = errno;
        }
        if (error != 0) {
            (void)unlink(temporary_.c_str());
        }
        keep_on_signals();
        temporary_.clear();
        if (error == 0) {
            error = sync_folder(target_);
        }
    }
    return error;
}

}  // namespace cf_count
