// The parallel driver: a ring of pieces in flight, claimed in input order by
// the threads, each counted into the thread's own table (PieceTally) and
// told as numbered records (SharedWords); whichever thread ends the next
// piece in order merges it by number, and those after it that are done,
// into the caller's table while the others go on counting. The ring bounds
// the pieces (and so the memory) in flight.
#include "threads/parallel_count.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "alloc.h"
#include "core.h"
#include "input/decompressor.h"
#include "input/file_range.h"
#include "input/piece_cut.h"
#include "input/unicode_space.h"
#include "table/merge.h"
#include "table/tally.h"
#include "threads/numbered_merge.h"
#include "threads/piece_tally.h"
#include "threads/range_merge.h"
#include "threads/word_arena.h"

namespace cf {

namespace {

// Pieces of a pipe; and the bounds of the pieces of files. Test builds make
// them small and odd, so that small inputs are cut in many places.
#ifndef CF_STREAM_PIECE_BYTES
#define CF_STREAM_PIECE_BYTES (1 << 20)
#endif
#ifndef CF_PIECE_MIN_BYTES
#define CF_PIECE_MIN_BYTES (1 << 20)
#endif
#ifndef CF_PIECE_MAX_BYTES
#define CF_PIECE_MAX_BYTES (8 << 20)
#endif
constexpr std::size_t kStreamPieceBytes = CF_STREAM_PIECE_BYTES;
// The threads that count the text of a compressed file while one decodes
// it: at about 250 MB/s each, four keep up with igzip's and zstd's 650 MB/s.
constexpr unsigned kCompressedStreamThreads = 4;
constexpr unsigned long long kMinPieceBytes = CF_PIECE_MIN_BYTES;
constexpr unsigned long long kMaxPieceBytes = CF_PIECE_MAX_BYTES;
// The word-boundary rule takes ten to twenty times as long over a byte of
// text that reaches ICU: its pieces may be that much smaller, so that a
// file of a few MB keeps every thread busy.
constexpr unsigned long long kMinBoundaryPieceBytes = kMinPieceBytes / 16 > 0 ? kMinPieceBytes / 16 : 1;

unsigned long long min_piece_bytes(WordRule rule) {
    return rule == WordRule::kBoundaries ? kMinBoundaryPieceBytes : kMinPieceBytes;
}
static_assert(kStreamPieceBytes > kMaxUnicodeRawBytes, "a piece holds the head of a long token and more");

// Not a failure of the call: no thread could be started.
constexpr Failure kNoThreads{CF_ERROR_UNSUPPORTED, 0, nullptr, nullptr};

// The bytes read by all threads, told to the caller's function one call at
// a time; a thread that finds it busy leaves the telling to the next one,
// and the end of the call tells the total. Each read asks the interrupt
// function, if any, whether to stop.
class Progress {
public:
    Progress(cf_progress_fn fn, void *context, Interrupt *interrupt = nullptr)
        : fn_(fn), context_(context), interrupt_(interrupt) {
        pthread_mutex_init(&mutex_, nullptr);
    }
    ~Progress() { pthread_mutex_destroy(&mutex_); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void add(std::size_t bytes) {
        (void)interrupted();
        const unsigned long long total = total_.fetch_add(bytes) + bytes;
        if (fn_ != nullptr && pthread_mutex_trylock(&mutex_) == 0) {
            tell(total > told_ ? total : told_);
            pthread_mutex_unlock(&mutex_);
        }
    }
    void finish() {
        if (fn_ != nullptr) {
            pthread_mutex_lock(&mutex_);
            const unsigned long long total = total_.load();
            tell(total > told_ ? total : told_);
            pthread_mutex_unlock(&mutex_);
        }
    }
    // The input is read again from its start: the total starts again from
    // 0, while what was told stays told.
    void restart() { total_.store(0); }
    bool watched() const { return fn_ != nullptr || interrupt_ != nullptr; }
    Interrupt *interrupt() const { return interrupt_; }
    bool interrupted() const { return interrupt_ != nullptr && interrupt_->requested(); }
    static void on_read(void *self, std::size_t bytes) { static_cast<Progress *>(self)->add(bytes); }
    ReadReport report() { return ReadReport{&Progress::on_read, this}; }

private:
    // The first call is made even for nothing read, as a stream's is.
    void tell(unsigned long long total) {
        if (total != told_ || !told_once_) {
            told_ = total;
            told_once_ = true;
            fn_(context_, total);
        }
    }
    cf_progress_fn fn_;
    void *context_;
    Interrupt *interrupt_;
    pthread_mutex_t mutex_;
    std::atomic<unsigned long long> total_{0};
    unsigned long long told_ = 0;
    bool told_once_ = false;
};

// A stream's running total of bytes read, as a cf_progress_fn gives it,
// turned into the bytes of each read.
struct StreamProgress {
    Progress *progress;
    unsigned long long seen = 0;
    static void on_total(void *self, unsigned long long bytes_read) {
        auto *p = static_cast<StreamProgress *>(self);
        p->progress->add(static_cast<std::size_t>(bytes_read - p->seen));
        p->seen = bytes_read;
    }
};

// A file, or a byte range of one, as a piece or part of one.
struct Unit {
    std::size_t file;
    unsigned long long offset;
    unsigned long long length;
    bool whole;  // read through as a stream: a small file, or one that is no regular file
    bool first_range() const { return !whole && offset == 0; }
    bool last_range() const { return !whole && length == ULLONG_MAX; }
};

// The file whose ranges are counted: opened once, when its first range is
// claimed, and read by every range through that one descriptor, so that
// the table is that of one version of the file even if another takes its
// name meanwhile; closed once its last range is merged. As pieces are
// claimed in input order and the ring bounds them, few are open at once.
struct OpenFile {
    int fd = -1;
    int error = 0;  // of the open, when it failed
};

// The failure of counting input `file`, told as about that file; an
// interrupt is about none.
Failure of_input(Failure failure, std::size_t file) {
    if (failure.failed() && failure.status != CF_ERROR_INTERRUPTED) {
        failure.input = file;
    }
    return failure;
}

// A file read through as a stream, as cf_count_file reads it, into a table
// or a tally.
template <class Counted>
Failure count_whole_file(Counted counted, const char *filename, Progress &progress, WordRule rule, bool decompress) {
    std::FILE *file = std::fopen(filename, "r");
    if (file == nullptr) {
        return open_failure(errno, filename);
    }
    StreamProgress seen{&progress};
    TokenHooks hooks;
    hooks.rule = rule;
    hooks.interrupt = progress.interrupt();
    hooks.decompress = decompress;
    const Failure failure =
        count_stream(counted, file, filename, progress.watched() ? &StreamProgress::on_total : nullptr, &seen, hooks);
    (void)std::fclose(file);
    return failure;
}

// Counts a unit into the tally as the one-thread readers do, in the
// Unicode mode with `unicode`; a range from its file's open descriptor. A
// failure is about the unit's file.
Failure count_unit(Tally &tally, const char *filename, const Unit &unit, const OpenFile &open_file, Progress &progress,
                   WordRule rule, bool decompress) {
    if (!unit.whole) {
        if (open_file.fd < 0) {
            return of_input(open_failure(open_file.error, filename), unit.file);
        }
        return of_input(
            count_file_range(tally, open_file.fd, filename, unit.offset, unit.length, progress.report(), rule),
            unit.file);
    }
    return of_input(count_whole_file<Tally &>(tally, filename, progress, rule, decompress), unit.file);
}

// The files' units, grouped into pieces of about `piece_bytes`.
struct FilePlan {
    const char *const *names = nullptr;
    Unit *units = nullptr;
    std::size_t unit_count = 0;
    std::size_t *piece_starts = nullptr;  // piece p holds units [piece_starts[p], piece_starts[p + 1])
    std::size_t piece_count = 0;
    OpenFile *open_files = nullptr;  // by file, for those cut into ranges
    std::size_t file_count = 0;
    unsigned long long piece_bytes = 0;  // of a full piece

