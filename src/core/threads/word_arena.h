// Copies of a thread's words in large chunks, lent to its table's records
// (see WordLender): one allocation for thousands of words, where a copy of
// each would grow malloc's arena of every thread a page at a time.
#ifndef COMPT_FREQUENCE_WORD_ARENA_H
#define COMPT_FREQUENCE_WORD_ARENA_H

#include <cstddef>
#include <cstring>

#include "alloc.h"
#include "table/word_index.h"

namespace cf {

class WordArena {
public:
    WordArena() = default;
    ~WordArena() {
        while (chunks_ != nullptr) {
            Chunk *next = chunks_->next;
            release(chunks_);
            chunks_ = next;
        }
    }
    WordArena(const WordArena &) = delete;
    WordArena &operator=(const WordArena &) = delete;

    // For the table's index: its new records take the arena's copies.
    const WordLender *lender() const { return &lender_; }

    // The records from this one on own their copies, as the index made
    // them once the arena found no memory; those before hold the arena's.
    std::size_t first_own() const { return first_own_; }

    static constexpr std::size_t kNoOwn = ~std::size_t{0};

private:
    // A copy as the index makes one: whole 8-byte groups, zero-filled past
    // the word and its NUL. Null, for good, once a chunk finds no memory.
    static const char *lend(void *self, WordView word, const WordKey & /*key*/, std::size_t record) {
        auto *arena = static_cast<WordArena *>(self);
        const std::size_t size = (word.len + 8) & ~std::size_t{7};
        if (arena->first_own_ != kNoOwn) {
            return nullptr;
        }
        if (arena->left_ < size) {
            auto *chunk = static_cast<Chunk *>(allocate(kChunkBytes));
            if (chunk == nullptr) {
                arena->first_own_ = record;
                return nullptr;
            }
            chunk->next = arena->chunks_;
            arena->chunks_ = chunk;
            arena->free_ = reinterpret_cast<char *>(chunk + 1);
            arena->left_ = kChunkBytes - sizeof(Chunk);
        }
        char *copy = arena->free_;
        arena->free_ += size;
        arena->left_ -= size;
        std::memset(copy + size - 8, 0, 8);
        std::memcpy(copy, word.bytes, word.len);
        copy[word.len] = '\0';
        return copy;
    }

    struct Chunk {
        Chunk *next;
        void *align;  // the words start 16 bytes in
    };
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
    Chunk *chunks_ = nullptr;
    char *free_ = nullptr;
    std::size_t left_ = 0;
    std::size_t first_own_ = kNoOwn;
    WordLender lender_{&WordArena::lend, nullptr, this};
};

}  // namespace cf

#endif
