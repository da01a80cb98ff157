// compt_frequence._native: the library's counting and filtering functions
// over Python objects, with the GIL released while they run.
#include <Python.h>
#include <pybind11/pybind11.h>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chunk_tally.h"
#include "compt_frequence.h"

namespace py = pybind11;

namespace {

// A C table that releases itself.
class Table {
public:
    Table() { init_frequency_counter(&counter_); }
    ~Table() { cf_release(&counter_); }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    FrequencyCounter *get() { return &counter_; }

private:
    FrequencyCounter counter_{};
};

// A file name as the C functions take it, from what open() takes (str,
// bytes or os.PathLike), and as open() names it in its exceptions (str or
// bytes).
class Path {
public:
    explicit Path(py::handle object) : object_(py::reinterpret_steal<py::object>(PyOS_FSPath(object.ptr()))) {
        PyObject *bytes = nullptr;
        if (!object_ || PyUnicode_FSConverter(object_.ptr(), &bytes) == 0) {
            throw py::error_already_set();
        }
        bytes_ = py::reinterpret_steal<py::bytes>(bytes);
    }
    const char *c_str() const { return PyBytes_AS_STRING(bytes_.ptr()); }
    py::handle object() const { return object_; }

private:
    py::object object_;
    py::bytes bytes_;
};

std::optional<Path> optional_path(py::handle object) {
    if (object.is_none()) {
        return std::nullopt;
    }
    return Path(object);
}

// Whether the count under way is to stop: set by the thread that watches
// it, read by the count's interrupt function on any of its threads.
struct Stop {
    std::atomic<bool> asked{false};
    static int interrupt(void *self) {
        return static_cast<Stop *>(self)->asked.load(std::memory_order_relaxed) ? 1 : 0;
    }
};

// The C counts that run, for the tests: none once a count is stopped.
std::atomic<long> running_counts{0};

// The thread that Python runs signal handlers on (threading.main_thread()).
unsigned long main_thread = 0;

// How text becomes words, as the package names the rules: "ascii" (the
// byte rule), "unicode" (the Unicode mode) or "boundaries" (word boundaries).
class Rule {
public:
    // A name, or (name, ngram_min, ngram_max, stop words as bytes) for
    // n-grams formed over the words left after those stop words.
    explicit Rule(py::handle rule) : Rule(rule_name(rule)) {
        if (py::isinstance<py::tuple>(rule)) {
            const auto parts = py::reinterpret_borrow<py::tuple>(rule);
            ngram_min_ = parts[1].cast<unsigned>();
            ngram_max_ = parts[2].cast<unsigned>();
            const py::iterable words = py::reinterpret_borrow<py::iterable>(parts[3]);
            std::transform(words.begin(), words.end(), std::back_inserter(stop_words_),
                           [](py::handle word) { return word.cast<std::string>(); });
        }
    }
    Rule(const Rule &) = delete;
    Rule &operator=(const Rule &) = delete;
    explicit Rule(const std::string &name) {
        if (name == "unicode") {
#ifdef CF_PY_HAVE_UNICODE
            flags_ = CF_UNICODE;
#else
            throw py::value_error("this build of compt_frequence has no Unicode mode");
#endif
        } else if (name == "boundaries") {
#ifdef CF_WORDS_BOUNDARIES
            words_ = CF_WORDS_BOUNDARIES;
#else
            throw py::value_error("this build of compt_frequence has no word-boundary rule");
#endif
        } else if (name != "ascii") {
            throw py::value_error("words must be 'ascii', 'unicode' or 'boundaries', not '" + name + "'");
        }
    }
    bool is_byte_rule() const { return flags_ == 0 && words_ == 0; }
    void apply(cf_options &options) const {
        options.flags = flags_;
#ifdef CF_WORDS_BOUNDARIES
        options.words = words_;
#endif
        options.ngram_min = ngram_min_;
        options.ngram_max = ngram_max_;
        if (!stop_words_.empty()) {
            // Records that point into stop_words_, which the library only reads.
            records_.clear();
            std::transform(stop_words_.begin(), stop_words_.end(), std::back_inserter(records_),
                           [](const std::string &word) {
                               return WordFrequency{const_cast<char *>(word.c_str()), 0};
                           });
            stop_table_ = FrequencyCounter{records_.data(), static_cast<int>(records_.size())};
            options.stop_words = &stop_table_;
        }
    }

private:
    static std::string rule_name(py::handle rule) {
        return py::isinstance<py::tuple>(rule) ? py::reinterpret_borrow<py::tuple>(rule)[0].cast<std::string>()
                                               : rule.cast<std::string>();
    }
    unsigned ngram_min_ = 1;
    unsigned ngram_max_ = 1;
    std::vector<std::string> stop_words_;
    mutable std::vector<WordFrequency> records_;
    mutable FrequencyCounter stop_table_{nullptr, 0};
    unsigned flags_ = 0;
    int words_ = 0;
};

// Options as the C functions take them, with the interrupt of `stop`.
cf_options options_for(const Rule &rule, unsigned threads, Stop *stop = nullptr) {
    cf_options options;
    cf_options_init(&options);
    rule.apply(options);
    options.threads = threads;
    if (stop != nullptr) {
        options.interrupt = &Stop::interrupt;
        options.interrupt_context = stop;
    }
    return options;
}

// The failure of a count that stopped between two C calls.
cf_status interrupted(cf_error *error) {
    error->status = CF_ERROR_INTERRUPTED;
    error->system_error = 0;
    error->message[0] = '\0';
    return CF_ERROR_INTERRUPTED;
}

// How often the waiting thread looks at Python's signals.
constexpr auto kWatchPeriod = std::chrono::milliseconds(50);

// Runs `work` (C work, without Python) on a thread of its own while this
// thread, which holds the GIL, waits and looks at Python's signals every
// kWatchPeriod, and asks `should_stop` (a callable, or None) too: a signal
// handler that raises (Ctrl-C's KeyboardInterrupt), or a true answer,
// sets stop.asked, for the work to stop. Returns once the work's thread
// is joined; raises the handler's exception, if any. The work's thread
// blocks all signals, so that they reach the threads that Python watches
// and never cut its reads short. Work known to be short, or on a thread
// that never sees a signal and with nothing to ask, runs here with the GIL
// released instead: a thread costs more.
template <class Work>
void run_watched(Stop &stop, py::handle should_stop, bool short_work, Work &&work) {
    if (short_work || (should_stop.is_none() && PyThread_get_thread_ident() != main_thread)) {
        const py::gil_scoped_release unlocked;
        ++running_counts;
        work();
        --running_counts;
        return;
    }
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread worker;
    try {
        worker = std::thread([&] {
            ++running_counts;
            work();
            --running_counts;
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
            ended.notify_one();
        });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    PyObject *type = nullptr;
    PyObject *value = nullptr;
    PyObject *traceback = nullptr;
    for (;;) {
        {
            const py::gil_scoped_release unlocked;
            std::unique_lock<std::mutex> lock(mutex);
            if (ended.wait_for(lock, kWatchPeriod, [&] { return done; })) {
                break;
            }
        }
        if (stop.asked.load()) {
            continue;
        }
        bool stopping = PyErr_CheckSignals() != 0;
        if (!stopping && !should_stop.is_none()) {
            PyObject *answer = PyObject_CallNoArgs(should_stop.ptr());
            stopping = answer == nullptr || PyObject_IsTrue(answer) != 0;
            Py_XDECREF(answer);
        }
        if (stopping) {
            if (PyErr_Occurred() != nullptr) {
                PyErr_Fetch(&type, &value, &traceback);
            }
            stop.asked.store(true);
        }
    }
    worker.join();
    if (type != nullptr) {
        PyErr_Restore(type, value, traceback);
        throw py::error_already_set();
    }
}

// Sets ValueError for compressed input that is truncated or corrupt: the
// library's reason ("gzip: unexpected end of data"), after the file's name
// unless the reason starts with it.
void corrupt_input(const cf_error &error, py::handle filename) {
    // The library's message, "Erreur : gzip: ..., dans le fichier F.",
    // holds the reason between its French prefix and the file's name.
    static constexpr char kPrefix[] = "Erreur : ";
    std::string message = error.message;
    if (message.compare(0, sizeof kPrefix - 1, kPrefix) == 0) {
        message.erase(0, sizeof kPrefix - 1);
        const std::size_t where = message.rfind(", dans l");
        if (where != std::string::npos) {
            message.erase(where);
        }
    }
    const char *reason = !message.empty() ? message.c_str() : cf_status_text(error.status);
    if (filename.is_none()) {
        PyErr_Format(PyExc_ValueError, "%s", reason);
        return;
    }
    const auto name = py::reinterpret_steal<py::object>(
        PyBytes_Check(filename.ptr()) != 0 ? PyUnicode_DecodeFSDefault(PyBytes_AS_STRING(filename.ptr()))
                                           : PyObject_Str(filename.ptr()));
    if (!name) {
        throw py::error_already_set();
    }
    Py_ssize_t length = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(name.ptr(), &length);  // null for a name with lone surrogates
    PyErr_Clear();
    const auto size = static_cast<std::size_t>(length);
    if (utf8 != nullptr && std::strncmp(reason, utf8, size) == 0 && reason[size] == ':') {
        PyErr_Format(PyExc_ValueError, "%s", reason);
    } else {
        PyErr_Format(PyExc_ValueError, "%U: %s", name.ptr(), reason);
    }
}

// Raises the Python exception for a failure of the C library: the OSError
// subclass of its errno, with the file name, for the file functions.
[[noreturn]] void raise_failure(const cf_error &error, py::handle filename) {
    switch (error.status) {
        case CF_ERROR_OPEN:
        case CF_ERROR_READ:
        case CF_ERROR_WRITE:
            errno = error.system_error != 0 ? error.system_error : EIO;
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
            break;
        case CF_ERROR_MEMORY:
            PyErr_NoMemory();
            break;
        case CF_ERROR_OVERFLOW:
            PyErr_Format(PyExc_OverflowError, "compt_frequence: %s", cf_status_text(error.status));
            break;
        case CF_ERROR_UNSUPPORTED:
            PyErr_Format(PyExc_ValueError, "compt_frequence: %s", cf_status_text(error.status));
            break;
        case CF_ERROR_INTERRUPTED:
            PyErr_Format(PyExc_RuntimeError, "compt_frequence: %s", cf_status_text(error.status));
            break;
        case CF_ERROR_CORRUPT:
            corrupt_input(error, filename);
            break;
        default:
            PyErr_Format(PyExc_SystemError, "compt_frequence: unexpected failure %d: %s",
                         static_cast<int>(error.status), error.message);
            break;
    }
    throw py::error_already_set();
}

// The words of the table with a count above 0, in table order, as a dict of
// str (UTF-8, undecodable bytes as lone surrogates) to int.
py::dict to_dict(const FrequencyCounter *counter) {
    py::dict result;
    for (int i = 0; i < counter->count; ++i) {
        const WordFrequency &record = counter->words[i];
        if (record.frequency == 0) {
            continue;
        }
        const auto word = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(record.word, static_cast<Py_ssize_t>(std::strlen(record.word)), "surrogateescape"));
        const auto count = py::reinterpret_steal<py::object>(PyLong_FromLong(record.frequency));
        if (!word || !count || PyDict_SetItem(result.ptr(), word.ptr(), count.ptr()) != 0) {
            throw py::error_already_set();
        }
    }
    return result;
}

// Zeroes in the table the words of the stop-word file, if any; to be called
// without the GIL.
cf_status filter(FrequencyCounter *counter, const std::optional<Path> &stop_words, const Rule &rule, cf_error *error) {
    if (!stop_words) {
        return CF_OK;
    }
#ifdef CF_PY_HAVE_UNICODE
    if (!rule.is_byte_rule()) {
        const cf_options options = options_for(rule, 1);
        return cf_filter_stop_words_ex(counter, stop_words->c_str(), &options, error);
    }
#else
    (void)rule;
#endif
    return cf_filter_stop_words(counter, stop_words->c_str(), error);
}

// Counts into a fresh table by count(table, stop, error), then zeroes the
// stop words, without the GIL and watched as run_watched watches; gives the
// dict, or raises the failure of either, naming the stop-word file or the
// file that failed_name(error) gives.
template <class Count, class Name>
py::dict count_and_filter(Count &&count, const std::optional<Path> &stop_words, const Rule &rule, Name &&failed_name,
                          py::handle should_stop = py::none(), bool short_work = false) {
    Table table;
    cf_error error{};
    cf_status status = CF_OK;
    bool counted = false;
    Stop stop;
    run_watched(stop, should_stop, short_work, [&] {
        status = count(table.get(), &stop, &error);
        counted = status == CF_OK;
        if (counted) {
            status = filter(table.get(), stop_words, rule, &error);
        }
    });
    if (status != CF_OK) {
        raise_failure(error, counted ? stop_words->object() : failed_name(error));
    }
    return to_dict(table.get());
}

// How far a count has got, told to a Python callable report(done, last)
// (None: not told). The library's progress function runs on the count's
// threads without the GIL, one call at a time; it takes the GIL for a call
// each time the bytes read have grown by kReportBytes since the last one,
// so that the count pays for few. end() makes the last call, with the
// bytes of the whole count. An exception that the callable raises stops
// the count and is raised in place of its failure.
class Report {
public:
    explicit Report(py::handle report) : report_(report) {}
    ~Report() {
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(traceback_);
    }
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;