    FilePlan() = default;
    ~FilePlan() {
        for (std::size_t i = 0; open_files != nullptr && i < file_count; ++i) {
            close_file(i);
        }
        release(units);
        release(piece_starts);
        release(open_files);
    }
    FilePlan(const FilePlan &) = delete;
    FilePlan &operator=(const FilePlan &) = delete;

    // Sizes are taken now, by name; the ranges of a file are read from the
    // file open at its first range, to its end, as its last range has no
    // end: so a file that grows, or another that takes the name meanwhile,
    // is still counted whole.
    bool make(const char *const *filenames, std::size_t files, unsigned threads, bool decompress,
              unsigned long long min_piece) {
        names = filenames;
        file_count = files;
        unsigned long long total = 0;
        auto *sizes = static_cast<long long *>(allocate(file_count * sizeof(long long)));
        open_files = static_cast<OpenFile *>(allocate(file_count * sizeof(OpenFile)));
        if (sizes == nullptr || open_files == nullptr) {
            release(sizes);
            return false;
        }
        for (std::size_t i = 0; i < file_count; ++i) {
            new (&open_files[i]) OpenFile();
        }
        for (std::size_t i = 0; i < file_count; ++i) {
            struct stat info {};
            sizes[i] = stat(filenames[i], &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : -1;
            total += sizes[i] > 0 ? static_cast<unsigned long long>(sizes[i]) : 0;
        }
        unsigned long long piece = total / (4ULL * threads);
        piece = piece < min_piece ? min_piece : piece > kMaxPieceBytes ? kMaxPieceBytes : piece;
        piece_bytes = piece;
        // A compressed file has no ranges: it is read through, as a pipe is.
        for (std::size_t i = 0; decompress && i < file_count; ++i) {
            if (sizes[i] >= 0 && static_cast<unsigned long long>(sizes[i]) > piece && compressed_file(filenames[i])) {
                sizes[i] = -1;
            }
        }
        // The first ranges, one per thread, are small: each thread's table
        // then starts with few words, and takes the shared copies of those
        // that its later pieces bring (see PieceTally).
        const unsigned long long first = piece / 16 > 0 ? piece / 16 : 1;
        unsigned small_left = threads;
        // Toward the end ranges shrink, down to `min_piece`, so that the
        // threads run out of work at about the same time: once `left`, the
        // bytes still to plan, is below two pieces a thread.
        unsigned long long left = total;
        auto range_bytes = [&]() {
            if (small_left > 0) {
                --small_left;
                return first;
            }
            const unsigned long long share = left / (2ULL * threads);
            return share >= piece ? piece : share > min_piece ? share : min_piece;
        };
        // Ranges of a full piece, the last range of each file, and the
        // shrunk ones, which take `min_piece` or more of the last 2 pieces
        // a thread.
        std::size_t units_needed = threads + 1 + static_cast<std::size_t>(2ULL * threads * (piece / min_piece + 1));
        for (std::size_t i = 0; i < file_count; ++i) {
            const auto size = static_cast<unsigned long long>(sizes[i] > 0 ? sizes[i] : 0);
            units_needed += size > piece ? static_cast<std::size_t>(size / piece + 1) : 1;
        }
        units = static_cast<Unit *>(allocate(units_needed * sizeof(Unit)));
        piece_starts = static_cast<std::size_t *>(allocate((units_needed + 1) * sizeof(std::size_t)));
        if (units == nullptr || piece_starts == nullptr) {
            release(sizes);
            return false;
        }
        unsigned long long open_bytes = 0;  // of the piece being filled with small files
        for (std::size_t i = 0; i < file_count; ++i) {
            const long long size = sizes[i];
            if (size >= 0 && static_cast<unsigned long long>(size) > piece) {
                // A large file: ranges of its own, each one piece.
                const auto bytes = static_cast<unsigned long long>(size);
                for (unsigned long long at = 0; at < bytes;) {
                    const unsigned long long length = range_bytes();
                    const bool last = bytes - at <= length;
                    piece_starts[piece_count++] = unit_count;
                    units[unit_count++] = Unit{i, at, last ? ULLONG_MAX : length, false};
                    left -= last ? bytes - at : length;
                    at += length;
                }
                open_bytes = piece;  // the next small file starts a piece
                continue;
            }
            // Small files share a piece; what is no regular file has one of
            // its own, as its size is unknown.
            if (unit_count == 0 || size < 0 || open_bytes >= piece) {
                piece_starts[piece_count++] = unit_count;
                open_bytes = 0;
            }
            units[unit_count++] = Unit{i, 0, 0, true};
            open_bytes += size < 0 ? piece : static_cast<unsigned long long>(size);
            left -= size > 0 ? static_cast<unsigned long long>(size) : 0;
        }
        piece_starts[piece_count] = unit_count;
        release(sizes);
        return true;
    }

    // Opens the files whose first range piece `p` holds; called by the
    // thread that claims it, before any range after it can be claimed. (The
    // plan stays as made: only the files it points to open and close.)
    void open_ranges_of(std::size_t p) const {
        for (std::size_t u = piece_starts[p]; u < piece_starts[p + 1]; ++u) {
            if (units[u].first_range()) {
                OpenFile &file = open_files[units[u].file];
                file.fd = open(names[units[u].file], O_RDONLY | O_CLOEXEC);
                file.error = file.fd < 0 ? errno : 0;
            }
        }
    }
    // Opens the files of piece `p`'s ranges that are not open, for a count
    // that starts there.
    void open_ranges_at(std::size_t p) const {
        for (std::size_t u = piece_starts[p]; u < piece_starts[p + 1]; ++u) {
            OpenFile &file = open_files[units[u].file];
            if (!units[u].whole && !units[u].first_range() && file.fd < 0) {
                file.fd = open(names[units[u].file], O_RDONLY | O_CLOEXEC);
                file.error = file.fd < 0 ? errno : 0;
            }
        }
    }
    void close_all() const {
        for (std::size_t i = 0; i < file_count; ++i) {
            close_file(i);
        }
    }
    // Closes the files whose last range piece `p` holds, once it is merged:
    // no range of them is read again.
    void close_ranges_of(std::size_t p) const {
        for (std::size_t u = piece_starts[p]; u < piece_starts[p + 1]; ++u) {
            if (units[u].last_range()) {
                close_file(units[u].file);
            }
        }
    }
    void close_file(std::size_t i) const {
        if (open_files[i].fd >= 0) {
            (void)close(open_files[i].fd);  // read only: nothing to lose
            open_files[i].fd = -1;
        }
    }
};

// A piece in flight.
struct Slot {
    Failure failure;  // of the piece's count, which holds the tokens before it
    bool done;
    // The counts that the piece added, by number; when they could not be
    // numbered, the piece is counted again at its merge.
    bool numbered;
    NumberedPiece piece;
    // Pieces of a stream: their bytes, and what ended the stream after them.
    unsigned char *bytes;
    std::size_t length;
    std::size_t capacity;  // of `bytes`: a piece of the word-boundary rule grows to hold a long line
    Failure after;
};

class Driver {
public:
    Driver(FrequencyCounter *target, std::size_t window, Progress &progress, WordRule rule, bool decompress)
        : target_(target), window_(window), progress_(progress), rule_(rule), decompress_(decompress) {
        pthread_mutex_init(&mutex_, nullptr);
        pthread_cond_init(&work_, nullptr);
        pthread_cond_init(&progressed_, nullptr);
    }
    ~Driver() {
        if (ring_ != nullptr) {
            for (std::size_t i = 0; i < window_; ++i) {
                clear(ring_[i]);
                release_piece(ring_[i].piece);
            }
        }
        release(ring_);
        end_merge();
        release(threads_);
        pthread_cond_destroy(&work_);
        pthread_cond_destroy(&progressed_);
        pthread_mutex_destroy(&mutex_);
    }
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    // Room for the ring and the merger; fails for memory.
    Failure start(const FilePlan *files, std::FILE *stream, const char *stream_name) {
        files_ = files;
        stream_ = stream;
        stream_name_ = stream_name;
        ring_ = static_cast<Slot *>(allocate_zeroed(window_ * sizeof(Slot)));
        if (ring_ == nullptr) {
            return memory_failure();
        }
        for (std::size_t i = 0; i < window_; ++i) {
            ring_[i].failure = kSuccess;
            ring_[i].after = kSuccess;
        }
        return begin_merge();
    }

