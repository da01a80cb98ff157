// cf-count's -o file: made ready before any input is read, written as a
// temporary file beside it and renamed over it once complete, so that a
// failed run leaves the old file as it was.
#ifndef CF_COUNT_OUTPUT_FILE_H
#define CF_COUNT_OUTPUT_FILE_H

#include <sys/stat.h>

#include <string>

namespace cf_count {

class OutputFile {
public:
    OutputFile() = default;
    // Closes what is open and removes the temporary file, unless finish()
    // has put it in place.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Makes `name` ready for writing; returns 0 or the errno of the
    // failure. A regular file, or a name that does not exist yet, gets a
    // temporary file in the folder of the file that its symbolic links lead
    // to, with the permission bits (and, where allowed, the owner and group)
    // of the file it replaces. Anything else (a FIFO, a terminal, a device)
    // is opened and written in place, as is a regular file in a folder that
    // takes no new file from us, or one that is open as standard output or
    // error. A FIFO is opened as any writer opens it: this waits for its
    // reader.
    int open(const char *name);

    // The descriptor to write the lines to, emptied first where the file is
    // written in place; returns it, or -1 with the errno in `*error`.
    int start_writing(int *error) const;

    // Ends the writing whose first failure is `write_error` (0 for none):
    // closes the descriptor and, when all went well, syncs the temporary
    // file, renames it over the target and syncs the folder. Returns 0 or
    // the errno of the first failure; after a failure the temporary file
    // is gone and the target untouched, unless only the folder's sync
    // failed, after the rename.
    int finish(int write_error);

private:
    // A temporary file for `target`, with the mode of the file `old` that it
    // replaces (null: none); returns 0 or an errno.
    int make_temporary(const std::string &target, const struct stat *old);

    int fd_ = -1;
    bool in_place_ = false;  // a regular file written in place, emptied first
    std::string temporary_;  // empty when there is none
    std::string target_;     // what the temporary file is renamed to
};

}  // namespace cf_count

#endif