    // Sets the progress function of `options`, to stop by `stop`.
    void attach(cf_options &options, Stop *stop) {
        if (!report_.is_none()) {
            stop_ = stop;
            options.progress = &Report::on_read;
            options.progress_context = this;
        }
    }
    // With the GIL, after the count: the last call, or the callable's
    // exception raised.
    void end() {
        stop_ = nullptr;  // the count's, gone with it
        raise_if_failed();
        if (!report_.is_none()) {
            call(done_, true);
            raise_if_failed();
        }
    }
    void raise_if_failed() {
        if (type_ != nullptr) {
            PyErr_Restore(type_, value_, traceback_);
            type_ = value_ = traceback_ = nullptr;
            throw py::error_already_set();
        }
    }

private:
    static constexpr unsigned long long kReportBytes = 4ULL << 20;

    static void on_read(void *self, unsigned long long bytes_read) {
        auto *report = static_cast<Report *>(self);
        report->done_ = bytes_read;
        if (report->type_ != nullptr || bytes_read < report->told_ + kReportBytes) {
            return;
        }
        report->told_ = bytes_read;
        const PyGILState_STATE state = PyGILState_Ensure();
        report->call(bytes_read, false);
        PyGILState_Release(state);
    }
    // With the GIL; keeps the exception, if any, and asks the count to stop.
    void call(unsigned long long done, bool last) {
        PyObject *result = PyObject_CallFunction(report_.ptr(), "KO", done, last ? Py_True : Py_False);
        if (result == nullptr) {
            PyErr_Fetch(&type_, &value_, &traceback_);
            if (stop_ != nullptr) {
                stop_->asked.store(true);
            }
        }
        Py_XDECREF(result);
    }