    // Starts up to `count` threads that count pieces; returns how many run.
    unsigned start_threads(unsigned count) {
        threads_ = static_cast<pthread_t *>(allocate(count * sizeof(pthread_t)));
        if (threads_ == nullptr) {
            return 0;
        }
        while (thread_count_ < count &&
               pthread_create(&threads_[thread_count_], nullptr, &Driver::thread_main, this) == 0) {
            ++thread_count_;
        }
        return thread_count_;
    }

    // Files: every piece is known, and pieces [first, end) are counted.
    // The calling thread counts too.
    void set_pieces(long long first, long long end) {
        claimed_ = first;
        merged_ = first;
        pieces_ = end;
        produced_ = end;
    }

    // A stream: this thread reads it into pieces and hands them over.
    // Reads the stream into the ring, its frames decoded on `decode_threads`
    // threads of the decoder's own where the format allows.
    void read_stream(unsigned decode_threads = 1);

    // The calling thread's share of the counting, then the wait for the
    // last merge; all threads are joined on return. The call's failure.
    Failure finish(bool count_here) {
        if (count_here) {
            work();
        }
        pthread_mutex_lock(&mutex_);
        while (!stop_ && merged_ != pieces_) {
            pthread_cond_wait(&progressed_, &mutex_);
        }
        stop_ = true;
        pthread_cond_broadcast(&work_);
        pthread_mutex_unlock(&mutex_);
        for (unsigned i = 0; i < thread_count_; ++i) {
            pthread_join(threads_[i], nullptr);
        }
        thread_count_ = 0;
        end_merge();
        return failure_;
    }

private:
    static void *thread_main(void *self) {
        static_cast<Driver *>(self)->work();
        return nullptr;
    }

    // Empties the slot; with `keep_bytes`, its buffer stays, for the reader
    // to fill again.
    static void clear(Slot &slot, bool keep_bytes = false) {
        if (!keep_bytes) {
            release(slot.bytes);
            slot.bytes = nullptr;
        }
        slot.length = 0;
        slot.piece.count = 0;
        slot.numbered = false;
        slot.done = false;
        slot.failure = kSuccess;
        slot.after = kSuccess;
    }

    Failure begin_merge() {
        void *room = allocate(sizeof(NumberedMerge));
        if (room == nullptr) {
            return memory_failure();
        }
        merge_ = new (room) NumberedMerge(target_);
        const Failure started = merge_->start();
        if (started.failed()) {
            end_merge();
        }
        return started;
    }
    // The target's array trimmed; the words that it did not take freed.
    void end_merge() {
        if (merge_ != nullptr) {
            merge_->~NumberedMerge();
            release(merge_);
            merge_ = nullptr;
        }
    }

    // Counts piece `p` into `tally`, one unit after the other, as the
    // one-thread readers would.
    Failure count_piece(long long p, const Slot &slot, Tally &tally) {
        if (files_ != nullptr) {
            const auto piece = static_cast<std::size_t>(p);
            for (std::size_t u = files_->piece_starts[piece]; u < files_->piece_starts[piece + 1]; ++u) {
                const Unit &unit = files_->units[u];
                const Failure failure = count_unit(tally, files_->names[unit.file], unit, files_->open_files[unit.file],
                                                   progress_, rule_, decompress_);
                if (failure.failed()) {
                    return failure;
                }
            }
            return kSuccess;
        }
        const Failure failure = count_text(tally, reinterpret_cast<const char *>(slot.bytes), slot.length, rule_);
        return failure.failed() ? failure : slot.after;
    }

    // Counts piece `p` straight into the target.
    Failure count_piece_into_target(long long p, const Slot &slot) {
        Tally tally(target_);
        tally.index().among_threads();
        const Failure started = tally.start();
        return started.failed() ? started : count_piece(p, slot, tally);
    }

    // Merges the counted piece `p` into the target; the call's failure, if
    // it ends here.
    Failure merge_piece(long long p, const Slot &slot) {
        if (slot.numbered) {
            const Failure merged = merge_->add(slot.piece);
            if (!merged.failed()) {
                return slot.failure;
            }
        }
        // The merge changed nothing (it found no room, or a count went past
        // INT_MAX), or the piece could not be numbered: it is counted again
        // straight into the target, which stops at the very token that
        // fails, if any does.
        Failure failure = count_piece_into_target(p, slot);
        if (!failure.failed()) {
            failure = merge_->renumber();
        }
        return failure;
    }

    // Merges, in order, the pieces that are done; one thread at a time.
    // Called with the mutex held.
    void merge_ready() {
        if (merging_) {
            return;
        }
        merging_ = true;
        while (!stop_ && merged_ < claimed_ && ring_[merged_ % window_].done) {
            const long long p = merged_;
            Slot &slot = ring_[p % window_];
            pthread_mutex_unlock(&mutex_);
            const Failure failure = merge_piece(p, slot);
            if (files_ != nullptr) {
                files_->close_ranges_of(static_cast<std::size_t>(p));
            }
            clear(slot, stream_ != nullptr);
            // The records go with the merge: a piece's are needed only until
            // then, and the threads at work fill others meanwhile.
            release_piece(slot.piece);
            pthread_mutex_lock(&mutex_);
            ++merged_;
            if (failure.failed()) {
                failure_ = failure;
                stop_ = true;
                pthread_cond_broadcast(&work_);
            }
            // A slot of the ring is free again: one more piece may be
            // claimed, or read.
            pthread_cond_signal(&work_);
            pthread_cond_broadcast(&progressed_);
        }
        merging_ = false;
    }

    void work() {
        PieceTally own(merge_->words());
        NumberingScratch scratch;
        scratch.first_shard = workers_seen_.fetch_add(37);
        pthread_mutex_lock(&mutex_);
        while (!stop_) {
            if (progress_.interrupted()) {
                failure_ = interrupted_failure();
                stop_ = true;
                pthread_cond_broadcast(&work_);
                pthread_cond_broadcast(&progressed_);
                break;
            }
            if (claimed_ < produced_ && claimed_ < merged_ + static_cast<long long>(window_)) {
                const long long p = claimed_++;
                if (claimed_ == pieces_) {
                    pthread_cond_broadcast(&work_);  // the others may go
                }
                if (files_ != nullptr) {
                    files_->open_ranges_of(static_cast<std::size_t>(p));
                }
                Slot &slot = ring_[p % window_];
                pthread_mutex_unlock(&mutex_);
                Tally *tally = own.next(expected_words_.load());
                slot.failure = tally != nullptr ? count_piece(p, slot, *tally) : memory_failure();
                slot.numbered = tally != nullptr && own.finish(slot.failure.failed(), scratch, slot.piece);
                // Pieces of one input hold about as many words: a new
                // index starts at that size.
                if (slot.piece.count > expected_words_.load()) {
                    expected_words_.store(slot.piece.count);
                }
                pthread_mutex_lock(&mutex_);
                slot.done = true;
                merge_ready();
                continue;
            }
            if (pieces_ >= 0 && claimed_ == pieces_) {
                break;
            }
            pthread_cond_wait(&work_, &mutex_);
        }
        pthread_mutex_unlock(&mutex_);
    }

    FrequencyCounter *target_;
    const std::size_t window_;
    Progress &progress_;
    // The pieces of a stream end after ASCII whitespace, which ends a token
    // in the Unicode mode too, and no separator holds an ASCII byte.
    const WordRule rule_;
    const bool decompress_;
    unsigned decode_threads_ = 1;  // that the frames of a zstd stream are decoded on
    const FilePlan *files_ = nullptr;
    std::FILE *stream_ = nullptr;
    const char *stream_name_ = nullptr;
    Slot *ring_ = nullptr;  // piece p is in slot p % window_
    NumberedMerge *merge_ = nullptr;
    pthread_t *threads_ = nullptr;
    unsigned thread_count_ = 0;
    std::atomic<std::size_t> expected_words_{0};  // the most records a piece has had
    std::atomic<std::size_t> workers_seen_{0};    // spreads the threads' first shards

    pthread_mutex_t mutex_;
    // Threads wait for as little as they need: a counting thread for a
    // piece to claim (each new piece or free slot wakes one), the reader
    // and the end of the call for a merge.
    pthread_cond_t work_;
    pthread_cond_t progressed_;
    // Guarded by the mutex:
    long long pieces_ = -1;  // -1 until the end of a stream is known
    long long produced_ = 0;
    long long claimed_ = 0;
    long long merged_ = 0;
    bool merging_ = false;
    bool stop_ = false;
    Failure failure_ = kSuccess;
};

// Reads a stream into pieces of whole tokens: each piece ends after its
// last whitespace byte, and the rest goes to the start of the next. A token
// longer than a piece keeps only its first 99 bytes, which are all that
// count, while the rest of it is skipped. With the word-boundary rule a
// piece ends after its last line feed, and one that holds none grows until
// it does, or the stream ends, so that no line is ever cut. The stream is read as the
// one-thread reader reads it (StreamSource): what is there, from input
// that may trickle while someone watches the progress; with `decompress`,
// a compressed stream is decoded on this thread and its text cut into
// pieces.
class PieceReader {
public:
    PieceReader(std::FILE *file, const char *name, Progress &progress, WordRule rule, bool decompress,
                unsigned decode_threads)
        : rule_(rule),
          kept_(kept_token_bytes(rule)),
          name_(name),
          seen_{&progress},
          source_(file, progress.watched() ? &StreamProgress::on_total : nullptr, &seen_, false, nullptr, decompress,
                  decode_threads) {}
    ~PieceReader() {
        release(next_);
        release(spare_);
    }
    PieceReader(const PieceReader &) = delete;
    PieceReader &operator=(const PieceReader &) = delete;