    py::handle report_;
    Stop *stop_ = nullptr;
    unsigned long long done_ = 0;
    unsigned long long told_ = 0;
    PyObject *type_ = nullptr;
    PyObject *value_ = nullptr;
    PyObject *traceback_ = nullptr;
};

// The dict of count(), a count told to `report`: raises the callable's
// exception, if it raised one, rather than the count's failure.
template <class Count>
py::dict reported(Report &report, Count &&count) {
    py::dict counts;
    try {
        counts = count();
    } catch (py::error_already_set &) {
        report.raise_if_failed();
        throw;
    }
    report.end();
    return counts;
}

py::dict count_file(py::handle filename, py::handle stop_words, py::handle words, py::handle should_stop,
                    bool decompress, py::handle progress) {
    const Path name(filename);
    const Rule rule(words);
    Report report(progress);
    return reported(report, [&] {
        return count_and_filter(
            [&](FrequencyCounter *table, Stop *stop, cf_error *error) {
                cf_options options = options_for(rule, 1, stop);
                options.decompress = decompress ? 1 : 0;
                report.attach(options, stop);
                const char *const names[] = {name.c_str()};
                return cf_count_files(table, names, 1, &options, error);
            },
            optional_path(stop_words), rule, [&](const cf_error &) { return name.object(); }, should_stop);
    });
}

// The bytes that a count of a range reads between two looks at whether to
// stop (cf_count_file_range does not look): ranges are counted in parts of
// this size, one after another into the same table.
constexpr unsigned long long kStopPartBytes = 32ULL << 20;
// Text and ranges of at most this size are counted without a watch.
constexpr unsigned long long kShortBytes = 1ULL << 20;

// The tokens that start in a byte range of the file: those of its parts,
// in order; the part that reaches the file's size as it was at the start
// takes the rest of the range.
py::dict count_range(py::handle filename, unsigned long long offset, unsigned long long length, py::handle words,
                     py::handle should_stop) {
    const Path name(filename);
    const Rule rule(words);
    return count_and_filter(
        [&](FrequencyCounter *table, Stop *stop, cf_error *error) {
            const cf_options options = options_for(rule, 1);
            const unsigned long long end = length > ULLONG_MAX - offset ? ULLONG_MAX : offset + length;
            struct stat info {};
            const unsigned long long size = stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0
                                                ? static_cast<unsigned long long>(info.st_size)
                                                : 0;
            unsigned long long start = offset;
            for (;;) {
                if (stop->asked.load()) {
                    return interrupted(error);
                }
                const bool last = start >= size || size - start <= kStopPartBytes || end - start <= kStopPartBytes;
                const unsigned long long part = last ? end - start : kStopPartBytes;
                const cf_status status = cf_count_file_range(table, name.c_str(), start, part, &options, error);
                if (status != CF_OK || last) {
                    return status;
                }
                start += part;
            }
        },
        std::nullopt, rule, [&](const cf_error &) { return name.object(); }, should_stop, length <= kShortBytes);
}

py::dict count_files(const py::list &filenames, unsigned threads, py::handle stop_words, py::handle words,
                     bool decompress, py::handle progress) {
    const std::vector<Path> names(filenames.begin(), filenames.end());
    const Rule rule(words);
    std::vector<const char *> c_names;
    c_names.reserve(names.size());
    std::transform(names.begin(), names.end(), std::back_inserter(c_names),
                   [](const Path &name) { return name.c_str(); });
    std::size_t failed = names.size();  // none, unless the library names one
    Report report(progress);
    return reported(report, [&] {
        return count_and_filter(
            [&](FrequencyCounter *table, Stop *stop, cf_error *error) {
                cf_options options = options_for(rule, threads, stop);
                options.failed_file = &failed;
                options.decompress = decompress ? 1 : 0;
                report.attach(options, stop);
                return cf_count_files(table, c_names.data(), c_names.size(), &options, error);
            },
            optional_path(stop_words), rule,
            [&](const cf_error &) { return failed < names.size() ? names[failed].object() : py::none(); });
    });
}

// A contiguous buffer of bytes, held while it is counted.
class Bytes {
public:
    explicit Bytes(py::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
    }
    ~Bytes() { PyBuffer_Release(&view_); }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    const char *data() const { return static_cast<const char *>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_{};
};

// Bytes in memory: any object with the buffer protocol, contiguous.
py::dict count_text(py::handle text, py::handle stop_words, py::handle words) {
    const Rule rule(words);
    const Bytes bytes(text);
    return count_and_filter(
        [&](FrequencyCounter *table, Stop *stop, cf_error *error) {
            const cf_options options = options_for(rule, 1, stop);
            return cf_count_text_ex(table, bytes.data(), bytes.size(), &options, error);
        },
        optional_path(stop_words), rule, [](const cf_error &) { return py::none(); }, py::none(),
        bytes.size() <= kShortBytes);
}

// The words of `words` (a list of str) that the stop-word file holds, in
// order; those that no table could hold (NUL, more than 99 bytes) never are.
py::list stop_words_among(py::handle filename, py::list words, const std::string &rule_name) {
    const Path name(filename);
    const Rule rule(rule_name);
    Table table;
    FrequencyCounter *counter = table.get();
    std::vector<py::handle> candidates;
    if (!words.empty()) {
        counter->words = static_cast<WordFrequency *>(std::calloc(words.size(), sizeof(WordFrequency)));
        if (counter->words == nullptr) {
            throw std::bad_alloc();
        }
    }
    for (const py::handle word : words) {
        const auto encoded =
            py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(word.ptr(), "utf-8", "surrogateescape"));
        if (!encoded) {
            throw py::error_already_set();
        }
        const char *bytes = PyBytes_AS_STRING(encoded.ptr());
        const auto length = static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr()));
        if (length > 99 || std::memchr(bytes, 0, length) != nullptr) {
            continue;
        }
        char *copy = static_cast<char *>(std::malloc(length + 1));
        if (copy == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(copy, bytes, length + 1);
        counter->words[counter->count++] = WordFrequency{copy, 1};
        candidates.push_back(word);
    }
    cf_error error{};
    cf_status status;
    {
        const py::gil_scoped_release unlocked;
        status = filter(counter, name, rule, &error);
    }
    if (status != CF_OK) {
        raise_failure(error, name.object());
    }
    py::list result;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (counter->words[i].frequency == 0) {
            result.append(candidates[i]);
        }
    }
    return result;
}