    // Fills the next piece: its bytes (null when there was no memory) and
    // what ended the stream after them; true when it is the last.
    bool next(Slot &slot);

private:
    const WordRule rule_;
    const std::size_t kept_;  // the bytes of a token that the tokenizer keeps
    const char *name_;
    StreamProgress seen_;
    StreamSource source_;
    unsigned char *next_ = nullptr;   // the next piece's buffer, with the carried bytes
    std::size_t next_capacity_ = 0;   // its size
    unsigned char *spare_ = nullptr;  // a buffer of kStreamPieceBytes to fill after it
    std::size_t carried_ = 0;
    bool started_ = false;
    bool skipping_ = false;  // next_ holds the first kept_ bytes of a token still being read
    std::size_t held_ = 0;   // bytes at the end of the piece that may begin a separator, while skipping
};

bool PieceReader::next(Slot &slot) {
    // A buffer that the slot's last piece left is the next one's.
    if (slot.bytes != nullptr) {
        release(spare_);
        spare_ = slot.capacity == kStreamPieceBytes ? slot.bytes : nullptr;
        if (spare_ == nullptr) {
            release(slot.bytes);  // grown for a long line
        }
        slot.bytes = nullptr;
    }
    if (!started_) {
        started_ = true;
        next_ = static_cast<unsigned char *>(allocate(kStreamPieceBytes));
        next_capacity_ = kStreamPieceBytes;
    }
    if (next_ == nullptr) {
        slot.after = memory_failure();
        return true;
    }
    unsigned char *buf = next_;
    std::size_t capacity = next_capacity_;
    slot.capacity = capacity;
    std::size_t len = carried_;
    for (;;) {
        const std::size_t room = capacity - len;
        const std::size_t want = room < kBlockBytes ? room : kBlockBytes;
        const std::size_t got = source_.read(buf + len, want);
        if (skipping_) {
            // The bytes held from the read before are looked at again.
            const std::size_t end = len + got;
            len -= held_;
            const std::size_t k = first_space(rule_, buf, len, end, held_);
            skipping_ = k == end;
            const std::size_t from = k == end ? end - held_ : k;
            std::memmove(buf + len, buf + from, end - from);
            len += end - from;
        } else {
            len += got;
        }
        if (source_.ended()) {
            if (source_.failed()) {
                // The token that the error cut short is not counted.
                len = last_cut(rule_, buf, len);
                if (skipping_) {
                    len = 0;
                }
                slot.after = source_.failure(name_);
            }
            slot.bytes = buf;
            slot.length = len;
            next_ = nullptr;
            return true;
        }
        if (len < capacity) {
            continue;
        }
        const std::size_t cut = last_cut(rule_, buf, len);
        if (cut == 0 && rule_ == WordRule::kBoundaries) {
            // A line longer than the piece: the piece grows.
            void *grown = reallocate(buf, capacity * 2);
            if (grown == nullptr) {
                slot.after = memory_failure();  // no line of the piece is whole
                slot.bytes = buf;
                slot.length = 0;
                next_ = nullptr;
                return true;
            }
            buf = static_cast<unsigned char *>(grown);
            capacity *= 2;
            slot.capacity = capacity;
            continue;
        }
        if (cut == 0) {
            // One token fills the piece: its head is kept, the rest skipped.
            skipping_ = true;
            held_ = 0;
            len = kept_;
            continue;
        }
        // What follows the last line feed of a grown piece may not fit a
        // piece of the usual size.
        const std::size_t rest = len - cut;
        next_capacity_ = rest < kStreamPieceBytes ? kStreamPieceBytes : capacity;
        if (next_capacity_ == kStreamPieceBytes && spare_ != nullptr) {
            next_ = spare_;
        } else {
            next_ = static_cast<unsigned char *>(allocate(next_capacity_));
            release(spare_);
        }
        spare_ = nullptr;
        if (next_ == nullptr) {
            // The tokens before the cut are whole; the next one has no room.
            slot.after = memory_failure();
            slot.bytes = buf;
            slot.length = cut;
            return true;
        }
        carried_ = len - cut;
        std::memcpy(next_, buf + cut, carried_);
        slot.bytes = buf;
        slot.length = cut;
        return false;
    }
}

void Driver::read_stream(unsigned decode_threads) {
    decode_threads_ = decode_threads;
    PieceReader reader(stream_, stream_name_, progress_, rule_, decompress_, decode_threads_);
    for (bool last = false; !last;) {
        pthread_mutex_lock(&mutex_);
        while (!stop_ && produced_ >= merged_ + static_cast<long long>(window_)) {
            pthread_cond_wait(&progressed_, &mutex_);
        }
        if (stop_) {
            pthread_mutex_unlock(&mutex_);
            return;
        }
        Slot &slot = ring_[produced_ % window_];
        pthread_mutex_unlock(&mutex_);
        last = reader.next(slot);
        pthread_mutex_lock(&mutex_);
        ++produced_;
        if (last) {
            pieces_ = produced_;
            pthread_cond_broadcast(&work_);  // those with nothing to claim may go
        } else {
            pthread_cond_signal(&work_);
        }
        pthread_mutex_unlock(&mutex_);
    }
}

// Pieces [first, end) of the files counted by the Driver, in order, on
// `workers` threads, each piece merged by number as soon as those before
// it are: the count that keeps the tokens before a failure at any point.
Failure count_pieces_in_order(FrequencyCounter *counter, const FilePlan &plan, std::size_t first, std::size_t end,
                              unsigned workers, Progress &progress, WordRule rule, bool decompress) {
    if (first == end) {
        return kSuccess;
    }
    // A piece's table waits in the ring only until the merge takes it. Half
    // as many slots again as threads let the others go on past a slow
    // piece, which holds up the merge of those after it; each slot more
    // may hold a table.
    Driver driver(counter, static_cast<std::size_t>(workers) + workers / 2 + 2, progress, rule, decompress);
    const Failure started = driver.start(&plan, nullptr, nullptr);
    if (started.failed()) {
        return started;
    }
    plan.open_ranges_at(first);
    driver.set_pieces(static_cast<long long>(first), static_cast<long long>(end));
    (void)driver.start_threads(workers - 1);
    return driver.finish(true);
}

// A thread of OwnCount, and its table: the records of all the pieces that
// it counts, and which piece appended which records.
struct OwnWorker {
    FrequencyCounter table{};
    WordArena arena;  // the records' copies of their words, but for those it found no memory for
    Tally *tally = nullptr;
    int *totals = nullptr;  // per record: its count in the pieces counted in full
    std::size_t totals_room = 0;
    std::uint32_t *pieces = nullptr;
    std::uint32_t *firsts = nullptr;
    std::size_t piece_count = 0;
    std::size_t piece_room = 0;
    OwnTable merged{};  // the table as merge_own_tables takes it, once made
    // The index counts the current piece alone (the others' counts are in
    // the totals), so that a failure leaves in the table the piece's tokens
    // before it.
    bool alone = true;

    OwnWorker() { init_frequency_counter(&table); }
    ~OwnWorker() {
        release_own_table(merged);
        drop_tally();
        const auto records = static_cast<std::size_t>(table.count);
        const std::size_t lent = records < arena.first_own() ? records : arena.first_own();
        for (std::size_t r = 0; r < lent; ++r) {
            table.words[r].word = nullptr;  // the arena's
        }
        cleanup_frequency_counter(&table);
        release(totals);
        release(pieces);
        release(firsts);
    }
    OwnWorker(const OwnWorker &) = delete;
    OwnWorker &operator=(const OwnWorker &) = delete;

    // The index goes; the records hold the counts it kept.
    void drop_tally() {
        if (tally != nullptr) {
            tally->~Tally();
            release(tally);
            tally = nullptr;
        }
    }
    bool start_tally() {
        void *room = allocate(sizeof(Tally));
        if (room == nullptr) {
            return false;
        }
        tally = new (room) Tally(&table);
        tally->index().among_threads();
        if (tally->start().failed()) {
            drop_tally();
            return false;
        }
        tally->index().lend_from(arena.lender());
        return true;
    }
    // Piece p is next, its records from the table's end on; false for memory.
    bool begin_piece(std::size_t p) {
        if (piece_count == piece_room) {
            const std::size_t room = piece_room < 16 ? 16 : 2 * piece_room;
            auto *grown_pieces = static_cast<std::uint32_t *>(reallocate(pieces, room * sizeof(std::uint32_t)));
            if (grown_pieces == nullptr) {
                return false;
            }
            pieces = grown_pieces;
            auto *grown_firsts = static_cast<std::uint32_t *>(reallocate(firsts, room * sizeof(std::uint32_t)));
            if (grown_firsts == nullptr) {
                return false;
            }
            firsts = grown_firsts;
            piece_room = room;
        }
        pieces[piece_count] = static_cast<std::uint32_t>(p);
        firsts[piece_count] = static_cast<std::uint32_t>(table.count);
        ++piece_count;
        return true;
    }
    // After a piece of about `piece_bytes` counted in full: its counts,
    // which the records now hold, added to the totals, so that the index
    // counts the next piece alone. Memory (false) leaves the piece's counts
    // in the records; a total past INT_MAX (`overflow`) leaves nothing
    // worth keeping. Taking the counts walks every slot of the index, a
    // few for each record, while a piece's count costs a few nanoseconds a
    // byte: once the records pass a sixteenth of a piece's bytes, the index
    // counts on over the pieces instead (a failure then counts again in
    // order), as the walks would soon cost more than the pieces' count.
    bool add_piece(unsigned long long piece_bytes, bool &overflow) {
        if (!alone || 16ULL * static_cast<unsigned long long>(table.count) > piece_bytes) {
            alone = false;
            return true;
        }
        tally->take_counts();
        const auto records = static_cast<std::size_t>(table.count);
        if (records > totals_room) {
            std::size_t room = totals_room < 1024 ? 1024 : 2 * totals_room;
            room = room < records ? records : room;
            auto *grown = static_cast<int *>(reallocate(totals, room * sizeof(int)));
            if (grown == nullptr) {
                return false;
            }
            std::memset(grown + totals_room, 0, (room - totals_room) * sizeof(int));
            totals = grown;
            totals_room = room;
        }
        for (std::size_t r = 0; r < records; ++r) {
            const int added = table.words[r].frequency;
            if (totals[r] > INT_MAX - added) {
                overflow = true;
                return false;
            }
            totals[r] += added;
        }
        return true;
    }
    // The table as merge_own_tables takes it, each record with its total,
    // into `merged`; fails for memory, or for a total past INT_MAX.
    Failure finish() {
        drop_tally();  // the counts since the last piece's go to the records
        const auto records = static_cast<std::size_t>(table.count);
        for (std::size_t r = 0; r < records && r < totals_room; ++r) {
            if (table.words[r].frequency > INT_MAX - totals[r]) {
                return overflow_failure();
            }
            table.words[r].frequency += totals[r];
        }
        release(totals);
        totals = nullptr;
        totals_room = 0;
        merged = OwnTable{&table, pieces, firsts, piece_count, nullptr, nullptr, nullptr, nullptr};
        return sort_own_table(merged);
    }
};

// The files counted by threads that each keep one table for all the pieces
// they count, merged at the end by hash ranges (merge_own_tables): no
// thread waits for another while they count. Should a piece fail, the
// tables go, and the pieces before it are counted again in order
// (count_pieces_in_order), the failing piece's tokens before its failure
// taken from its thread's table: so the table holds the tokens before the
// failing one, as the in-order count leaves it.
class OwnCount {
public:
    OwnCount(FrequencyCounter *target, const FilePlan &plan, unsigned workers, Progress &progress, WordRule rule,
             bool decompress)
        : target_(target), plan_(plan), workers_(workers), progress_(progress), rule_(rule), decompress_(decompress) {
        pthread_mutex_init(&mutex_, nullptr);
    }
    ~OwnCount() {
        if (own_ != nullptr) {
            for (unsigned w = 0; w < workers_; ++w) {
                own_[w].~OwnWorker();
            }
        }
        release(own_);
        release(ranges_left_);
        pthread_mutex_destroy(&mutex_);
    }
    OwnCount(const OwnCount &) = delete;
    OwnCount &operator=(const OwnCount &) = delete;

    Failure run();

private:
    static void *thread_main(void *self) {
        auto *count = static_cast<OwnCount *>(self);
        count->work(count->own_[count->started_.fetch_add(1)]);
        return nullptr;
    }
    void work(OwnWorker &own);
    Failure count_piece(std::size_t p, Tally &tally) const {
        for (std::size_t u = plan_.piece_starts[p]; u < plan_.piece_starts[p + 1]; ++u) {
            const Unit &unit = plan_.units[u];
            const Failure failure = count_unit(tally, plan_.names[unit.file], unit, plan_.open_files[unit.file],
                                               progress_, rule_, decompress_);
            if (failure.failed()) {
                return failure;
            }
        }
        return kSuccess;
    }
    // After piece p was counted: the files whose ranges are all counted.
    void close_counted(std::size_t p) const {
        for (std::size_t u = plan_.piece_starts[p]; u < plan_.piece_starts[p + 1]; ++u) {
            const Unit &unit = plan_.units[u];
            if (!unit.whole && __atomic_sub_fetch(&ranges_left_[unit.file], 1, __ATOMIC_ACQ_REL) == 0) {
                plan_.close_file(unit.file);
            }
        }
    }
    // Piece p failed; `partial`, when not null, holds in its records' counts
    // the piece's tokens before the failure. Kept if no piece before it
    // failed; every thread stops.
    // With `again`, the whole input is counted again in order instead.
    void fail(std::size_t p, const Failure &failure, const OwnWorker *partial, bool again = false) {
        pthread_mutex_lock(&mutex_);
        if (p < failed_piece_) {
            failed_piece_ = p;
            failure_ = failure;
            partial_ = partial;
            count_again_ = again;
        }
        stop_ = true;
        pthread_mutex_unlock(&mutex_);
    }
    Failure after_failure();
    // The merge found no memory for the copy of `failed.word`.
    Failure fail_at_word(const FailedWord &failed);
    static void drop_worker(void *worker) {
        auto *own = static_cast<OwnWorker *>(worker);
        own->~OwnWorker();
        new (own) OwnWorker();
    }
    // The workers' tables go, but for that of `keep`.
    void reset_workers(const OwnWorker *keep) {
        for (unsigned w = 0; w < workers_; ++w) {
            if (&own_[w] != keep) {
                own_[w].~OwnWorker();
                new (&own_[w]) OwnWorker();
            }
        }
    }

    FrequencyCounter *target_;
    const FilePlan &plan_;
    const unsigned workers_;
    Progress &progress_;
    const WordRule rule_;
    const bool decompress_;
    OwnWorker *own_ = nullptr;
    std::size_t *ranges_left_ = nullptr;  // per file: its ranges not counted yet
    std::atomic<unsigned> started_{1};    // own_[0] is the calling thread's