// Chunks of more than this are counted with the GIL released; shorter ones
// cost less than handing the GIL over.
constexpr std::size_t kFewBytes = 4096;

// compt_frequence.Tally's counting: chunks, or whole texts, into one table,
// exact across the chunks' edges (see chunk_tally.h). One thread at a time
// counts into it; others wait.
class StreamTally {
public:
    StreamTally(const std::string &words, std::size_t take_bytes) : rule_(words) {
        cf_error error{};
        tally_ = cf_python::ChunkTally::create(options_for(rule_, 1), &error);
        if (tally_ == nullptr) {
            raise_failure(error, py::none());
        }
        tally_->take_every(take_bytes);
    }
    ~StreamTally() { cf_python::ChunkTally::destroy(tally_); }
    StreamTally(const StreamTally &) = delete;
    StreamTally &operator=(const StreamTally &) = delete;

    void feed(py::handle chunk) {
        const Bytes bytes(chunk);
        run(bytes.size(), [&](cf_error *error) { return tally_->feed(bytes.data(), bytes.size(), error); });
    }

    // Each item (bytes, a buffer, or str as its UTF-8) a text of its own.
    void add_texts(py::iterable items) {
        for (const py::handle item : items) {
            py::object held = py::reinterpret_borrow<py::object>(item);
            if (PyUnicode_Check(item.ptr()) != 0) {
                held = py::reinterpret_steal<py::object>(
                    PyUnicode_AsEncodedString(item.ptr(), "utf-8", "surrogateescape"));
                if (!held) {
                    throw py::error_already_set();
                }
            } else if (PyObject_CheckBuffer(item.ptr()) == 0) {
                throw py::type_error(std::string("count_lines: an item is bytes or str, not ") +
                                     Py_TYPE(item.ptr())->tp_name);
            }
            const Bytes bytes(held);
            run(bytes.size(), [&](cf_error *error) { return tally_->add_text(bytes.data(), bytes.size(), error); });
        }
    }

    // Ends the count: the words with their counts, those of the stop-word
    // file (compared as written) left out.
    py::dict finish(py::handle stop_words) {
        const std::optional<Path> stop = optional_path(stop_words);
        cf_error error{};
        cf_status status = CF_OK;
        bool counted = false;
        {
            const py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> lock(mutex_);
            status = check_usable(&error);
            if (status == CF_OK) {
                status = tally_->finish(&error);
                finished_ = true;
                counted = status == CF_OK;
            }
            if (counted) {
                // A record's count says only whether it holds a word, for
                // the filter; the totals hold the counts.
                FrequencyCounter *table = tally_->table();
                for (int i = 0; i < table->count; ++i) {
                    table->words[i].frequency = tally_->totals()[i] > 0 ? 1 : 0;
                }
                status = filter(table, stop, rule_, &error);
            }
        }
        if (status == CF_ERROR_MISUSE) {
            throw py::value_error(misuse_text());
        }
        if (status != CF_OK) {
            raise_failure(error, counted ? stop->object() : py::none());
        }
        const FrequencyCounter *table = tally_->table();
        py::dict result;
        for (int i = 0; i < table->count; ++i) {
            const WordFrequency &record = table->words[i];
            if (record.frequency == 0) {
                continue;
            }
            const auto word = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                record.word, static_cast<Py_ssize_t>(std::strlen(record.word)), "surrogateescape"));
            const auto count = py::reinterpret_steal<py::object>(PyLong_FromUnsignedLongLong(tally_->totals()[i]));
            if (!word || !count || PyDict_SetItem(result.ptr(), word.ptr(), count.ptr()) != 0) {
                throw py::error_already_set();
            }
        }
        return result;
    }

    std::size_t carried() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return tally_->carried();
    }