    pthread_mutex_t mutex_;
    // Guarded by the mutex:
    std::size_t next_ = 0;  // the next piece to claim
    bool stop_ = false;
    bool interrupted_ = false;
    std::size_t failed_piece_ = ~std::size_t{0};
    Failure failure_ = kSuccess;
    const OwnWorker *partial_ = nullptr;
    bool count_again_ = false;
    bool unready_ = false;  // a table could not be made ready to merge
};

void OwnCount::work(OwnWorker &own) {
    for (;;) {
        pthread_mutex_lock(&mutex_);
        if (!stop_ && progress_.interrupted()) {
            interrupted_ = true;
            stop_ = true;
        }
        if (stop_ || next_ == plan_.piece_count) {
            const bool stopped = stop_;
            pthread_mutex_unlock(&mutex_);
            // Done: the table is made ready to merge while others still count.
            if (!stopped && own.piece_count > 0 && own.finish().failed()) {
                pthread_mutex_lock(&mutex_);
                unready_ = true;
                pthread_mutex_unlock(&mutex_);
            }
            return;
        }
        const std::size_t p = next_++;
        plan_.open_ranges_of(p);
        pthread_mutex_unlock(&mutex_);
        if ((own.tally == nullptr && !own.start_tally()) || !own.begin_piece(p)) {
            fail(p, memory_failure(), nullptr);  // before the piece's first token
            return;
        }
        const Failure failure = count_piece(p, *own.tally);
        if (failure.failed()) {
            own.drop_tally();  // its counts since the last piece go to the records
            // Without the piece's tokens alone, the count in order finds the
            // failure again, or none.
            fail(p, failure, own.alone ? &own : nullptr, !own.alone);
            return;
        }
        bool overflow = false;
        if (!own.add_piece(plan_.piece_bytes, overflow)) {
            // The piece counted in full: its failure is that of the next token.
            // A total past INT_MAX is found again by the count in order, at
            // its very token.
            fail(p, overflow ? overflow_failure() : memory_failure(), overflow ? nullptr : &own, overflow);
            return;
        }
        close_counted(p);
    }
}

Failure OwnCount::run() {
    own_ = static_cast<OwnWorker *>(allocate(workers_ * sizeof(OwnWorker)));
    ranges_left_ = static_cast<std::size_t *>(allocate_zeroed(plan_.file_count * sizeof(std::size_t)));
    if (own_ == nullptr || ranges_left_ == nullptr) {
        release(own_);
        own_ = nullptr;
        return memory_failure();
    }
    for (unsigned w = 0; w < workers_; ++w) {
        new (&own_[w]) OwnWorker();
    }
    for (std::size_t u = 0; u < plan_.unit_count; ++u) {
        ranges_left_[plan_.units[u].file] += plan_.units[u].whole ? 0 : 1;
    }
    auto *threads = static_cast<pthread_t *>(allocate(workers_ * sizeof(pthread_t)));
    unsigned started = 0;
    while (threads != nullptr && started + 1 < workers_ &&
           pthread_create(&threads[started], nullptr, &OwnCount::thread_main, this) == 0) {
        ++started;
    }
    work(own_[0]);
    for (unsigned i = 0; i < started; ++i) {
        pthread_join(threads[i], nullptr);
    }
    release(threads);
    if (interrupted_) {
        return interrupted_failure();  // the table as it was: the tokens before the first
    }
    if (failed_piece_ != ~std::size_t{0}) {
        return after_failure();
    }
    auto *tables = unready_ ? nullptr : static_cast<OwnTable *>(allocate(workers_ * sizeof(OwnTable)));
    std::size_t count = 0;
    for (unsigned w = 0; tables != nullptr && w < workers_; ++w) {
        if (own_[w].piece_count > 0) {
            // The merge takes the table's records by range, and drops the
            // table once it is merged.
            tables[count] = own_[w].merged;
            tables[count].done = &OwnCount::drop_worker;
            tables[count].context = &own_[w];
            ++count;
            own_[w].merged.items = nullptr;
            own_[w].merged.starts = nullptr;
        }
    }
    FailedWord failed{plan_.piece_count, nullptr};
    const bool merged =
        tables != nullptr && !merge_own_tables(target_, tables, count, plan_.piece_count, workers_, &failed).failed();
    release(tables);
    if (merged) {
        return kSuccess;
    }
    // The target is as it was.
    plan_.close_all();
    progress_.restart();
    if (failed.word == nullptr) {
        // No memory to merge: the count in order does it all again.
        reset_workers(nullptr);
        return count_pieces_in_order(target_, plan_, 0, plan_.piece_count, workers_, progress_, rule_, decompress_);
    }
    return fail_at_word(failed);
}

Failure OwnCount::fail_at_word(const FailedWord &failed) {
    // As the count in order would: the pieces before the word's, then its
    // piece up to the word, whose copy is refused.
    char word[kMaxWordBytes + 1];
    std::memcpy(word, failed.word, std::strlen(failed.word) + 1);
    reset_workers(nullptr);
    const Failure before =
        count_pieces_in_order(target_, plan_, 0, failed.piece, workers_, progress_, rule_, decompress_);
    if (before.failed()) {
        return before;
    }
    struct Refusal {
        const char *word;
        static const char *lend(void *self, WordView seen, const WordKey & /*key*/, std::size_t /*record*/) {
            const char *word = static_cast<Refusal *>(self)->word;
            return std::strlen(word) == seen.len && std::memcmp(word, seen.bytes, seen.len) == 0 ? WordLender::refused()
                                                                                                 : nullptr;
        }
    } refusal{word};
    const WordLender lender{&Refusal::lend, nullptr, &refusal};
    Failure failure = kSuccess;
    {
        Tally tally(target_);
        tally.index().among_threads();
        failure = tally.start();
        if (!failure.failed()) {
            tally.index().lend_from(&lender);
            plan_.open_ranges_at(failed.piece);
            plan_.open_ranges_of(failed.piece);
            failure = count_piece(failed.piece, tally);
        }
    }
    plan_.close_all();
    if (failure.failed()) {
        return failure;
    }
    // The word did not come again: the rest is counted in order.
    return count_pieces_in_order(target_, plan_, failed.piece + 1, plan_.piece_count, workers_, progress_, rule_,
                                 decompress_);
}

Failure OwnCount::after_failure() {
    plan_.close_all();
    progress_.restart();
    const std::size_t p = failed_piece_;
    reset_workers(partial_);
    if (count_again_) {
        return count_pieces_in_order(target_, plan_, 0, plan_.piece_count, workers_, progress_, rule_, decompress_);
    }
    const Failure before = count_pieces_in_order(target_, plan_, 0, p, workers_, progress_, rule_, decompress_);
    if (before.failed() || partial_ == nullptr) {
        return before.failed() ? before : failure_;
    }
    // The failing piece's own tokens: the words new to the target are those
    // that the piece appended, in its order.
    const FrequencyCounter &table = partial_->table;
    FrequencyCounter counted{};
    counted.words = static_cast<WordFrequency *>(
        allocate((table.count > 0 ? static_cast<std::size_t>(table.count) : 1) * sizeof(WordFrequency)));
    Failure merged = memory_failure();
    if (counted.words != nullptr) {
        for (int r = 0; r < table.count; ++r) {
            if (table.words[r].frequency > 0) {
                counted.words[counted.count++] = table.words[r];
            }
        }
        merged = merge_tables(target_, &counted);
        release(counted.words);
    }
    if (!merged.failed()) {
        return failure_;
    }
    // As the in-order count does with a piece it cannot merge: the piece is
    // counted again, straight into the target, and so are those after it.
    plan_.close_all();
    return count_pieces_in_order(target_, plan_, p, plan_.piece_count, workers_, progress_, rule_, decompress_);
}

// Counts the files one after another on this thread, as cf_count_file
// does, with the progress of all of them. One tally serves them all: a
// count of its own for each file would index the table's records again,
// a cost that grows with the words of all the files before it.
Failure count_files_here(FrequencyCounter *counter, const char *const *filenames, std::size_t file_count,
                         Progress &progress, WordRule rule, bool decompress) {
    if (file_count == 0) {
        return kSuccess;  // the table is left as it is, its array too
    }
    Tally tally(counter);
    const Failure started = tally.start();
    if (started.failed()) {
        return started;
    }
    for (std::size_t i = 0; i < file_count; ++i) {
        const Failure failure = count_whole_file<Tally &>(tally, filenames[i], progress, rule, decompress);
        if (failure.failed()) {
            return of_input(failure, i);
        }
    }
    return kSuccess;
}

}  // namespace

unsigned thread_count(unsigned requested) {
    if (requested == 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        requested = online > 0 ? static_cast<unsigned>(online < kMaxThreads ? online : kMaxThreads) : 1;
    }
    return requested < kMaxThreads ? requested : kMaxThreads;
}

namespace {

Failure read_compressed_file(FrequencyCounter *counter, const char *filename, unsigned threads, Progress &progress,
                             WordRule rule);

// The files on `threads` threads (more than one), once cut into pieces.
Failure count_files_on_threads(FrequencyCounter *counter, const char *const *filenames, std::size_t file_count,
                               unsigned threads, Progress &progress, WordRule rule, bool decompress) {
    if (decompress && file_count == 1 && compressed_file(filenames[0])) {
        return of_input(read_compressed_file(counter, filenames[0], threads, progress, rule), 0);
    }
    FilePlan plan;
    if (!plan.make(filenames, file_count, threads, decompress, min_piece_bytes(rule))) {
        return memory_failure();
    }
    if (plan.piece_count == 1) {
        return count_files_here(counter, filenames, file_count, progress, rule, decompress);
    }
    const unsigned workers = plan.piece_count < threads ? static_cast<unsigned>(plan.piece_count) : threads;
    OwnCount count(counter, plan, workers, progress, rule, decompress);
    return count.run();
}

// A pipe's buffer of 64 KiB has the reader and the writer take turns at
// every 64 KiB; the threads count faster than that. Grown to 1 MiB where the
// system allows it (never shrunk), it doubles what a pipe delivers. A
// failure changes nothing.
void widen_pipe(std::FILE *file) {
#ifdef F_SETPIPE_SZ
    constexpr int kPipeBytes = 1 << 20;
    struct stat info {};
    const int fd = fileno(file);
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) && fcntl(fd, F_GETPIPE_SZ) < kPipeBytes) {
        (void)fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
    }
#else
    (void)file;
#endif
}

// The stream on `threads` threads besides this one; kNoThreads when none
// could be started.
Failure read_stream_for_threads(FrequencyCounter *counter, std::FILE *file, const char *name, unsigned threads,
                                Progress &progress, WordRule rule, bool decompress, unsigned decode_threads = 1) {
    Driver driver(counter, static_cast<std::size_t>(threads) + 2, progress, rule, decompress);
    const Failure started = driver.start(nullptr, file, name);
    if (started.failed()) {
        return started;
    }
    if (driver.start_threads(threads) == 0) {
        return kNoThreads;
    }
    widen_pipe(file);
    driver.read_stream(decode_threads);
    return driver.finish(false);
}

// A compressed file alone: this thread decodes it, `threads` others count
// the pieces of its text, but no more than keep up with one decoder (each
// counts about a third of what igzip or zstd decode in the time): more
// would only take the processors that the decoder needs. The independent
// frames of a zstd file, and the blocks of an xz file, are decoded on
// threads of their own: then half the threads count, and the rest decode.
Failure read_compressed_file(FrequencyCounter *counter, const char *filename, unsigned threads, Progress &progress,
                             WordRule rule) {
    unsigned decode_threads = 1;
    const Compression format = file_compression(filename);
    if ((format == Compression::kZstd || format == Compression::kXz) && threads > kCompressedStreamThreads) {
        const unsigned half = threads / 2;
        const unsigned counting = half > kCompressedStreamThreads ? half : kCompressedStreamThreads;
        decode_threads = threads - counting;
        threads = counting;
    } else {
        threads = threads < kCompressedStreamThreads ? threads : kCompressedStreamThreads;
    }
    std::FILE *file = std::fopen(filename, "r");
    if (file == nullptr) {
        return open_failure(errno, filename);
    }
    Failure failure = read_stream_for_threads(counter, file, filename, threads, progress, rule, true, decode_threads);
    if (failure.status == kNoThreads.status && failure.format == nullptr) {
        failure = count_whole_file<FrequencyCounter *>(counter, filename, progress, rule, true);
    }
    (void)std::fclose(file);
    return failure;
}

}  // namespace

Failure count_files(FrequencyCounter *counter, const char *const *filenames, std::size_t file_count, unsigned threads,
                    cf_progress_fn progress_fn, void *context, WordRule rule, Interrupt *interrupt, bool decompress) {
    threads = thread_count(threads);
    Progress progress(progress_fn, context, interrupt);
    const Failure failure =
        threads == 1 || file_count == 0
            ? count_files_here(counter, filenames, file_count, progress, rule, decompress)
            : count_files_on_threads(counter, filenames, file_count, threads, progress, rule, decompress);
    progress.finish();
    return failure;
}

Failure count_stream_on_threads(FrequencyCounter *counter, std::FILE *file, const char *name, unsigned threads,
                                cf_progress_fn progress_fn, void *context, WordRule rule, bool decompress) {
    threads = thread_count(threads);
    TokenHooks hooks;
    hooks.rule = rule;
    hooks.decompress = decompress;
    if (threads == 1) {
        return count_stream(counter, file, name, progress_fn, context, hooks);
    }
    Progress progress(progress_fn, context);
    // The format shows only as the stream is read: should it be zstd frames
    // or xz blocks, they are decoded on as many threads as a file's would
    // be, beside the counting threads (which wait when the text is slow).
    const unsigned half = threads / 2 > kCompressedStreamThreads ? threads / 2 : kCompressedStreamThreads;
    const unsigned decode_threads = decompress && threads > kCompressedStreamThreads ? threads - half : 1;
    const Failure failure =
        read_stream_for_threads(counter, file, name, threads, progress, rule, decompress, decode_threads);
    if (failure.status == kNoThreads.status && failure.format == nullptr) {
        // No thread to count on: this one reads and counts as ever.
        return count_stream(counter, file, name, progress_fn, context, hooks);
    }
    progress.finish();
    return failure;
}

}  // namespace cf