private:
    cf_status check_usable(cf_error *error) const {
        if (finished_ || broken_) {
            error->status = CF_ERROR_MISUSE;
            return CF_ERROR_MISUSE;
        }
        return CF_OK;
    }
    const char *misuse_text() const {
        return finished_ ? "the tally is finished: counts() was called" : "the tally failed and counts no more";
    }

    template <class Call>
    void run(std::size_t size, Call &&call) {
        cf_error error{};
        cf_status status = CF_OK;
        const auto counted = [&] {
            const std::lock_guard<std::mutex> lock(mutex_);
            status = check_usable(&error);
            if (status == CF_OK) {
                status = call(&error);
                broken_ = status != CF_OK;
            }
        };
        if (size > kFewBytes) {
            const py::gil_scoped_release unlocked;
            counted();
        } else {
            counted();
        }
        if (status == CF_ERROR_MISUSE) {
            throw py::value_error(misuse_text());
        }
        if (status != CF_OK) {
            raise_failure(error, py::none());
        }
    }

    const Rule rule_;
    cf_python::ChunkTally *tally_ = nullptr;
    std::mutex mutex_;
    bool finished_ = false;
    bool broken_ = false;
};

// compt_frequence.Tally's counting of n-grams: the chunks are written into
// a pipe that a thread of its own reads to its end with cf_count_stream_ex,
// so that the n-grams across the chunks' edges are the library's own. The
// thread reads on after a failure, so that a write never waits for ever;
// finish() closes the pipe, joins the thread and gives its table.
class NgramTally {
public:
    explicit NgramTally(py::handle rule) : rule_(rule) {
        int fds[2];
        if (pipe(fds) != 0) {
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
        write_fd_ = fds[1];
        FILE *in = fdopen(fds[0], "rb");
        if (in == nullptr) {
            const int saved = errno;
            close(fds[0]);
            close_write_end();
            errno = saved;
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
        // The reader blocks every signal, that they reach Python's threads.
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        try {
            reader_ = std::thread([this, in] { read_all(in); });
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            fclose(in);
            close_write_end();
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    ~NgramTally() {
        close_write_end();
        if (reader_.joinable()) {
            const py::gil_scoped_release unlocked;
            reader_.join();
        }
    }
    NgramTally(const NgramTally &) = delete;
    NgramTally &operator=(const NgramTally &) = delete;

    void feed(py::handle chunk) {
        const Bytes bytes(chunk);
        int failure = 0;
        bool usable = true;
        {
            const py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> lock(mutex_);
            usable = write_fd_ >= 0;
            const char *at = bytes.data();
            std::size_t left = bytes.size();
            while (usable && left > 0) {
                const ssize_t wrote = write(write_fd_, at, left);
                if (wrote < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    failure = errno;
                    break;
                }
                at += wrote;
                left -= static_cast<std::size_t>(wrote);
            }
        }
        if (!usable) {
            throw py::value_error("the tally is finished: counts() was called");
        }
        if (failure != 0) {
            errno = failure;
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
    }

    // Ends the text: the n-grams with their counts. Stop words are the
    // rule's; a stop-word file is not taken here.
    py::dict finish(py::handle stop_words) {
        if (!stop_words.is_none()) {
            throw py::value_error("n-grams take their stop words with the rule");
        }
        bool again = false;
        {
            const py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> lock(mutex_);
            again = write_fd_ < 0;
            close_write_end();
            if (reader_.joinable()) {
                reader_.join();
            }
        }
        if (status_ == CF_OK && again) {
            throw py::value_error("the tally is finished: counts() was called");
        }
        if (status_ != CF_OK) {
            raise_failure(error_, py::none());
        }
        return to_dict(table_.get());
    }

    std::size_t carried() { return 0; }

private:
    void read_all(FILE *in) {
        const cf_options options = options_for(rule_, 1);
        ++running_counts;
        status_ = cf_count_stream_ex(table_.get(), in, nullptr, &options, &error_);
        --running_counts;
        if (status_ != CF_OK) {
            char sink[4096];
            while (std::fread(sink, 1, sizeof sink, in) > 0) {
            }
        }
        std::fclose(in);
    }
    void close_write_end() {
        if (write_fd_ >= 0) {
            close(write_fd_);
            write_fd_ = -1;
        }
    }

    const Rule rule_;
    Table table_;
    cf_error error_{};
    cf_status status_ = CF_OK;
    int write_fd_ = -1;
    std::mutex mutex_;
    std::thread reader_;
};

#ifdef CF_PY_HAVE_UNICODE
// Whether the library was built with the Unicode mode: a build without it
// refuses the flag.
bool has_unicode() {
    Table table;
    cf_options options = options_for(Rule("ascii"), 1);
    options.flags = CF_UNICODE;
    return cf_count_text_ex(table.get(), nullptr, 0, &options, nullptr) != CF_ERROR_UNSUPPORTED;
}
#endif

// Whether the library was built with the word-boundary rule.
bool has_boundaries() {
#ifdef CF_WORDS_BOUNDARIES
    return cf_icu_version() != nullptr;
#else
    return false;
#endif
}

}  // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The C library behind compt_frequence; use the compt_frequence package instead.";
    m.attr("__version__") = cf_version();
    main_thread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
#ifdef CF_PY_HAVE_UNICODE
    m.attr("HAS_UNICODE") = has_unicode();
#else
    m.attr("HAS_UNICODE") = false;
#endif
    m.attr("HAS_BOUNDARIES") = has_boundaries();
    m.def("count_file", &count_file, py::arg("filename"), py::arg("stop_words") = py::none(), py::arg("words"),
          py::arg("should_stop") = py::none(), py::arg("decompress") = false, py::arg("progress") = py::none());
    m.def("count_files", &count_files, py::arg("filenames"), py::arg("threads"), py::arg("stop_words") = py::none(),
          py::arg("words"), py::arg("decompress") = false, py::arg("progress") = py::none());
    m.def("count_range", &count_range, py::arg("filename"), py::arg("offset"), py::arg("length"), py::arg("words"),
          py::arg("should_stop") = py::none());
    m.def("running_counts", [] { return running_counts.load(); });
    m.def("count_text", &count_text, py::arg("text"), py::arg("stop_words") = py::none(), py::arg("words"));
    py::class_<StreamTally>(m, "Tally")
        .def(py::init<const std::string &, std::size_t>(), py::arg("words"), py::arg("take_bytes") = 0)
        .def("feed", &StreamTally::feed, py::arg("chunk"))
        .def("add_texts", &StreamTally::add_texts, py::arg("items"))
        .def("finish", &StreamTally::finish, py::arg("stop_words") = py::none())
        .def("carried", &StreamTally::carried);
    py::class_<NgramTally>(m, "NgramTally")
        .def(py::init<py::handle>(), py::arg("rule"))
        .def("feed", &NgramTally::feed, py::arg("chunk"))
        .def("finish", &NgramTally::finish, py::arg("stop_words") = py::none())
        .def("carried", &NgramTally::carried);
    m.def("stop_words_among", &stop_words_among, py::arg("filename"), py::arg("words"), py::arg("rule"));
}
